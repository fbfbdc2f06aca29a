// The window's cost per shown reading with eight tools: the window thread's CPU time from a
// notification until its row (or tile) is repainted, with the table shown and with the
// station view shown, beside the same readings into the hidden window (decoded, spoken,
// logged, its items changed, nothing painted) as the floor. Offscreen, no run: what is
// measured is showing, not writing.
//   bench_floorview [readings per round, default 4000] [rounds, default 7]

#include "tests/acquisition/runfixture.h"

#include "base/resources_init.h"

#include <QApplication>
#include <QTabWidget>
#include <QTextStream>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QLX_SPEECH", "off");
    QApplication app(argc, argv);
    init_resources();
    const int readings = argc > 1 ? std::max(8, atoi(argv[1])) : 4000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 7;

    RunFixture f;
    QList<RowSetup> rows;
    for (int i = 0; i < 8; ++i)
        rows << RowSetup{};
    f.build(rows);
    QuellixReceiver &w = f.window();
    auto *views = w.findChild<QTabWidget *>(QStringLiteral("tabWidget_views"));
    std::vector<QByteArray> frames;
    for (int i = 0; i < 64; ++i)
        frames.push_back(frame_for(QString::number(-2199.75 + i * 13.37, 'f', 2)));

    const auto round = [&] {
        const double from = thread_cpu_ms();
        for (int i = 0; i < readings; ++i)
            f.send_frame(i % 8, frames[size_t(i) % frames.size()]); // runs the event loop once: paints
        return (thread_cpu_ms() - from) / readings;
    };
    const auto measure = [&](bool shown, int tab) {
        if (shown) {
            w.resize(1366, 768);
            w.show();
            views->setCurrentIndex(tab);
        } else {
            w.hide();
        }
        QCoreApplication::processEvents();
        round(); // warm-up
        std::vector<double> v;
        for (int r = 0; r < rounds; ++r)
            v.push_back(round());
        return median(v);
    };
    const double floor = measure(false, 0);
    const double table = measure(true, 0);
    const double station = measure(true, 1);

    QTextStream out(stdout);
    out << "window thread CPU per shown reading, 8 tools, median of " << rounds << " rounds of " << readings
        << " readings\n";
    out << QStringLiteral("  hidden window (floor)  %1 ms\n").arg(floor, 0, 'f', 4);
    out << QStringLiteral("  table shown            %1 ms  (%2 x floor, +%3 ms)\n")
               .arg(table, 0, 'f', 4)
               .arg(table / floor, 0, 'f', 2)
               .arg(table - floor, 0, 'f', 4);
    out << QStringLiteral("  station view shown     %1 ms  (%2 x floor, +%3 ms)\n")
               .arg(station, 0, 'f', 4)
               .arg(station / floor, 0, 'f', 2)
               .arg(station - floor, 0, 'f', 4);
    return 0;
}
