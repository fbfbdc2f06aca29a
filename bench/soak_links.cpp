// A soak of the links, in the real main window against the BlueZ stand-in: 8 bound tools
// in a running run, one reading every 250 ms each, random link drops and tools going out
// of reach and back, two restarts of the Bluetooth service and an adapter power cycle.
// A tool's reading k is the integer k, and k moves on only when the stand-in could
// deliver it (the link was up), so each workbook must hold exactly 1..sent in order.
// Prints readings sent and written, reconnection times (from the moment the tool could
// be reached again to "Connected"), notices and the longest event-loop stall.
//
//   soak_links [seconds, default 600]        (not part of the tests)

#include "base/resources_init.h"
#include "tests/acquisition/runfixture.h"
#include "tests/support/fakebluez.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int tools = 8;
constexpr int interval_ms = 250;

QString address_of(int i) { return QStringLiteral("C0:FF:EE:00:02:%1").arg(i + 1, 2, 10, QLatin1Char('0')); }

qint64 now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Reading k as the tool's frame: k with two decimals, always accepted.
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

// The readings from B1 down: "ok" when they are exactly 1..n, else what was found.
QString check_workbook(const QString &path, int n)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, openpyxl\n"
                            "ws = openpyxl.load_workbook(sys.argv[1], read_only=True)['Data']\n"
                            "got = [r[0] for r in ws.iter_rows(min_col=2, max_col=2, values_only=True) if r[0] is not None]\n"
                            "want = list(range(1, int(sys.argv[2]) + 1))\n"
                            "print('ok' if got == want else 'got %d readings, %d missing, %d extra' % "
                            "(len(got), len(set(want) - set(got)), len(got) - len(set(got) & set(want))))\n"),
             path, QString::number(n)});
    p.waitForFinished(300000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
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

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QLX_SPEECH", "off");
    QApplication app(argc, argv);
    init_resources();
    const int seconds = argc > 1 ? std::max(30, atoi(argv[1])) : 600;

    FakeBluez fake;
    if (!fake.ok()) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(fake.error()));
        return 1;
    }
    RunFixture f;
    QList<RowSetup> setups;
    QStringList books;
    for (int i = 0; i < tools; ++i) {
        fake.add_device(QStringLiteral("Ruler"), address_of(i));
        books << f.workbook(QStringLiteral("tool%1.xlsx").arg(i + 1), {QStringLiteral("Data")});
        RowSetup s;
        s.path = books.last();
        s.sheets = QStringList{QStringLiteral("Data")};
        s.current_sheet = QStringLiteral("Data");
        s.position = QStringLiteral("B1");
        s.mac = address_of(i);
        setups << s;
    }
    f.build(setups);
    const QList<DeviceRow *> &rows = f.rows();
    for (int i = 0; i < tools; ++i) {
        qobject_cast<QPushButton *>(f.table()->cellWidget(i, BindColumn))->click();
        if (!wait_until([&] { return rows[i]->connected; }, 30000)) {
            std::fprintf(stderr, "tool %d did not bind\n", i + 1);
            return 1;
        }
        f.check(i);
    }
    f.start();

    // What the stand-in's tools can do now, and since when each could be reached.
    bool in_range[tools], up[tools];
    qint64 reachable_since[tools];
    bool service_up = true, powered = true;
    std::vector<double> reconnect_ms;
    int drops = 0, gone = 0, lost_reports = 0;
    for (int i = 0; i < tools; ++i) {
        in_range[i] = true;
        up[i] = true;
        reachable_since[i] = 0;
    }
    const auto mark_reachable = [&](int i) {
        if (!up[i] && in_range[i] && service_up && powered && reachable_since[i] == 0)
            reachable_since[i] = now_ms();
    };
    for (int i = 0; i < tools; ++i) {
        QObject::connect(&rows[i]->worker, &BleThread::link_lost, &f.window(), [&, i] {
            ++lost_reports;
            up[i] = false;
            mark_reachable(i);
        });
        QObject::connect(&rows[i]->worker, &BleThread::connect_state, &f.window(), [&, i](ConnectState s) {
            if (s != Connected) {
                std::fprintf(stderr, "tool %d unbound\n", i + 1);
                return;
            }
            up[i] = true;
            if (reachable_since[i] != 0)
                reconnect_ms.push_back(double(now_ms() - reachable_since[i]));
            reachable_since[i] = 0;
        });
    }

    // One reading per tool every 250 ms from another thread; k moves on when delivered.
    std::atomic<bool> sending{true};
    int sent[tools] = {};
    std::thread sender([&] {
        const auto begin = Clock::now();
        for (long tick = 1; sending; ++tick)
            for (int i = 0; i < tools && sending; ++i) {
                std::this_thread::sleep_until(begin + std::chrono::milliseconds(tick * interval_ms + i * interval_ms / tools));
                if (fake.notify(address_of(i), frame_of(sent[i] + 1), 0))
                    ++sent[i];
            }
    });

    qint64 last_tick = now_ms(), worst_gap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 t = now_ms();
        if (t - last_tick > 150 && qEnvironmentVariableIsSet("SOAK_SHOW_GAPS"))
            std::printf("  event-loop gap of %lld ms\n", static_cast<long long>(t - last_tick));
        worst_gap = std::max(worst_gap, t - last_tick);
        last_tick = t;
    });
    ticker.start(5);

    // Random drops: every 3-6 s a tool that is up drops its link (and stays in reach) or
    // goes out of reach for 2-8 s.
    QRandomGenerator random(20261231);
    QTimer faults;
    faults.setSingleShot(true);
    QObject::connect(&faults, &QTimer::timeout, [&] {
        if (service_up && powered) {
            QList<int> candidates;
            for (int i = 0; i < tools; ++i)
                if (up[i] && in_range[i])
                    candidates << i;
            if (!candidates.isEmpty()) {
                const int i = candidates.at(random.bounded(candidates.size()));
                if (random.bounded(2) == 0) {
                    ++drops;
                    fake.drop_link(address_of(i));
                } else {
                    ++gone;
                    in_range[i] = false;
                    fake.set_in_range(address_of(i), false);
                    fake.drop_link(address_of(i));
                    QTimer::singleShot(2000 + random.bounded(6000), &f.window(), [&, i] {
                        in_range[i] = true;
                        fake.set_in_range(address_of(i), true);
                        mark_reachable(i);
                    });
                }
            }
        }
        faults.start(3000 + random.bounded(3000));
    });
    faults.start(3000);

    const auto everyone_reachable = [&] {
        for (int i = 0; i < tools; ++i)
            mark_reachable(i);
    };
    const qint64 ms = qint64(seconds) * 1000;
    for (const qint64 at : {ms / 3, 2 * ms / 3})
        QTimer::singleShot(int(at), &f.window(), [&] {
            std::printf("  service stopped\n");
            service_up = false;
            fake.stop_service();
            QTimer::singleShot(3000, &f.window(), [&] {
                fake.start_service();
                service_up = true;
                everyone_reachable();
                std::printf("  service started\n");
            });
        });
    QTimer::singleShot(int(ms / 2), &f.window(), [&] {
        std::printf("  adapter off\n");
        powered = false;
        fake.set_powered(false);
        QTimer::singleShot(3000, &f.window(), [&] {
            fake.set_powered(true);
            powered = true;
            everyone_reachable();
            std::printf("  adapter on\n");
        });
    });

    std::printf("soak: %d tools, a reading every %d ms each, %d s\n", tools, interval_ms, seconds);
    std::fflush(stdout);
    wait_until([] { return false; }, int(ms));
    faults.stop();
    sending = false;
    sender.join();
    // Every tool back in reach, reconnected, and every delivered reading handled.
    for (int i = 0; i < tools; ++i) {
        if (!in_range[i]) {
            in_range[i] = true;
            fake.set_in_range(address_of(i), true);
        }
    }
    const bool all_up = wait_until([&] { return std::all_of(up, up + tools, [](bool u) { return u; }); }, 60000);
    wait_until([] { return false; }, 3000);
    ticker.stop();
    f.stop();

    int total_sent = 0;
    bool complete = all_up;
    for (int i = 0; i < tools; ++i) {
        total_sent += sent[i];
        const QString verdict = check_workbook(books[i], sent[i]);
        std::printf("tool %d: %d readings sent while linked, workbook %s\n", i + 1, sent[i], qPrintable(verdict));
        complete = complete && verdict == QLatin1String("ok");
    }
    const int notices = f.boxes.texts.filter(QRegularExpression(QStringLiteral("^The link to "))).size();
    std::printf("faults: %d drops, %d tools out of reach and back, 2 service restarts, 1 adapter power cycle\n",
                drops, gone);
    std::printf("links lost (reported once each): %d; notices: %d\n", lost_reports, notices);
    std::printf("reconnections: %zu, from reachable to Connected: median %.0f ms, p95 %.0f ms, max %.0f ms; "
                "over 3 s: %ld\n",
                reconnect_ms.size(), percentile(reconnect_ms, 0.5), percentile(reconnect_ms, 0.95),
                percentile(reconnect_ms, 1.0),
                long(std::count_if(reconnect_ms.begin(), reconnect_ms.end(), [](double v) { return v > 3000; })));
    std::printf("readings: %d sent while linked, all written once and in order: %s; longest event-loop gap %lld ms\n",
                total_sent, complete ? "yes" : "NO", static_cast<long long>(worst_gap));
    return complete ? 0 : 2;
}
