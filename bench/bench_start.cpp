// From Start to the first reading stored, in the real main window with the built-in engine,
// one row on a workbook of about 500,000 or 2,000,000 cells; beside it a steady reading of the
// same run (a reading until its save is reported) and the longest the event loop went without
// running a 5 ms timer between pressing Start and the first reading stored.
//
//   ahead: Start with the row's workbook read ahead while the station was idle.
//   cold:  the same, but the file was replaced just before Start (as another program's save
//          would), so the start reads it whole itself: what every start did before the
//          workbooks were read ahead.
//
//   bench_start [--short] [--sizes 500k,2m] [rounds, default 5]
//   --short: 1,000 cells, one round; only that each reading is stored is checked.

#include "base/resources_init.h"
#include "bench/readingbench.h"
#include "tests/acquisition/runfixture.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTableWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace bench;

namespace {

bool make_book(const QString &path, int cells)
{
    // Write-only openpyxl: a 2M-cell sheet in seconds rather than minutes.
    static const char *script =
        "import sys, openpyxl\n"
        "wb = openpyxl.Workbook(write_only=True); ws = wb.create_sheet('Data')\n"
        "cells, cols = int(sys.argv[2]), 10\n"
        "for r in range(cells // cols):\n"
        "    ws.append([(r * cols + c) * 0.25 for c in range(cols)])\n"
        "wb.save(sys.argv[1]); print('ok')\n";
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromLatin1(script), path, QString::number(cells)});
    return p.waitForFinished(600000) && p.readAllStandardOutput().trimmed() == "ok";
}

struct Round {
    double first_ms = -1;  // Start pressed -> first reading's save reported
    double steady_ms = -1; // a later reading -> its save reported
    double gap_ms = 0;     // longest event-loop gap from Start to the first reading stored
    double idle_gap_ms = 0; // longest event-loop gap while idle after the run: its read-ahead
};

// The longest the event loop went without running a 5 ms timer, over ms milliseconds.
double longest_gap(int ms)
{
    qint64 last = now_us();
    double gap = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 t = now_us();
        gap = std::max(gap, double(t - last) / 1000.0);
        last = t;
    });
    tick.start();
    wait_until([] { return false; }, ms);
    return gap;
}

// One run: Start, a reading, two more, Stop. False when a reading was not stored.
bool one_round(RunFixture &f, const QString &book, const QString &master, bool cold, Round &out)
{
    int stored = 0;
    const auto hook = QObject::connect(&f.run(), &AcquisitionRun::reading_written, [&stored] { ++stored; });
    if (cold) { // the read-ahead's book no longer matches the file: Start reads it anew
        QFile::remove(book);
        QFile::copy(master, book);
    }
    qint64 last_tick = now_us();
    double gap = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 t = now_us();
        gap = std::max(gap, double(t - last_tick) / 1000.0);
        last_tick = t;
    });
    tick.start();
    last_tick = now_us();
    const qint64 t0 = now_us();
    f.start();
    bool ok = f.state() == Running;
    f.send(0, QStringLiteral("0.01"));
    ok = ok && wait_until([&] { return stored == 1; }, 60000);
    out.first_ms = double(now_us() - t0) / 1000.0;
    out.gap_ms = std::max(gap, double(now_us() - last_tick) / 1000.0);
    tick.stop();
    std::vector<double> steady;
    for (int k = 2; ok && k <= 4; ++k) {
        const qint64 t = now_us();
        f.send(0, QString::number(k / 100.0, 'f', 2));
        ok = wait_until([&] { return stored == k; }, 60000);
        steady.push_back(double(now_us() - t) / 1000.0);
    }
    out.steady_ms = steady.empty() ? -1 : percentile(steady, 50);
    QObject::disconnect(hook);
    f.stop();
    wait_until([&] { return f.state() == Idle && !f.run().closing(); }, 60000);
    // The next round's file as the last one found it: read ahead again while idle (after
    // the stop, and once more when the engine sees the file replaced).
    QFile::remove(book);
    QFile::copy(master, book);
    out.idle_gap_ms = longest_gap(2500);
    return ok;
}

double median_of(const std::vector<Round> &rounds, double Round::*field)
{
    std::vector<double> v;
    for (const Round &r : rounds)
        v.push_back(r.*field);
    return percentile(v, 50);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QLX_SPEECH", "off");
    QApplication app(argc, argv);
    init_resources();
    bool short_run = false;
    QStringList sizes{QStringLiteral("500k"), QStringLiteral("2m")};
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--short"))
            short_run = true;
        else if (a == QLatin1String("--sizes") && i + 1 < argc)
            sizes = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(','));
        else
            rounds = std::max(1, a.toInt());
    }
    if (short_run) {
        sizes = QStringList{QStringLiteral("1k")};
        rounds = 1;
    }
    std::printf("%-6s %-6s %12s %12s %8s %14s %14s\n", "cells", "mode", "first ms", "steady ms", "ratio",
                "longest gap ms", "idle gap ms");
    bool all_ok = true;
    for (const QString &size : qAsConst(sizes)) {
        const int cells = size == QLatin1String("1k") ? 1000 : size == QLatin1String("50k") ? 50000
                        : size == QLatin1String("500k") ? 500000 : 2000000;
        RunFixture f;
        const QString master = f.file(QStringLiteral("master.xlsx"));
        const QString book = f.file(QStringLiteral("book.xlsx"));
        if (!make_book(master, cells) || !QFile::copy(master, book)) {
            std::fprintf(stderr, "could not make a workbook of %d cells\n", cells);
            return 1;
        }
        RowSetup s;
        s.path = book;
        s.sheets = QStringList{QStringLiteral("Data")};
        s.current_sheet = QStringLiteral("Data");
        s.position = QStringLiteral("AA1");
        f.build({s});
        f.window().show();
        f.check(0);
        wait_until([] { return false; }, 2500); // idle: the read-ahead done
        for (const bool cold : {false, true}) {
            std::vector<Round> done;
            for (int k = 0; k < rounds; ++k) {
                Round r;
                if (!one_round(f, book, master, cold, r)) {
                    std::fprintf(stderr, "%s %s: a reading was not stored\n", qPrintable(size),
                                 cold ? "cold" : "ahead");
                    all_ok = false;
                }
                done.push_back(r);
            }
            const double first = median_of(done, &Round::first_ms);
            const double steady = median_of(done, &Round::steady_ms);
            std::printf("%-6s %-6s %12.1f %12.1f %7.2fx %14.1f %14.1f\n", qPrintable(size), cold ? "cold" : "ahead",
                        first, steady, steady > 0 ? first / steady : 0.0, median_of(done, &Round::gap_ms),
                        median_of(done, &Round::idle_gap_ms));
            std::fflush(stdout);
        }
    }
    return all_ok ? 0 : 1;
}
