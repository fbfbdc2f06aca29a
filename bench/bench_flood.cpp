// A flood of readings: tools of the BlueZ stand-in together sending 1,000 readings a second
// for 30 s into a running run of the real main window (built-in engine), more than one
// durable save per reading can follow. Prints the longest the event loop went without
// running a 5 ms timer, the resident memory (at the start, its peak), how long after the
// last reading every reading was durably saved, the saves made and readings per save, the
// latency from a reading leaving the stand-in until its workbook reported it saved, lost
// and out-of-order readings, and whether each workbook holds exactly its readings in
// order. Floors, in the same run: the same flood while the run is paused (shown, not
// written: the transport alone), and the bare safe replace of a workbook file (the least
// one durable save costs on this disk).
//
//   bench_flood [--short] [seconds, default 30] [readings per second, all tools together, default 1000]
//   --short: 1 s at 200 readings a second; only what must hold at any speed is checked (every
//   reading received, in order, saved and in its workbook). The tests start it so that the
//   benchmark keeps building and running; its times are not checked.

#include "base/resources_init.h"
#include "bench/readingbench.h"
#include "link/framedecoder.h"
#include "sheet/spreadsheet.h"
#include "tests/acquisition/runfixture.h"
#include "tests/support/fakebluez.h"

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

struct Flood {
    int sent = 0, received = 0, out_of_order = 0, saves = 0;
    double rate = 0;     // readings per second achieved by the sender
    double gap = 0;      // ms beyond the timer's 5 ms
    int long_gaps = 0;   // gaps over 100 ms
    double rss_start = 0, rss_peak = 0;
    double catch_up = 0; // ms from the last reading sent until all were handled (and saved)
    bool complete = false;
    std::vector<double> latencies; // ms, to the durable save (running only)
};

// Reading j of the flood goes to tool j % tools as its reading j / tools + 1, evenly spaced
// at `rate` per second.
Flood flood(FakeBluez &fake, const QList<DeviceRow *> &rows, QObject *context, int tools, int rate,
            int seconds, bool running)
{
    Flood fl;
    const int per_tool = rate * seconds / tools;
    const int total = per_tool * tools;
    std::vector<std::atomic<qint64>> sent_at(static_cast<size_t>(total));
    for (auto &t : sent_at)
        t = 0;
    std::atomic<int> sent{0};
    std::atomic<bool> done{false};
    std::atomic<qint64> last_sent{0};
    std::vector<int> next(size_t(tools), 1);
    std::vector<int> durable(size_t(tools), 0);
    fl.latencies.reserve(size_t(total));

    QList<QMetaObject::Connection> hooks;
    for (int i = 0; i < tools; ++i) {
        hooks << QObject::connect(&rows[i]->worker, &BleThread::receive_data, context,
                                  [&, i](const QByteArray &v) {
            const int k = reading_number(decode_frame(v));
            if (k != next[size_t(i)])
                ++fl.out_of_order;
            next[size_t(i)] = k + 1;
            ++fl.received;
        });
        if (running)
            hooks << QObject::connect(rows[i]->workbook, &sheet::Workbook::saved, context,
                                      [&, i](quint64 upto, bool ok) {
                if (!ok)
                    return;
                ++fl.saves;
                const qint64 t = now_us();
                for (int k = durable[size_t(i)] + 1; k <= int(upto) && k <= per_tool; ++k) {
                    const qint64 s = sent_at[size_t((k - 1) * tools + i)];
                    if (s)
                        fl.latencies.push_back(double(t - s) / 1000.0);
                }
                durable[size_t(i)] = std::max(durable[size_t(i)], int(upto));
            });
    }
    const auto all_in = [&] {
        if (!done || fl.received < sent)
            return false;
        for (int i = 0; running && i < tools; ++i)
            if (durable[size_t(i)] < next[size_t(i)] - 1)
                return false;
        return true;
    };

    LoopWatch loop;
    reset_peak_rss();
    fl.rss_start = rss_mib();
    loop.start();
    const qint64 began = now_us();
    std::thread sender([&] {
        const auto begin = Clock::now() + std::chrono::milliseconds(100);
        for (int j = 0; j < total; ++j) {
            std::this_thread::sleep_until(begin + std::chrono::microseconds(qint64(j) * 1000000 / rate));
            sent_at[size_t(j)] = now_us();
            if (fake.notify(address_of(j % tools), frame_of(j / tools + 1), 0))
                ++sent;
        }
        last_sent = now_us();
        done = true;
    });
    wait_until(all_in, seconds * 4000 + 60000);
    const qint64 ended = now_us();
    sender.join();
    loop.stop();
    for (const auto &h : hooks)
        QObject::disconnect(h);
    fl.sent = sent;
    fl.rate = double(fl.sent) / (double(last_sent - began) / 1e6 - 0.1);
    fl.gap = loop.worst_gap_ms();
    fl.long_gaps = loop.gaps_over(100);
    fl.rss_peak = peak_rss_mib();
    fl.catch_up = double(ended - last_sent) / 1000.0;
    fl.complete = all_in();
    return fl;
}

struct Result {
    Flood paused, running;
    bool files = false;
    std::vector<double> replace; // bare safe replaces of the first workbook, after the flood
};

Result scenario(FakeBluez &fake, int tools, int cells, int rate, int seconds)
{
    Result res;
    RunFixture f;
    QStringList books;
    if (!start_run(f, fake, tools, cells, books))
        return res;
    const QList<DeviceRow *> &rows = f.rows();
    f.pause();
    res.paused = flood(fake, rows, &f.window(), tools, rate, std::min(seconds, 10), false);
    f.start(); // Continue
    res.running = flood(fake, rows, &f.window(), tools, rate, seconds, true);
    f.stop();
    res.replace = floor_samples(books[0], true, 200);
    res.files = true;
    for (const QString &b : books)
        res.files = readings_complete(b, rate * seconds / tools) && res.files;
    f.window().hide();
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
    const int seconds = short_run ? 1 : !args.isEmpty() ? std::max(1, args.at(0).toInt()) : 30;
    const int rate = short_run ? 200 : args.size() > 1 ? std::max(1, args.at(1).toInt()) : 1000;

    FakeBluez fake;
    if (!fake.ok()) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(fake.error()));
        return 1;
    }
    std::printf("%d readings/s for %d s (paused floor: %d s)\n", rate, seconds, std::min(seconds, 10));
    std::printf("            |  paused (floor)       |  running                                                     "
                "                    | safe replace\n");
    std::printf("tools cells |  rate   gap >100 rss+ |  rate    gap >100 rss start peak catch-up saves per-save "
                "median    p95    max lost order files | median  max\n");
    bool all_ok = true;
    const struct {
        int tools, cells;
    } scenarios[] = {{1, 1000}, {8, 1000}, {8, 50000}};
    for (const auto &s : scenarios) {
        const Result r = scenario(fake, s.tools, s.cells, rate, seconds);
        const Flood &p = r.paused, &g = r.running;
        const bool ok = g.sent > 0 && g.complete && g.received == g.sent && g.out_of_order == 0 && r.files
            && (short_run || g.gap <= 100);
        all_ok = all_ok && ok;
        std::printf("%5d %5d | %5.0f %5.1f %4d %4.0f | %5.0f %6.1f %4d %9.0f %4.0f %8.0f %5d %8.1f %6.1f %6.1f %6.1f "
                    "%4d %5d %5s | %6.1f %4.0f%s\n",
                    s.tools, s.cells, p.rate, p.gap, p.long_gaps, p.rss_peak - p.rss_start, g.rate, g.gap,
                    g.long_gaps, g.rss_start, g.rss_peak, g.catch_up, g.saves,
                    g.saves ? double(g.sent) / g.saves : 0.0, percentile(g.latencies, 0.5),
                    percentile(g.latencies, 0.95), percentile(g.latencies, 1.0), g.sent - g.received,
                    g.out_of_order, r.files ? "ok" : "BAD", percentile(r.replace, 0.5), percentile(r.replace, 1.0),
                    ok ? "" : "  (goal missed)");
        std::fflush(stdout);
    }
    std::printf("times in ms, memory in MiB; gap: the longest the event loop ran no 5 ms timer; goal: gap <= "
                "100 ms, every reading saved, in order\n");
    return all_ok ? 0 : 2;
}
