// Whole path of one reading: from the notification leaving the BlueZ stand-in to the
// workbook and config.ini on disk, in the real main window, with 1 and 8 tools sending
// every 250 ms into workbooks of about 1,000 and 50,000 cells. Prints median and p95
// latency, the floor (write + fsync of the same files), lost and out-of-order readings,
// and the longest stall of the event loop.
//
//   bench_readingpath [seconds per scenario, default 60]

#include "acquisition/devicerow.h"
#include "app/config.h"
#include "app/quellixreceiver.h"
#include "app/resources_init.h"
#include "link/framedecoder.h"
#include "tests/support/boxdriver.h"
#include "tests/support/fakebluez.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ui_quellixreceiver.h"

class QuellixReceiverProbe
{
public:
    static QList<DeviceRow *> &rows(QuellixReceiver &w) { return w.rows; }
    static QTableWidget *table(QuellixReceiver &w) { return w.ui->tableWidget; }
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr int interval_ms = 250;
constexpr int filler_columns = 25;

qint64 now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

QString address_of(int i) { return QStringLiteral("C0:FF:EE:00:01:%1").arg(i + 1, 2, 10, QLatin1Char('0')); }

// Reading k of a tool is the integer k: its frame, two decimals, always accepted.
QByteArray frame_of(int k)
{
    const int n = k * 100;
    QByteArray f(5, '\0');
    f[1] = char(0x20);
    const int d[6] = {n / 100000 % 10, n / 10000 % 10, n / 1000 % 10, n / 100 % 10, n / 10 % 10, n % 10};
    f[2] = char(d[0] << 4 | d[1]);
    f[3] = char(d[2] << 4 | d[3]);
    f[4] = char(d[4] << 4 | d[5]);
    return f;
}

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

// The readings in column AA from AA1 down: true when they are exactly 1..n.
bool readings_complete(const QString &path, int n)
{
    static const QString script = QStringLiteral(
        "import sys, openpyxl\n"
        "ws = openpyxl.load_workbook(sys.argv[1], read_only=True)['Data']\n"
        "got = [r[0] for r in ws.iter_rows(min_col=27, max_col=27, values_only=True) if r[0] is not None]\n"
        "print('ok' if got == list(range(1, int(sys.argv[2]) + 1)) else 'bad %d' % len(got))\n");
    const QByteArray out = python(script, {path, QString::number(n)}).trimmed();
    if (out != "ok")
        std::fprintf(stderr, "  %s: %s\n", qPrintable(path), out.constData());
    return out == "ok";
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Rewriting the files and syncing them, as the least a durable save must cost.
double floor_ms(const QStringList &files)
{
    std::vector<QByteArray> contents;
    for (const QString &f : files) {
        QFile in(f);
        in.open(QIODevice::ReadOnly);
        contents.push_back(in.readAll());
    }
    std::vector<double> samples;
    for (int round = 0; round < 100; ++round) {
        const qint64 t0 = now_us();
        for (int i = 0; i < files.size(); ++i) {
            const QByteArray name = (files[i] + ".floor").toLocal8Bit();
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                continue;
            if (::write(fd, contents[size_t(i)].constData(), size_t(contents[size_t(i)].size())) < 0)
                std::perror("write");
            ::fsync(fd);
            ::close(fd);
        }
        samples.push_back(double(now_us() - t0) / 1000.0);
    }
    for (const QString &f : files)
        QFile::remove(f + ".floor");
    return percentile(samples, 0.5);
}

bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct Result {
    int sent = 0, received = 0, out_of_order = 0;
    bool files_complete = false;
    double median = 0, p95 = 0, max = 0, floor = 0, stall = 0;
};

Result run_scenario(FakeBluez &fake, int tools, int cells, int seconds)
{
    Result res;
    QTemporaryDir dir;
    set_config_directory_for_tests(dir.path());
    fake.reset();

    QJsonArray table;
    QStringList books;
    for (int i = 0; i < tools; ++i) {
        fake.add_device(QStringLiteral("Ruler"), address_of(i));
        books << dir.filePath(QStringLiteral("tool%1.xlsx").arg(i + 1));
        if (!make_filled_workbook(books.last(), cells))
            return res;
        const QJsonArray sheets{QJsonObject{{"sheet_name", "Data"}, {"position", "AA1"}, {"direction", 1}}};
        table.append(QJsonObject{{"BluetoothTrueName", "Ruler"}, {"BluetoothName", QStringLiteral("Ruler %1").arg(i + 1)},
                                 {"Mac", address_of(i)}, {"ExcelPath", books.last()},
                                 {"CurSheet", "Data"}, {"Sheets", sheets}});
    }
    write_config(config_path(), QStringLiteral("/MAIN/language"), QStringLiteral("en"));
    write_config(config_path(), QStringLiteral("/MAIN/table"),
                 QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact)));

    BoxDriver boxes;
    QuellixReceiver window;
    window.show();
    QList<DeviceRow *> &rows = QuellixReceiverProbe::rows(window);
    for (int i = 0; i < tools; ++i) {
        rows[i]->bind_button->click();
        if (!wait_until([&] { return rows[i]->connected; }, 30000)) {
            std::fprintf(stderr, "tool %d did not bind\n", i + 1);
            return res;
        }
        qobject_cast<QCheckBox *>(QuellixReceiverProbe::table(window)->cellWidget(i, 9))->setChecked(true);
    }
    boxes.answer(QStringLiteral("Ok"));
    window.findChild<QPushButton *>(QStringLiteral("pushButton_start"))->click();

    const int per_tool = seconds * 1000 / interval_ms;
    std::vector<std::unique_ptr<std::atomic<qint64>[]>> sent_at;
    for (int i = 0; i < tools; ++i) {
        sent_at.emplace_back(new std::atomic<qint64>[size_t(per_tool + 1)]);
        for (int k = 0; k <= per_tool; ++k)
            sent_at.back()[size_t(k)] = 0;
    }
    std::vector<int> next(size_t(tools), 1);
    std::vector<double> latencies;
    latencies.reserve(size_t(tools * per_tool));

    // Connected after the window's own slot, so this runs once the reading is saved.
    for (int i = 0; i < tools; ++i) {
        QObject::connect(&rows[i]->worker, &BleThread::receive_data, &window, [&, i](const QByteArray &v) {
            const qint64 t1 = now_us();
            const int k = decode_frame(v).toInt();
            if (k != next[size_t(i)])
                ++res.out_of_order;
            next[size_t(i)] = k + 1;
            if (k >= 1 && k <= per_tool && sent_at[size_t(i)][size_t(k)] != 0)
                latencies.push_back(double(t1 - sent_at[size_t(i)][size_t(k)]) / 1000.0);
            ++res.received;
        });
    }

    qint64 last_tick = now_us();
    qint64 worst_gap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 t = now_us();
        worst_gap = std::max(worst_gap, t - last_tick);
        last_tick = t;
    });
    ticker.start(5);

    std::atomic<int> sent{0};
    std::thread sender([&] {
        const auto begin = Clock::now() + std::chrono::milliseconds(100);
        for (int k = 1; k <= per_tool; ++k)
            for (int i = 0; i < tools; ++i) {
                std::this_thread::sleep_until(begin + std::chrono::milliseconds(k * interval_ms + i * interval_ms / tools));
                sent_at[size_t(i)][size_t(k)] = now_us();
                if (fake.notify(address_of(i), frame_of(k), 0))
                    ++sent;
            }
    });
    wait_until([&] { return sent == tools * per_tool && res.received >= sent; }, seconds * 1000 + 60000);
    sender.join();
    wait_until([&] { return res.received >= sent; }, 30000);
    ticker.stop();
    res.sent = sent;
    res.stall = double(worst_gap) / 1000.0 - 5.0;

    res.median = percentile(latencies, 0.5);
    res.p95 = percentile(latencies, 0.95);
    res.max = percentile(latencies, 1.0);
    res.floor = floor_ms({books[0], dir.filePath(QStringLiteral("config.ini"))});

    boxes.answer(QStringLiteral("Ok"));
    window.findChild<QPushButton *>(QStringLiteral("pushButton_stop"))->click();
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
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;

    FakeBluez fake;
    if (!fake.ok()) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(fake.error()));
        return 1;
    }
    std::printf("%ds per scenario, one reading per tool every %d ms\n", seconds, interval_ms);
    std::printf("tools cells   sent  lost order  median    p95    max  floor  goal   stall  files\n");
    bool all_ok = true;
    for (const int cells : {1000, 50000})
        for (const int tools : {1, 8}) {
            const Result r = run_scenario(fake, tools, cells, seconds);
            const double goal = 3 * r.floor + 2;
            const bool ok = r.sent > 0 && r.received == r.sent && r.out_of_order == 0
                && r.median <= goal && r.stall <= 100 && r.files_complete;
            all_ok = all_ok && ok;
            std::printf("%5d %5d %6d %5d %5d %7.2f %6.2f %6.2f %6.2f %5.2f %7.1f  %s%s\n", tools, cells,
                        r.sent, r.sent - r.received, r.out_of_order, r.median, r.p95, r.max,
                        r.floor, goal, r.stall, r.files_complete ? "ok" : "MISSING",
                        ok ? "" : "  (goal missed)");
            std::fflush(stdout);
        }
    std::printf("times in ms\n");
    return all_ok ? 0 : 2;
}
