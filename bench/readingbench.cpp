#include "bench/readingbench.h"

#include "tests/acquisition/runfixture.h"
#include "tests/support/fakebluez.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTableWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

constexpr int filler_columns = 25;

QByteArray python(const QString &script, const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    p.waitForFinished(300000);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "python: %s\n", p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

bool make_filled_workbook(const QString &path, int cells)
{
    static const QString script = QStringLiteral(
        "import sys, openpyxl\n"
        "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Data'\n"
        "cells, cols = int(sys.argv[2]), int(sys.argv[3])\n"
        "for i in range(cells):\n"
        "    ws.cell(row=i // cols + 1, column=i % cols + 1, value=i * 0.25)\n"
        "wb.save(sys.argv[1]); print('ok')\n");
    return python(script, {path, QString::number(cells), QString::number(filler_columns)}).trimmed()
        == "ok";
}

// A field of /proc/self/status in kB, as MiB.
double status_mib(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

} // namespace

qint64 now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

QString address_of(int i) { return QStringLiteral("C0:FF:EE:00:01:%1").arg(i + 1, 2, 10, QLatin1Char('0')); }

QByteArray frame_of(int k)
{
    const int n = k;
    QByteArray f(5, '\0');
    f[1] = char(0x20);
    const int d[6] = {n / 100000 % 10, n / 10000 % 10, n / 1000 % 10, n / 100 % 10, n / 10 % 10, n % 10};
    f[2] = char(d[0] << 4 | d[1]);
    f[3] = char(d[2] << 4 | d[3]);
    f[4] = char(d[4] << 4 | d[5]);
    return f;
}

int reading_number(const QString &text) { return int(std::lround(text.toDouble() * 100)); }

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// The event loop as the program runs it: asleep until something happens. Polling it in a
// tight loop would take each notification without the wake-up a real reading pays, and
// keep a core busy beside the ones the path needs.
bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    QTimer wake; // done() may turn true on another thread: looked at again every 10 ms
    wake.start(10);
    while (!done()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool start_run(RunFixture &f, FakeBluez &fake, int tools, int cells, QStringList &books)
{
    fake.reset();
    QList<RowSetup> setups;
    for (int i = 0; i < tools; ++i) {
        fake.add_device(QStringLiteral("Ruler"), address_of(i));
        books << f.file(QStringLiteral("tool%1.xlsx").arg(i + 1));
        if (!make_filled_workbook(books.last(), cells)) {
            std::fprintf(stderr, "could not make %s\n", qPrintable(books.last()));
            return false;
        }
        RowSetup s;
        s.path = books.last();
        s.sheets = QStringList{QStringLiteral("Data")};
        s.current_sheet = QStringLiteral("Data");
        s.position = QStringLiteral("AA1");
        s.mac = address_of(i);
        setups << s;
    }
    f.build(setups);
    f.window().show();
    const QList<DeviceRow *> &rows = f.rows();
    for (int i = 0; i < tools; ++i) {
        qobject_cast<QPushButton *>(f.table()->cellWidget(i, BindColumn))->click();
        if (!wait_until([&] { return rows[i]->connected; }, 30000)) {
            std::fprintf(stderr, "tool %d did not bind\n", i + 1);
            return false;
        }
        f.check(i);
    }
    f.start();
    return f.state() == Running;
}

bool readings_complete(const QString &path, int n)
{
    static const QString script = QStringLiteral(
        "import sys, openpyxl\n"
        "ws = openpyxl.load_workbook(sys.argv[1], read_only=True)['Data']\n"
        "got = [round(r[0] * 100) for r in ws.iter_rows(min_col=27, max_col=27, values_only=True) if r[0] is not None]\n"
        "print('ok' if got == list(range(1, int(sys.argv[2]) + 1)) else 'bad %d' % len(got))\n");
    const QByteArray out = python(script, {path, QString::number(n)}).trimmed();
    if (out != "ok")
        std::fprintf(stderr, "  %s: %s\n", qPrintable(path), out.constData());
    return out == "ok";
}

std::vector<double> floor_samples(const QString &file, bool replace, int rounds, int pause_ms)
{
    QByteArray content;
    QFile in(file);
    if (in.open(QIODevice::ReadOnly))
        content = in.readAll();
    const QByteArray name = (file + ".floor").toLocal8Bit();
    const QByteArray temp = replace ? name + ".tmp" : name;
    const QByteArray folder = QFileInfo(file).absolutePath().toLocal8Bit();
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) {
        if (pause_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        const qint64 t0 = now_us();
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            continue;
        if (::write(fd, content.constData(), size_t(content.size())) < 0)
            std::perror("write");
        ::fsync(fd);
        ::close(fd);
        if (replace) {
            if (::rename(temp.constData(), name.constData()) != 0)
                std::perror("rename");
            const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd >= 0) {
                ::fsync(dfd);
                ::close(dfd);
            }
        }
        samples.push_back(double(now_us() - t0) / 1000.0);
    }
    QFile::remove(QString::fromLocal8Bit(name));
    return samples;
}

LoopWatch::LoopWatch()
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] {
        const qint64 t = now_us();
        const qint64 gap = t - last_us;
        worst_us = std::max(worst_us, gap);
        if (gap > 25000)
            long_gaps_us.push_back(gap - 5000);
        last_us = t;
    });
}

int LoopWatch::gaps_over(double ms) const
{
    return int(std::count_if(long_gaps_us.begin(), long_gaps_us.end(),
                             [ms](qint64 g) { return double(g) / 1000.0 > ms; }));
}

void LoopWatch::start()
{
    worst_us = 0;
    long_gaps_us.clear();
    last_us = now_us();
    timer.start();
}

double rss_mib() { return status_mib("VmRSS"); }
double peak_rss_mib() { return status_mib("VmHWM"); }

void reset_peak_rss()
{
    // "5" resets the high-water mark of the resident set (Linux 4.0 and later).
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace bench
