// The plant delivery against a private PostgreSQL and Mosquitto on this machine, each figure
// beside a floor measured in the same run:
//   plant   N simulated stations (default 500), each 8 tools at one reading a second, for
//           the given seconds (default 300): arrival -> the station learns of the commit,
//           arrival -> a subscriber; floor: one-row commits from N connections, and QoS 1
//           publications from N clients, at the same rate.
//   backlog a station offline with 100,000 readings delivers them; floor: COPY of the same
//           rows; new readings' local append meanwhile, beside the same without the drain.
//   station a reading's local append (journal, synchronous=FULL, and the wake-up), delivery
//           off and on.
// bench_plant [--short] [--seconds S] [--stations N]. --short runs each part briefly and
// checks only that nothing was lost (as a test).
#include "plantservers.h"

#include "plant/plantlink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <libpq-fe.h>
#include <mosquitto.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace planttest;
using Clock = std::chrono::steady_clock;

namespace {

int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;
    size_t n = 0;
};
Percentiles percentiles(std::vector<double> v)
{
    Percentiles p;
    p.n = v.size();
    if (v.empty())
        return p;
    std::sort(v.begin(), v.end());
    p.p50 = v[v.size() / 2];
    p.p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
    p.max = v.back();
    return p;
}
void print(const char *what, const Percentiles &p, const char *unit = "ms")
{
    std::printf("  %-52s p50 %8.3f %s  p99 %8.3f %s  max %8.3f %s  (n=%zu)\n", what, p.p50, unit, p.p99, unit, p.max, unit, p.n);
}

bool failed = false;
void check(bool ok, const char *what)
{
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        failed = true;
    }
}

void pump_events_until(const std::function<bool()> &done, Clock::duration timeout)
{
    const auto end = Clock::now() + timeout;
    while (!done() && Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A simulated station: a journal, its delivery, and when each reading arrived.
struct Sim {
    std::unique_ptr<TestJournal> journal;
    plant::PlantSettings settings;
    QString name;
    std::unique_ptr<plant::PlantLink> link;
    std::vector<std::atomic<int64_t>> arrived;
    std::atomic<int64_t> committed{0};
    std::vector<double> commit_ms;  // written by the delivery thread only
    int64_t feed_seen = 0;
    explicit Sim(size_t capacity) : arrived(capacity + 1) {}
};

// One-row commits from one connection per station at the stations' pace.
Percentiles database_floor(PgServer &pg, int stations, int seconds, int threads)
{
    const QString station = QUuid::createUuid().toString(QUuid::WithoutBraces);
    pg.admin(QStringLiteral("INSERT INTO plant.stations (station_id, role_name) VALUES ('%1', 'floor')").arg(station));
    std::vector<std::vector<double>> lat;
    lat.resize(size_t(threads));
    std::atomic<int64_t> seq{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            std::vector<PGconn *> conns;
            const QByteArray info = QStringLiteral("host=127.0.0.1 port=%1 user=qlx_admin dbname=quality sslmode=disable").arg(pg.port()).toUtf8();
            for (int s = t; s < stations; s += threads)
                conns.push_back(PQconnectdb(info.constData()));
            const auto start = Clock::now();
            const auto period = std::chrono::nanoseconds(125000000 / std::max<size_t>(1, conns.size()));
            auto next = start;
            size_t k = 0;
            while (Clock::now() - start < std::chrono::seconds(seconds)) {
                std::this_thread::sleep_until(next);
                next += period;
                const QByteArray sql = QStringLiteral(
                    "INSERT INTO plant.readings (reading_id, station_id, seq, arrived_utc, utc_offset_s, item, tool_address, tool_name, value, unit)"
                    " VALUES (gen_random_uuid(), '%1', %2, now(), 0, 1, 'C0:FF:EE:00:00:01', 'Quellix M', '12.34', 'mm')"
                    " ON CONFLICT (reading_id) DO NOTHING").arg(station).arg(++seq).toUtf8();
                const auto t0 = Clock::now();
                PQclear(PQexec(conns[k++ % conns.size()], sql.constData()));
                lat[size_t(t)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            for (PGconn *c : conns)
                PQfinish(c);
        });
    for (auto &w : workers)
        w.join();
    std::vector<double> all;
    for (auto &v : lat)
        all.insert(all.end(), v.begin(), v.end());
    return percentiles(all);
}

// QoS 1 publications from one client per station at their pace, to one subscriber.
Percentiles broker_floor(MqttBroker &broker, int stations, int seconds, int threads)
{
    std::vector<std::atomic<int64_t>> sent(size_t(stations) * size_t(seconds + 2) * 8 + 16);
    std::vector<double> lat;
    std::mutex m;
    MqttConsumer consumer(broker.port(), QStringLiteral("floor/#"));
    consumer.on_reading = [&](const QByteArray &, int64_t seq) {
        const double ms = double(now_ns() - sent[size_t(seq)]) / 1e6;
        std::lock_guard<std::mutex> lock(m);
        lat.push_back(ms);
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::atomic<int64_t> seq{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            std::vector<mosquitto *> clients;
            for (int s = t; s < stations; s += threads) {
                mosquitto *c = mosquitto_new(QStringLiteral("floor-%1").arg(s).toUtf8().constData(), false, nullptr);
                mosquitto_connect(c, "127.0.0.1", broker.port(), 30);
                mosquitto_loop_start(c);
                clients.push_back(c);
            }
            const auto start = Clock::now();
            const auto period = std::chrono::nanoseconds(125000000 / std::max<size_t>(1, clients.size()));
            auto next = start;
            size_t k = 0;
            while (Clock::now() - start < std::chrono::seconds(seconds)) {
                std::this_thread::sleep_until(next);
                next += period;
                const int64_t n = ++seq;
                if (size_t(n) >= sent.size())
                    break;
                sent[size_t(n)] = now_ns();
                const QByteArray payload = "{\"reading_id\":\"" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8()
                    + "\",\"seq\":" + QByteArray::number(qlonglong(n)) + ",\"value\":\"12.34\"}";
                const QByteArray topic = "floor/s" + QByteArray::number(t) + "/tool";
                mosquitto_publish(clients[k++ % clients.size()], nullptr, topic.constData(), payload.size(), payload.constData(), 1, false);
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
            for (mosquitto *c : clients) {
                mosquitto_disconnect(c);
                mosquitto_loop_stop(c, false);
                mosquitto_destroy(c);
            }
        });
    for (auto &w : workers)
        w.join();
    std::lock_guard<std::mutex> lock(m);
    return percentiles(lat);
}

void plant_part(PgServer &pg, MqttBroker &broker, int stations, int seconds)
{
    const int threads = 8;
    std::printf("plant: %d stations x 8 tools at 1 reading/s (%d readings/s), %d s\n", stations, stations * 8, seconds);
    const Percentiles pg_floor = database_floor(pg, stations, std::min(seconds, 30), threads);
    const Percentiles mq_floor = broker_floor(broker, stations, std::min(seconds, 30), threads);

    // The subscriber first: libmosquitto's own loop selects on its socket, which must be
    // below FD_SETSIZE, and hundreds of journals take many descriptors.
    std::vector<double> feed_ms;
    std::mutex feed_mutex;
    MqttConsumer consumer(broker.port(), QStringLiteral("bench/#"));
    QTemporaryDir dir;
    const size_t capacity = size_t(seconds + 5) * 8;
    std::vector<std::unique_ptr<Sim>> sims;
    QStringList ids;
    for (int i = 0; i < stations; ++i) {
        auto sim = std::make_unique<Sim>(capacity);
        // A records folder each, as each station has: the delivery's files sit beside the journal.
        QDir(dir.path()).mkdir(QStringLiteral("s%1").arg(i));
        sim->journal = std::make_unique<TestJournal>(dir.filePath(QStringLiteral("s%1/journal.sqlite").arg(i)), false);
        ids << sim->journal->station_id();
        sims.push_back(std::move(sim));
    }
    const auto registered = pg.register_stations(ids, QStringLiteral("bench_"));
    for (int i = 0; i < stations; ++i) {
        Sim *sim = sims[size_t(i)].get();
        sim->name = QStringLiteral("s%1").arg(i);
        sim->settings.database = registered[size_t(i)];
        sim->settings.broker.host = QStringLiteral("127.0.0.1");
        sim->settings.broker.port = broker.port();
        sim->settings.broker.topic_prefix = QStringLiteral("bench");
        sim->settings.station_name = sim->name;
        sim->commit_ms.reserve(capacity);
    }
    consumer.on_reading = [&](const QByteArray &topic, int64_t seq) {
        const int at = topic.indexOf("/s") + 2;
        const int idx = topic.mid(at, topic.indexOf('/', at) - at).toInt();
        Sim &s = *sims[size_t(idx)];
        if (seq <= s.feed_seen || size_t(seq) >= s.arrived.size())
            return; // a duplicate, dropped by sequence as a consumer would by id
        s.feed_seen = seq;
        std::lock_guard<std::mutex> lock(feed_mutex);
        feed_ms.push_back(double(now_ns() - s.arrived[size_t(seq)]) / 1e6);
    };
    for (auto &sim : sims) {
        Sim *s = sim.get();
        s->link = std::make_unique<plant::PlantLink>();
        s->link->set_after_commit_for_tests([s](int64_t seq) {
            const int64_t t = now_ns();
            for (int64_t k = s->committed + 1; k <= seq; ++k)
                s->commit_ms.push_back(double(t - s->arrived[size_t(k)]) / 1e6);
            s->committed = seq;
        });
        s->link->start(s->settings, s->journal->path());
    }
    // Readings start when every link is up: 500 logins (SCRAM) take the server a while.
    const auto up_since = Clock::now();
    pump_events_until([&] {
        for (auto &s : sims)
            if (s->link->database_status().state != plant::LinkStatus::State::Online
                || s->link->feed_status().state != plant::LinkStatus::State::Online)
                return false;
        return true;
    }, std::chrono::seconds(120));
    std::printf("  every link up after %.1f s\n", std::chrono::duration<double>(Clock::now() - up_since).count());
    std::atomic<bool> run{true};
    std::vector<std::vector<double>> append_ms;
    append_ms.resize(size_t(threads));
    std::vector<std::thread> drivers;
    for (int t = 0; t < threads; ++t)
        drivers.emplace_back([&, t] {
            std::vector<Sim *> mine;
            for (int i = t; i < stations; i += threads)
                mine.push_back(sims[size_t(i)].get());
            const auto period = std::chrono::nanoseconds(125000000 / std::max<size_t>(1, mine.size()));
            const auto start = Clock::now();
            auto next = start;
            size_t k = 0;
            while (run && Clock::now() - start < std::chrono::seconds(seconds)) {
                std::this_thread::sleep_until(next);
                next += period;
                Sim *s = mine[k++ % mine.size()];
                const int64_t seq = s->journal->last_seq() + 1;
                if (size_t(seq) >= s->arrived.size())
                    continue;
                const int64_t at = now_ns();
                s->arrived[size_t(seq)] = at;
                s->journal->append(1, QStringLiteral("C0:FF:EE:00:00:0%1").arg(seq % 8 + 1));
                s->link->notify();
                append_ms[size_t(t)].push_back(double(now_ns() - at) / 1e6);
            }
        });
    pump_events_until([] { return false; }, std::chrono::seconds(seconds));
    for (auto &d : drivers)
        d.join();
    int64_t sent = 0;
    for (auto &s : sims)
        sent += s->journal->last_seq();
    pump_events_until([&] {
        for (auto &s : sims)
            if (s->committed < s->journal->last_seq() || s->feed_seen < s->journal->last_seq())
                return false;
        return true;
    }, std::chrono::seconds(60));
    int lost_db = 0, lost_feed = 0;
    for (auto &s : sims) {
        lost_db += s->committed < s->journal->last_seq();
        lost_feed += s->feed_seen < s->journal->last_seq();
    }
    for (auto &s : sims)
        if (s->committed < s->journal->last_seq() || s->feed_seen < s->journal->last_seq()) {
            const plant::LinkStatus d = s->link->database_status(), f = s->link->feed_status();
            std::printf("  behind: %s of %lld: database %lld (%s), feed %lld (state %d, %s), subscriber saw %lld\n",
                        qPrintable(s->name), (long long)s->journal->last_seq(), (long long)d.delivered_seq,
                        qPrintable(plant::describe(d.error, d.last_error)), (long long)f.delivered_seq, int(f.state),
                        qPrintable(plant::describe(f.error, f.last_error)), (long long)s->feed_seen);
            std::printf("  subscriber: %d messages, %d distinct\n", consumer.received(), consumer.distinct());
            QFile log(broker.folder() + QStringLiteral("/log"));
            log.open(QIODevice::ReadOnly);
            for (const QByteArray &line : log.readAll().split('\n'))
                if (line.contains("consumer"))
                    std::printf("  broker: %s\n", line.constData());
            break;
        }
    for (auto &s : sims)
        s->link->stop();
    const auto rows = pg.query(QStringLiteral("SELECT count(*), count(DISTINCT reading_id) FROM plant.readings r JOIN plant.stations s USING (station_id) WHERE s.role_name LIKE 'bench_%'"));
    const int64_t in_db = rows.empty() ? -1 : rows[0][0].toLongLong();
    std::vector<double> commit;
    for (auto &s : sims)
        commit.insert(commit.end(), s->commit_ms.begin(), s->commit_ms.end());
    std::printf("  sent %lld readings (%.0f/s); in the database %lld; stations behind: database %d, feed %d\n",
                (long long)sent, double(sent) / seconds, (long long)in_db, lost_db, lost_feed);
    std::vector<double> appends;
    for (auto &v : append_ms)
        appends.insert(appends.end(), v.begin(), v.end());
    print("(in it) the simulator's own journal append + wake-up", percentiles(appends));
    print("floor: one-row commit, one connection per station", pg_floor);
    print("arrival -> station learns of its commit (goal 5/50)", percentiles(commit));
    print("floor: QoS 1 publish -> subscriber, a client each", mq_floor);
    {
        std::lock_guard<std::mutex> lock(feed_mutex);
        print("arrival -> subscriber (goal p99 20)", percentiles(feed_ms));
    }
    check(in_db == sent && lost_db == 0, "every reading of every station in the database once");
    check(lost_feed == 0, "every reading on the feed");
}

void backlog_part(PgServer &pg, int rows)
{
    std::printf("backlog: %d readings delivered after an outage\n", rows);
    QTemporaryDir dir;
    // Floor: COPY of the same rows into the same table.
    TestJournal floor_journal(dir.filePath(QStringLiteral("floor.sqlite")), false);
    pg.admin(QStringLiteral("INSERT INTO plant.stations (station_id, role_name) VALUES ('%1', 'copyfloor')").arg(floor_journal.station_id()));
    QByteArray copy;
    const QByteArray at = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
    for (int i = 1; i <= rows; ++i)
        copy += QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8() + '\t' + floor_journal.station_id().toUtf8() + '\t'
            + QByteArray::number(i) + '\t' + at + "\t3600\t1\tC0:FF:EE:00:00:01\tQuellix M\t12.34\tmm\t{\"part\":1}\n";
    PGconn *c = PQconnectdb(QStringLiteral("host=127.0.0.1 port=%1 user=qlx_admin dbname=quality sslmode=disable").arg(pg.port()).toUtf8().constData());
    const auto c0 = Clock::now();
    PQclear(PQexec(c, "COPY plant.readings (reading_id, station_id, seq, arrived_utc, utc_offset_s, item, tool_address, tool_name, value, unit, context) FROM STDIN"));
    PQputCopyData(c, copy.constData(), copy.size());
    PQputCopyEnd(c, nullptr);
    PGresult *r = PQgetResult(c);
    check(PQresultStatus(r) == PGRES_COMMAND_OK, "COPY floor");
    PQclear(r);
    const double copy_s = std::chrono::duration<double>(Clock::now() - c0).count();
    PQfinish(c);

    TestJournal journal(dir.filePath(QStringLiteral("journal.sqlite")));
    for (int tool = 0; tool < 8; ++tool)
        journal.append(rows / 8, QStringLiteral("C0:FF:EE:00:00:0%1").arg(tool + 1));
    const int64_t backlog = journal.last_seq();
    plant::PlantSettings settings;
    settings.database = pg.register_station(journal.station_id(), QStringLiteral("backlog"));
    // New readings' local append, first without a drain...
    auto appends = [&](int n) {
        std::vector<double> ms;
        for (int i = 0; i < n; ++i) {
            const auto t0 = Clock::now();
            journal.append(1);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return ms;
    };
    const Percentiles quiet = percentiles(appends(100));
    std::atomic<int64_t> committed{0};
    std::atomic<int64_t> done_ns{0};
    const int64_t target = backlog + 100 + 100;
    plant::PlantLink link;
    link.set_after_commit_for_tests([&](int64_t seq) {
        committed = seq;
        if (seq >= backlog + 100 && !done_ns)
            done_ns = now_ns();
    });
    const int64_t t0 = now_ns();
    link.start(settings, journal.path());
    // ... then while it drains.
    const Percentiles draining = percentiles(appends(100));
    link.notify();
    pump_events_until([&] { return committed >= target; }, std::chrono::seconds(300));
    const double drain_s = double(done_ns - t0) / 1e9;
    std::printf("  floor: COPY of the same rows          %9.0f rows/s (%.2f s)\n", rows / copy_s, copy_s);
    std::printf("  delivery of the backlog               %9.0f rows/s (%.2f s), %.2f x COPY (goal >= 0.5)\n",
                double(backlog + 100) / drain_s, drain_s, (double(backlog + 100) / drain_s) / (rows / copy_s));
    print("new reading's append, no drain", quiet);
    print("new reading's append, while draining", draining);
    check(committed >= target, "backlog drained");
}

void station_part(PgServer &pg, MqttBroker &broker, int readings)
{
    std::printf("station: a reading's local append (journal FULL + wake-up), %d readings at 100/s\n", readings);
    QTemporaryDir dir;
    auto measure = [&](bool delivery) {
        TestJournal journal(dir.filePath(delivery ? QStringLiteral("on.sqlite") : QStringLiteral("off.sqlite")));
        plant::PlantLink link;
        if (delivery) {
            plant::PlantSettings s;
            s.database = pg.register_station(journal.station_id(), QStringLiteral("path_on"));
            s.broker.host = QStringLiteral("127.0.0.1");
            s.broker.port = broker.port();
            link.start(s, journal.path());
        }
        std::vector<double> ms;
        for (int i = 0; i < readings; ++i) {
            const auto t0 = Clock::now();
            journal.append(1);
            link.notify();
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            QCoreApplication::processEvents();
        }
        if (delivery) {
            pump_events_until([&] { return link.database_status().delivered_seq >= readings && link.feed_status().delivered_seq >= readings; },
                              std::chrono::seconds(30));
            check(link.database_status().delivered_seq == readings, "station's readings in the database");
            check(link.feed_status().delivered_seq == readings, "station's readings on the feed");
        }
        return percentiles(ms);
    };
    const Percentiles off = measure(false);
    const Percentiles on = measure(true);
    print("delivery off (floor)", off);
    print("delivery on", on);
    std::printf("  ratio on/off: p50 %.2f, p99 %+.3f ms\n", on.p50 / off.p50, on.p99 - off.p99);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool quick = args.contains(QStringLiteral("--short"));
    int seconds = quick ? 3 : 300, stations = quick ? 20 : 500;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        if (args[i] == QLatin1String("--stations"))
            stations = args[i + 1].toInt();
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Hundreds of stations in one process: each holds journals, sockets and wake-ups.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    mosquitto_lib_init();
    PgServer pg;
    MqttBroker broker;
    QString why = pg.start(stations * 2 + 50);
    if (why.isEmpty())
        why = broker.start();
    if (!why.isEmpty()) {
        std::printf("skipped: %s\n", qPrintable(why));
        return 0;
    }
    QString error;
    if (!pg.install_schema(&error)) {
        std::printf("schema: %s\n", qPrintable(error));
        return 1;
    }
    station_part(pg, broker, quick ? 100 : 2000);
    backlog_part(pg, quick ? 8000 : 100000);
    plant_part(pg, broker, stations, seconds);
    return failed ? 1 : 0;
}
