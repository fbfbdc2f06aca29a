// Whole path of one reading: from the notification leaving the BlueZ stand-in to the
// workbook on disk, in the real main window, with 1 and 8 tools sending every 250 ms into
// workbooks of about 1,000 and 50,000 cells. Prints median and p95 latency, the transport
// alone (the same readings while the run is paused), the floors of the workbook (write +
// fsync; the bare safe replace, in a tight loop and paced as the readings come), the goal
// (transport + 1.2 x replace + 0.5 ms), lost and out-of-order readings, and the longest
// stall of the event loop. Also the time until each reading's save is reported: a reading
// is handled (shown, written into its cell) before it is stored, by the built-in engine in
// a later pass of the event loop, by the Calc engine off the window thread. The goal is on
// that stored time; beside it, stored minus transport over the paced replace.
//
//   bench_readingpath [--short] [seconds per scenario, default 60] [calc]
//   calc: the LibreOffice Calc engine, on an X display and office profile of its own
//   --short: one second per scenario; only what must hold at any speed is checked (every
//   reading received, in order, stored and in its workbook). The tests start it so that the
//   benchmark keeps building and running; its times are not checked.

#include "base/config.h"
#include "base/resources_init.h"
#include "bench/readingbench.h"
#include "link/framedecoder.h"
#include "tests/acquisition/runfixture.h"
#include "tests/support/fakebluez.h"

#ifdef QUELLIX_HAVE_CALC
#include "sheet/calc/calcengine.h"
#endif

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace bench;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int interval_ms = 250;

struct Phase {
    int sent = 0, received = 0, out_of_order = 0;
    std::vector<double> latencies;
    std::vector<double> stored; // until the save covering the reading was reported
    int not_saved = 0;
    double stall = 0;
};

// Every tool sends readings 1..per_tool, one every 250 ms, spread over the interval.
// The hook runs after the window's own slot, i.e. once the reading is handled.
Phase send_readings(FakeBluez &fake, const QList<DeviceRow *> &rows, QObject *context, int tools,
                    int per_tool, bool writes)
{
    Phase ph;
    std::vector<std::unique_ptr<std::atomic<qint64>[]>> sent_at;
    for (int i = 0; i < tools; ++i) {
        sent_at.emplace_back(new std::atomic<qint64>[size_t(per_tool + 1)]);
        for (int k = 0; k <= per_tool; ++k)
            sent_at.back()[size_t(k)] = 0;
    }
    std::vector<int> next(size_t(tools), 1);
    ph.latencies.reserve(size_t(tools * per_tool));
    QList<QMetaObject::Connection> hooks;
    for (int i = 0; i < tools; ++i)
        hooks << QObject::connect(&rows[i]->worker, &BleThread::receive_data, context,
                                  [&, i](const QByteArray &v) {
            const qint64 t1 = now_us();
            const int k = reading_number(decode_frame(v));
            if (k != next[size_t(i)])
                ++ph.out_of_order;
            next[size_t(i)] = k + 1;
            if (k >= 1 && k <= per_tool && sent_at[size_t(i)][size_t(k)] != 0)
                ph.latencies.push_back(double(t1 - sent_at[size_t(i)][size_t(k)]) / 1000.0);
            ++ph.received;
        });
    // Each tool writes its own workbook, reading k as write k of the run.
    std::vector<int> stored_upto(size_t(tools), 0);
    for (int i = 0; i < tools; ++i)
        if (rows[i]->workbook)
            hooks << QObject::connect(rows[i]->workbook, &sheet::Workbook::saved, context,
                                      [&, i](quint64 upto, bool ok, const QString &) {
                const qint64 t1 = now_us();
                for (int k = stored_upto[size_t(i)] + 1; k <= int(upto) && k <= per_tool; ++k) {
                    if (!ok) {
                        ++ph.not_saved;
                        continue;
                    }
                    if (sent_at[size_t(i)][size_t(k)] != 0)
                        ph.stored.push_back(double(t1 - sent_at[size_t(i)][size_t(k)]) / 1000.0);
                    stored_upto[size_t(i)] = k;
                }
            });

    LoopWatch loop;
    loop.start();

    std::atomic<int> sent{0};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const auto begin = Clock::now() + std::chrono::milliseconds(100);
        for (int k = 1; k <= per_tool; ++k)
            for (int i = 0; i < tools; ++i) {
                std::this_thread::sleep_until(begin + std::chrono::milliseconds(k * interval_ms + i * interval_ms / tools));
                sent_at[size_t(i)][size_t(k)] = now_us();
                if (fake.notify(address_of(i), frame_of(k), 0))
                    ++sent;
            }
        done = true;
    });
    wait_until([&] { return done && ph.received >= sent; }, per_tool * interval_ms + 60000);
    sender.join();
    wait_until([&] { return ph.received >= sent; }, 30000);
    if (writes)
        wait_until([&] { return int(ph.stored.size()) + ph.not_saved >= sent; }, 30000);
    loop.stop();
    for (const auto &h : hooks)
        QObject::disconnect(h);
    ph.sent = sent;
    ph.stall = loop.worst_gap_ms();
    return ph;
}

struct Result {
    Phase run, transport;
    bool files_complete = false;
    double floor = 0, replace = 0, paced = 0;
};

Result run_scenario(FakeBluez &fake, int tools, int cells, int seconds, const QString &engine)
{
    Result res;
    RunFixture f;
    write_config(config_path(), QStringLiteral("/MAIN/engine"), engine);
    QStringList books;
    if (!start_run(f, fake, tools, cells, books))
        return res;
    QuellixReceiver &window = f.window();
    const QList<DeviceRow *> &rows = f.rows();

    // Paused: readings are shown but not written, which leaves the stand-in, D-Bus and
    // Qt Bluetooth; the same readings then go through a running run.
    f.pause();
    res.transport = send_readings(fake, rows, &window, tools, std::min(seconds, 10) * 1000 / interval_ms, false);
    f.start();
    const int per_tool = seconds * 1000 / interval_ms;
    res.run = send_readings(fake, rows, &window, tools, per_tool, true);
    res.floor = percentile(floor_samples(books[0], false, 100), 0.5);
    res.replace = percentile(floor_samples(books[0], true, 100), 0.5);
    // As the run meets it: one replace per reading of the tools, at their pace.
    res.paced = percentile(floor_samples(books[0], true, 20, interval_ms / tools), 0.5);

    f.stop();
    res.files_complete = true;
    for (const QString &b : books)
        res.files_complete = readings_complete(b, per_tool) && res.files_complete;
    window.hide();
    return res;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QLX_SPEECH", "off");
    QApplication app(argc, argv);
    init_resources();
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool short_run = args.removeAll(QStringLiteral("--short")) > 0;
    const int seconds = short_run ? 1 : !args.isEmpty() ? std::max(1, args.at(0).toInt()) : 60;
    QString engine = QStringLiteral("xlsx");
    QProcess xvfb;
    QTemporaryDir office_dir;
    if (args.size() > 1 && args.at(1) == QLatin1String("calc")) {
#ifdef QUELLIX_HAVE_CALC
        xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
        QByteArray display;
        while (xvfb.waitForStarted() && !display.endsWith('\n') && xvfb.waitForReadyRead(10000))
            display += xvfb.readAllStandardOutput();
        qputenv("DISPLAY", ":" + display.trimmed());
        calc::OfficeOptions options;
        options.pipe = QStringLiteral("qlxpath-%1").arg(QCoreApplication::applicationPid());
        options.profile_url = QStringLiteral("file://") + office_dir.path();
        if (display.trimmed().isEmpty() || !calc::register_engine(options)) {
            std::fprintf(stderr, "LibreOffice cannot be started here\n");
            return 1;
        }
        engine = calc::engine_name();
#else
        std::fprintf(stderr, "built without the Calc engine\n");
        return 1;
#endif
    }

    FakeBluez fake;
    if (!fake.ok()) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(fake.error()));
        return 1;
    }
    std::printf("%s engine, %ds per scenario, one reading per tool every %d ms\n", qPrintable(engine), seconds,
                interval_ms);
    std::printf("tools cells   sent  lost order  median    p95    max  stall | transport median p95 | write "
                "replace paced  goal  files | stored median p95 max unsaved | over paced\n");
    bool all_ok = true;
    for (const int cells : {1000, 50000})
        for (const int tools : {1, 8}) {
            const Result r = run_scenario(fake, tools, cells, seconds, engine);
            const Phase &p = r.run;
            // Until stored: transport plus one bare safe replace of the workbook, with a
            // little room; the Calc engine within 2 s.
            const double median = percentile(p.latencies, 0.5);
            const double goal = percentile(r.transport.latencies, 0.5) + 1.2 * r.replace + 0.5;
            const bool in_time = engine == QLatin1String("xlsx") ? percentile(p.stored, 0.5) <= goal
                                                                 : percentile(p.stored, 1.0) <= 2000;
            const bool ok = p.sent > 0 && p.received == p.sent && p.out_of_order == 0
                && int(p.stored.size()) == p.sent && r.files_complete
                && (short_run || (in_time && p.stall <= 100));
            all_ok = all_ok && ok;
            const double beyond = percentile(p.stored, 0.5) - percentile(r.transport.latencies, 0.5);
            std::printf("%5d %5d %6d %5d %5d %7.2f %6.2f %6.2f %6.1f | %16.2f %6.2f | %5.2f %7.2f %5.2f %5.2f  %s"
                        " | %13.2f %6.2f %6.2f %d | %8.2fx%s\n",
                        tools, cells, p.sent, p.sent - p.received, p.out_of_order, median,
                        percentile(p.latencies, 0.95), percentile(p.latencies, 1.0), p.stall,
                        percentile(r.transport.latencies, 0.5), percentile(r.transport.latencies, 0.95),
                        r.floor, r.replace, r.paced, goal, r.files_complete ? "ok" : "MISSING",
                        percentile(p.stored, 0.5), percentile(p.stored, 0.95), percentile(p.stored, 1.0), p.not_saved,
                        r.paced > 0 ? beyond / r.paced : 0.0, ok ? "" : "  (goal missed)");
            std::fflush(stdout);
        }
    std::printf("times in ms\n");
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
    return all_ok ? 0 : 2;
}
