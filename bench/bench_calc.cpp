// Cost of one reading in the Calc engine (write one cell, store, wait for the report) against
// the floor of a bare XStorable::store() of the same document in the same office, with the
// built-in engine beside; then eight tools at one reading per second each. Starts its own X
// display and office (private profile). Not run in CI.
//   bench_calc [folder]   (default: the current folder; use a real disk, not tmpfs)
//   bench_calc --hung [folder]   the longest event-loop stall while a run drives an office
//                                that stopped answering (SIGSTOP), beside the same loop idle
#include <csignal>
#include "sheet/calc/calcengine.h"
#include "sheet/xlsx/workbook.h"
#include "tests/sheet/unoclient.h"
#include "tests/sheet/xlsxmaker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <map>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void make_workbook(const QString &path, int rows)
{
    std::string data;
    for (int r = 1; r <= rows; ++r) {
        data += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 1; c <= 10; ++c)
            data += "<c r=\"" + xlsx::column_letters(std::uint32_t(c)) + std::to_string(r) + "\"><v>"
                    + std::to_string(r * 10 + c) + ".5</v></c>";
        data += "</row>";
    }
    write_file(path, zip_bytes(minimal_workbook({data})));
}

// The longest the event loop went without running a 5 ms timer.
struct StallMeter {
    QTimer timer;
    QElapsedTimer since;
    qint64 worst = 0;
    StallMeter()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            worst = std::max(worst, since.restart());
        });
        since.start();
        timer.start();
    }
    qint64 take()
    {
        const qint64 w = worst;
        worst = 0;
        since.restart();
        return w;
    }
};

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Writes and stores one reading, waiting for its report.
bool one_reading(sheet::Workbook *wb, const QString &cell, quint64 &upto_seen, bool select = false)
{
    if (select)
        wb->activate("Sheet1", cell); // as a run does before each reading
    const quint64 seq = wb->write_cell("Sheet1", cell, "12.345");
    bool ok = false;
    const auto c = QObject::connect(wb, &sheet::Workbook::saved, [&](quint64 upto, bool good, const QString &) {
        upto_seen = std::max(upto_seen, upto);
        ok = good;
    });
    wb->save();
    QElapsedTimer t;
    t.start();
    while (upto_seen < seq && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QObject::disconnect(c);
    return ok && upto_seen >= seq;
}

struct Tools {
    // Eight tools, one reading a second each, staggered; every reading written and stored.
    static void run(calc::Application &app, const std::vector<QString> &paths, int seconds, StallMeter &stall)
    {
        struct Pending {
            sheet::Workbook *wb;
            std::map<quint64, qint64> arrived; // seq -> ms
            quint64 last = 0;
        };
        std::vector<Pending> books;
        std::vector<double> latency;
        int failed = 0;
        QElapsedTimer clock;
        clock.start();
        for (const QString &p : paths) {
            sheet::Workbook *wb = app.open(p);
            if (!wb) {
                std::printf("  open failed: %s\n", qPrintable(app.last_error()));
                return;
            }
            books.push_back({wb, {}, 0});
        }
        std::vector<QMetaObject::Connection> reports;
        for (Pending &b : books) {
            reports.push_back(QObject::connect(b.wb, &sheet::Workbook::saved, [&b, &latency, &failed, &clock](quint64 upto, bool ok, const QString &) {
                for (auto it = b.arrived.begin(); it != b.arrived.end() && it->first <= upto;) {
                    if (ok)
                        latency.push_back(double(clock.elapsed() - it->second));
                    else
                        ++failed;
                    it = b.arrived.erase(it);
                }
            }));
        }
        std::vector<int> row(8, 1);
        std::vector<QString> expected(8);
        stall.take();
        for (int tick = 0; tick < seconds * 8; ++tick) {
            const int tool = tick % 8;
            Pending &b = books[paths.size() == 1 ? 0 : size_t(tool)];
            const QString cell = xlsx::column_letters(std::uint32_t(12 + tool)).c_str() + QString::number(row[tool]++);
            expected[size_t(tool)] = QString::number(tick) + ".5";
            const quint64 seq = b.wb->write_cell("Sheet1", cell, expected[size_t(tool)]);
            b.arrived[seq] = clock.elapsed();
            b.wb->activate("Sheet1", cell);
            b.wb->save();
            spin(125);
        }
        spin(3000);
        int lost = 0;
        for (const Pending &b : books)
            lost += int(b.arrived.size());
        int wrong = 0;
        for (int tool = 0; tool < 8; ++tool) {
            sheet::Workbook *wb = books[paths.size() == 1 ? 0 : size_t(tool)].wb;
            const QString cell = xlsx::column_letters(std::uint32_t(12 + tool)).c_str() + QString::number(row[tool] - 1);
            if (static_cast<calc::Workbook *>(wb)->read_cell("Sheet1", cell) != expected[size_t(tool)])
                ++wrong;
        }
        std::printf("  %zu readings: stored after p50 %.0f ms, p99 %.0f ms, max %.0f ms; not saved %d, "
                    "unreported %d, wrong last cell %d; longest event-loop stall %lld ms\n",
                    latency.size() + size_t(failed + lost), median(latency), quantile(latency, 0.99),
                    latency.empty() ? 0 : *std::max_element(latency.begin(), latency.end()), failed, lost, wrong,
                    stall.take());
        // The closes' reports come after `books` is gone.
        for (const QMetaObject::Connection &c : reports)
            QObject::disconnect(c);
        for (Pending &b : books)
            b.wb->close();
    }
};

// The engine's hop: a job handed to a worker thread, its answer posted back to the event
// loop and run there, as a reading's write and its save report go.
double thread_hop_ms()
{
    std::mutex m;
    std::condition_variable cv;
    bool job = false, stop = false, answered = false;
    QObject target;
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [&] { return job || stop; });
            if (stop)
                return;
            job = false;
            QMetaObject::invokeMethod(&target, [&answered] { answered = true; }, Qt::QueuedConnection);
        }
    });
    std::vector<double> hops;
    for (int i = 0; i < 200; ++i) {
        answered = false;
        QElapsedTimer t;
        t.start();
        {
            std::lock_guard<std::mutex> lock(m);
            job = true;
        }
        cv.notify_all();
        while (!answered)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        hops.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    cv.notify_all();
    worker.join();
    return median(hops);
}

double fsync_ms(const QString &path, bool folder)
{
    QElapsedTimer t;
    t.start();
    const int fd = ::open(QFile::encodeName(folder ? QFileInfo(path).absolutePath() : path).constData(),
                          O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return -1;
    ::fsync(fd);
    ::close(fd);
    return double(t.nsecsElapsed()) / 1e6;
}

// Runs the event loop for `ms`, sleeping until something happens, as the program does.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The office processes started on the profile folder.
QList<qint64> offices_of(const QString &marker)
{
    QList<qint64> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (number && pid != QCoreApplication::applicationPid() && cmdline.open(QIODevice::ReadOnly)) {
            const QByteArray line = cmdline.readAll();
            if (line.contains(marker.toUtf8()) && line.split('\0').value(0).endsWith("soffice.bin"))
                pids << pid;
        }
    }
    return pids;
}

// What a run asks of the engine from the window thread while the office hangs: a reading
// every 250 ms (select, write, save, the cell's text), input off and on, a second open, then
// the stop (close, quit). The stall is the longest the loop went without its 5 ms timer.
int hung(const QString &folder, calc::OfficeOptions options, StallMeter &stall)
{
    options.call_ms = 2000;
    options.store_ms = 4000;
    options.load_ms = 4000;
    const QString path = folder + QStringLiteral("/hung.xlsx"), other = folder + QStringLiteral("/other.xlsx");
    make_workbook(path, 100);
    make_workbook(other, 100);
    calc::Application app(options);
    app.set_visible(true);
    sheet::Workbook *wb = app.open(path);
    quint64 seen = 0;
    if (!wb || !one_reading(wb, "L1", seen)) {
        std::fprintf(stderr, "the office did not take a first reading\n");
        return 1;
    }
    const int seconds = 20;
    stall.take();
    wait(seconds * 1000);
    const qint64 idle = stall.take();

    const QList<qint64> offices = offices_of(folder);
    for (qint64 pid : offices)
        ::kill(pid_t(pid), SIGSTOP);
    int reports = 0, failed = 0;
    QObject::connect(wb, &sheet::Workbook::saved, [&](quint64, bool ok, const QString &) {
        ++reports;
        failed += ok ? 0 : 1;
    });
    bool opened = false, ended = false;
    QObject::connect(&app, &sheet::Application::opened, [&] { opened = true; });
    QObject::connect(&app, &sheet::Application::ended, [&] { ended = true; });
    QElapsedTimer t;
    t.start();
    stall.take();
    qint64 longest_call = 0;
    const auto timed = [&](auto &&call) {
        QElapsedTimer c;
        c.start();
        call();
        longest_call = std::max(longest_call, c.elapsed());
    };
    for (int i = 0; t.elapsed() < seconds * 1000; ++i) {
        const QString cell = QStringLiteral("M%1").arg(i + 1);
        timed([&] {
            wb->activate(QStringLiteral("Sheet1"), cell);
            wb->write_cell(QStringLiteral("Sheet1"), cell, QStringLiteral("1.5"));
            wb->save();
            wb->cell_text(QStringLiteral("Sheet1"), cell);
        });
        if (i == 8)
            timed([&] {
                app.set_interactive(false);
                app.set_interactive(true);
            });
        if (i == 16)
            timed([&] { app.open_async(other); });
        wait(250);
    }
    timed([&] {
        wb->close();
        app.quit_async();
    });
    QElapsedTimer ending;
    ending.start();
    while (!ended && ending.elapsed() < 120000)
        wait(50);
    const qint64 hung_stall = stall.take();
    for (qint64 pid : offices)
        ::kill(pid_t(pid), SIGCONT);
    std::printf("office stopped (SIGSTOP) for %d s of readings, then the stop\n", seconds);
    std::printf(" longest event-loop stall: %lld ms (idle loop, same length: %lld ms; ratio %.2f)\n", hung_stall, idle,
                idle > 0 ? double(hung_stall) / double(idle) : 0.0);
    std::printf(" longest call on the window thread: %lld ms\n", longest_call);
    std::printf(" save reports %d (%d failed), second open answered: %s, ended after the stop: %s in %lld ms\n",
                reports, failed, opened ? "yes" : "no", ended ? "yes" : "no", ending.elapsed());
    for (qint64 pid : offices)
        ::kill(pid_t(pid), SIGKILL);
    return ended && opened ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication qapp(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool hung_office = args.removeAll(QStringLiteral("--hung")) > 0;
    const QString folder = QDir(!args.isEmpty() ? args.at(0) : QDir::currentPath())
                               .filePath(QStringLiteral("bench_calc.%1").arg(QCoreApplication::applicationPid()));
    QDir().mkpath(folder);

    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    QByteArray display;
    while (xvfb.waitForStarted() && !display.endsWith('\n') && xvfb.waitForReadyRead(10000))
        display += xvfb.readAllStandardOutput();
    if (display.trimmed().isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", ":" + display.trimmed());

    calc::OfficeOptions options;
    options.pipe = QStringLiteral("qlxbench-%1").arg(QCoreApplication::applicationPid());
    options.profile_url = QStringLiteral("file://") + folder + QStringLiteral("/profile");
    StallMeter stall;
    int rc = 0;
    if (hung_office) {
        rc = hung(folder, options, stall);
    } else {
        calc::Application app(options);
        app.set_visible(true);
        app.set_interactive(false); // as during a run
        std::printf("one reading = write one cell + store + report (visible document, input off as in a run; medians, ms)\n");
        std::printf("%9s %6s %12s %12s %8s %12s %8s %12s %10s\n", "cells", "reps", "bare store", "calc engine",
                    "ratio", "+ selection", "ratio", "built-in", "max stall");
        struct Steps {
            std::vector<double> sheet, cell, value, select, store, fsync_file, fsync_folder, floor;
        };
        std::vector<std::pair<int, Steps>> steps;
        const std::vector<std::pair<int, int>> sizes = {{100, 20}, {5000, 20}, {50000, 6}};
        for (const auto &size : sizes) {
            const int rows = size.first, reps = size.second;
            const QString live = folder + QStringLiteral("/live%1.xlsx").arg(rows * 10);
            const QString builtin = folder + QStringLiteral("/builtin%1.xlsx").arg(rows * 10);
            make_workbook(live, rows);
            QFile::copy(live, builtin);

            sheet::Workbook *wb = app.open(live);
            if (!wb) {
                std::fprintf(stderr, "open failed: %s\n", qPrintable(app.last_error()));
                rc = 1;
                break;
            }
            quint64 seen = 0;
            one_reading(wb, "L1", seen); // warm-up
            std::vector<double> floor, engine, selected, direct;
            {
                // The floor: our own bridge to the same office, store() of the same document.
                UnoClient client;
                if (!client.attach(options.pipe, live)) {
                    std::fprintf(stderr, "floor client found no document\n");
                    rc = 1;
                    break;
                }
                // Interleaved, so that both see the same office state.
                stall.take();
                qint64 worst = 0;
                for (int i = 0; i < reps; ++i) {
                    floor.push_back(client.store_ms());
                    stall.take();
                    QElapsedTimer t;
                    t.start();
                    if (!one_reading(wb, "L" + QString::number(i + 2), seen))
                        std::fprintf(stderr, "reading not saved: %s\n", qPrintable(wb->last_error()));
                    engine.push_back(double(t.nsecsElapsed()) / 1e6);
                    t.start();
                    if (!one_reading(wb, "N" + QString::number(i + 2), seen, true))
                        std::fprintf(stderr, "reading not saved: %s\n", qPrintable(wb->last_error()));
                    selected.push_back(double(t.nsecsElapsed()) / 1e6);
                    worst = std::max(worst, stall.take());
                }
                std::string error;
                auto x = xlsx::Workbook::open(builtin.toStdString(), error);
                for (int i = 0; x && i < reps; ++i) {
                    QElapsedTimer t;
                    t.start();
                    x->set_cell(0, xlsx::CellRef{12, std::uint32_t(i + 2)}, "12.345", error);
                    x->save(error);
                    direct.push_back(double(t.nsecsElapsed()) / 1e6);
                }
                std::printf("%9d %6d %12.1f %12.1f %8.2f %12.1f %8.2f %12.1f %10lld\n", rows * 10, reps, median(floor),
                            median(engine), median(engine) / median(floor), median(selected),
                            median(selected) / median(floor), median(direct), worst);
                steps.emplace_back(rows * 10, Steps());
                Steps &st = steps.back().second;
                for (int i = 0; i < reps; ++i) {
                    const UnoClient::Steps one = client.reading_steps("Sheet1", 15, i + 1, 1.5);
                    st.sheet.push_back(one.sheet);
                    st.cell.push_back(one.cell);
                    st.value.push_back(one.value);
                    st.select.push_back(one.select);
                    st.store.push_back(one.store);
                    st.fsync_file.push_back(fsync_ms(live, false));
                    st.fsync_folder.push_back(fsync_ms(live, true));
                    st.floor.push_back(client.store_ms());
                }
            }
            wb->close();
        }

        const double hop = thread_hop_ms();
        std::printf("a reading's steps, each alone over a bridge of our own (medians, ms); thread hop %.3f ms\n", hop);
        std::printf("%9s %8s %8s %8s %8s %10s %8s %8s %10s %12s\n", "cells", "sheet", "cell", "setValue", "select",
                    "store", "fsync", "fsync dir", "bare store", "store/bare");
        for (const auto &entry : steps) {
            const Steps &st = entry.second;
            std::printf("%9d %8.2f %8.2f %8.2f %8.2f %10.1f %8.2f %8.2f %10.1f %12.2f\n", entry.first, median(st.sheet),
                        median(st.cell), median(st.value), median(st.select), median(st.store), median(st.fsync_file),
                        median(st.fsync_folder), median(st.floor), median(st.store) / median(st.floor));
        }

        if (rc == 0) {
            std::printf("eight tools, one reading a second each, for 15 s\n");
            const QString shared = folder + QStringLiteral("/shared50k.xlsx");
            make_workbook(shared, 5000);
            std::printf(" one shared 50,000-cell workbook:\n");
            Tools::run(app, {shared}, 15, stall);
            std::vector<QString> own;
            for (int i = 0; i < 8; ++i) {
                own.push_back(folder + QStringLiteral("/own%1.xlsx").arg(i));
                make_workbook(own.back(), 100);
            }
            std::printf(" each its own 1,000-cell workbook:\n");
            Tools::run(app, own, 15, stall);
        }
        app.quit();
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    QDir(folder).removeRecursively();
    return rc;
}
