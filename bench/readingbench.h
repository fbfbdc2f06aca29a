#pragma once

// For benchmarks of the reading path (bench_flood, bench_readingpath): tools of the BlueZ
// stand-in bound in the real main window with a run started, numbered readings, workbooks
// made and checked with openpyxl, and a watch on the event loop.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <vector>

class FakeBluez;
class RunFixture;

namespace bench {

qint64 now_us();
QString address_of(int i); // tool i of the stand-in
// Reading k of a tool (1 to 999,999) is k hundredths: its frame, always accepted; and k
// for the text a frame decodes to.
QByteArray frame_of(int k);
int reading_number(const QString &text);
double percentile(std::vector<double> v, double p);
// Runs the event loop until done() or the time-out; false on the time-out.
bool wait_until(const std::function<bool()> &done, int timeout_ms);

// `tools` tools of the stand-in, each bound to its own row with a workbook of `cells`
// filler cells (sheet "Data"), readings from AA1 down; a run started. False when a step
// failed (told on stderr).
bool start_run(RunFixture &f, FakeBluez &fake, int tools, int cells, QStringList &books);
// The readings in column AA from AA1 down: true when they are exactly readings 1..n.
bool readings_complete(const QString &path, int n);
// Durations (ms) of `rounds` rewrites of the file and fsyncs, in place (not crash-safe); with
// `replace`, as the bare safe replace does it: a temporary file, fsync, rename over, fsync
// of the folder, the least a crash-safe save costs. With pause_ms, each after that long
// asleep, as a save after the pause between two readings meets the disk: one that went
// idle answers later than in a tight loop.
std::vector<double> floor_samples(const QString &file, bool replace, int rounds, int pause_ms = 0);

// The longest the event loop went without running a 5 ms timer, from start().
class LoopWatch
{
public:
    LoopWatch();
    void start();
    void stop() { timer.stop(); }
    // Beyond the timer's own 5 ms.
    double worst_gap_ms() const { return double(worst_us) / 1000.0 - 5.0; }
    int gaps_over(double ms) const; // how many gaps were longer than ms (beyond the 5 ms)

private:
    QTimer timer;
    qint64 last_us = 0;
    qint64 worst_us = 0;
    std::vector<qint64> long_gaps_us; // over 20 ms, beyond the 5 ms
};

// The process's resident memory now, and at its highest since reset_peak_rss(), in MiB.
double rss_mib();
double peak_rss_mib();
void reset_peak_rss();

} // namespace bench
