// The plant delivery against a private PostgreSQL and Mosquitto: order, exactly once under
// crashes of the station and of both servers, cut and stalled networks, a large backlog,
// the operator told why a connection fails, and a station's role kept to its own rows.
#include "plantservers.h"

#include "acquisition/station.h"
#include "base/config.h"
#include "plant/csvexport.h"
#include "plant/databasedelivery.h"
#include "plant/feed.h"
#include "plant/plantlink.h"
#include "plant/journalreader.h"
#include "plant/plantstate.h"

#include <QBuffer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <libpq-fe.h>
#include <sys/stat.h>

using namespace planttest;
using plant::LinkError;

class TestPlantDelivery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void secret_file_data();
    void secret_file();
    void settings_round_trip();
    void delivers_in_order_with_fates();
    void exactly_once_after_station_killed_between_commit_and_cursor();
    void database_killed_and_restarted_mid_batch();
    void broker_killed_and_restarted();
    void network_cut_and_stalled_data();
    void network_cut_and_stalled();
    void backlog_of_100000_drained();
    void connection_failures_told_data();
    void connection_failures_told();
    void station_role_kept_to_its_own_rows();
    void csv_export();
    void station_delivers_its_journal();

private:
    struct Station {
        std::unique_ptr<QTemporaryDir> dir;
        std::unique_ptr<TestJournal> journal;
        plant::PlantSettings settings;
        QString role;
    };
    Station make_station(int broker_port = 0, int db_port = 0);
    // Every reading of the station in the database exactly once, sequence 1..sent.
    void verify_database(const QString &station_id, int64_t sent);
    qint64 db_count(const QString &station_id);

    PgServer pg_;
    MqttBroker broker_;
    QString skip_;
    int stations_ = 0;
};

void TestPlantDelivery::initTestCase()
{
    skip_ = pg_.start();
    if (skip_.isEmpty())
        skip_ = broker_.start();
    QString error;
    if (skip_.isEmpty() && !pg_.install_schema(&error))
        QFAIL(qPrintable(error));
    // The schema may be installed again over itself (an upgrade runs it once more).
    if (skip_.isEmpty() && !pg_.install_schema(&error))
        QFAIL(qPrintable(error));
}

void TestPlantDelivery::cleanupTestCase()
{
    broker_.stop();
    pg_.stop(false);
}

TestPlantDelivery::Station TestPlantDelivery::make_station(int broker_port, int db_port)
{
    Station s;
    s.dir = std::make_unique<QTemporaryDir>();
    s.journal = std::make_unique<TestJournal>(s.dir->filePath(QStringLiteral("journal.sqlite")));
    s.role = QStringLiteral("station_%1").arg(++stations_);
    s.settings.database = pg_.register_station(s.journal->station_id(), s.role);
    if (db_port)
        s.settings.database.port = db_port;
    if (broker_port) {
        s.settings.broker.host = QStringLiteral("127.0.0.1");
        s.settings.broker.port = broker_port;
        s.settings.broker.topic_prefix = QStringLiteral("test/line1");
    }
    s.settings.station_name = s.role;
    return s;
}

qint64 TestPlantDelivery::db_count(const QString &station_id)
{
    const auto rows = pg_.query(QStringLiteral("SELECT count(*) FROM plant.readings WHERE station_id = '%1'").arg(station_id));
    return rows.empty() ? -1 : rows[0][0].toLongLong();
}

void TestPlantDelivery::verify_database(const QString &station_id, int64_t sent)
{
    const auto rows = pg_.query(QStringLiteral(
        "SELECT count(*), count(DISTINCT reading_id), min(seq), max(seq), count(DISTINCT seq)"
        " FROM plant.readings WHERE station_id = '%1'").arg(station_id));
    QVERIFY(!rows.empty());
    QCOMPARE(rows[0][0].toLongLong(), sent);
    QCOMPARE(rows[0][1].toLongLong(), sent);
    QCOMPARE(rows[0][2].toLongLong(), 1);
    QCOMPARE(rows[0][3].toLongLong(), sent);
    QCOMPARE(rows[0][4].toLongLong(), sent);
    const auto mark = pg_.query(QStringLiteral("SELECT delivered_seq FROM plant.stations WHERE station_id = '%1'").arg(station_id));
    QCOMPARE(mark[0][0].toLongLong(), sent);
}

void TestPlantDelivery::secret_file_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("usable");
    QTest::newRow("owner alone") << 0600 << true;
    QTest::newRow("owner read only") << 0400 << true;
    QTest::newRow("group may read") << 0640 << false;
    QTest::newRow("anyone may read") << 0644 << false;
}

void TestPlantDelivery::secret_file()
{
    QFETCH(int, mode);
    QFETCH(bool, usable);
    QTemporaryDir dir;
    const QString path = write_secret(dir.path(), QStringLiteral("pw"), QStringLiteral("s3cret"));
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
    QByteArray secret;
    QString error;
    QCOMPARE(plant::read_secret_file(path, &secret, &error), usable);
    QCOMPARE(secret, usable ? QByteArray("s3cret") : QByteArray());
    QVERIFY(!error.contains(QLatin1String("s3cret")));
    QVERIFY(!plant::read_secret_file(dir.filePath(QStringLiteral("missing")), &secret, &error));
}

void TestPlantDelivery::settings_round_trip()
{
    QTemporaryDir dir;
    set_config_directory_for_tests(dir.path());
    QVERIFY(!plant::read_plant_settings().database.enabled());
    QVERIFY(!plant::read_plant_settings().broker.enabled());
    QCOMPARE(plant::read_plant_settings().database.sslmode, QStringLiteral("verify-full"));
    plant::PlantSettings s;
    s.database.host = QStringLiteral("db.plant.example");
    s.database.user = QStringLiteral("station_7");
    s.database.password_file = dir.filePath(QStringLiteral("db.pw"));
    s.broker.host = QStringLiteral("mqtt.plant.example");
    s.broker.port = 8883;
    s.broker.tls = true;
    s.broker.topic_prefix = QStringLiteral("acme/line3");
    plant::write_plant_settings(s);
    const plant::PlantSettings back = plant::read_plant_settings();
    QCOMPARE(back.database.host, s.database.host);
    QCOMPARE(back.database.user, s.database.user);
    QCOMPARE(back.database.password_file, s.database.password_file);
    QCOMPARE(back.broker.port, 8883);
    QVERIFY(back.broker.tls);
    QCOMPARE(back.broker.topic_prefix, s.broker.topic_prefix);
    QFile ini(config_path());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(!ini.readAll().contains("password="));
}

void TestPlantDelivery::delivers_in_order_with_fates()
{
    if (!skip_.isEmpty())
        QSKIP(qPrintable(skip_));
    Station s = make_station(broker_.port());
    MqttConsumer consumer(broker_.port(), QStringLiteral("test/line1/%1/#").arg(s.role));
    QTest::qWait(200);
    plant::PlantLink link;
    QSignalSpy delivered(&link, &plant::PlantLink::delivered);
    link.set_tools_linked(2);
    link.start(s.settings, s.journal->path());
    for (int i = 0; i < 50; ++i) {
        const int64_t seq = s.journal->append(4, i % 2 ? QStringLiteral("C0:FF:EE:00:00:02") : QStringLiteral("C0:FF:EE:00:00:01"));
        s.journal->append_fate(seq, QStringLiteral("saved"), QStringLiteral("B%1").arg(i + 1));
        link.notify();
        QTest::qWait(2);
    }
    QTRY_COMPARE_WITH_TIMEOUT(link.database_status().delivered_seq, int64_t(200), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(consumer.distinct(), 200, 20000);
    verify_database(s.journal->station_id(), 200);
    QCOMPARE(link.database_status().backlog, int64_t(0));
    QCOMPARE(link.database_status().state, plant::LinkStatus::State::Online);
    // Fates and cells reached the view; the context's quotes and backslash came through.
    const auto fates = pg_.query(QStringLiteral(
        "SELECT count(*), count(cell), min(cell) FROM plant.readings_with_fate WHERE station_id = '%1'"
        " AND fate = 'saved'").arg(s.journal->station_id()));
    QCOMPARE(fates[0][0].toInt(), 50);
    const auto ctx = pg_.query(QStringLiteral(
        "SELECT context->>'run' FROM plant.readings WHERE station_id = '%1' AND seq = 7").arg(s.journal->station_id()));
    QCOMPARE(ctx[0][0], QStringLiteral("r\"1\\"));
    // Arrival order is sequence order in the database.
    const auto order = pg_.query(QStringLiteral(
        "SELECT count(*) FROM (SELECT seq, lag(arrived_utc) OVER (ORDER BY seq) > arrived_utc AS back"
        " FROM plant.readings WHERE station_id = '%1') x WHERE back").arg(s.journal->station_id()));
    QCOMPARE(order[0][0].toInt(), 0);
    // The station learnt of the commits and when.
    QTRY_VERIFY(!delivered.isEmpty() && delivered.last().at(0).toLongLong() == 200);
    plant::PlantState state;
    QVERIFY(state.open(plant::PlantLink::state_path_for(s.journal->path()), nullptr));
    QVERIFY(!state.commit_time(1).isEmpty());
    QVERIFY(!state.commit_time(200).isEmpty());
    QVERIFY(state.commit_time(201).isEmpty());
    // The station's retained status: online, its tools, then offline when it goes.
    const QString status = plant::Feed::status_topic(QStringLiteral("test/line1"), s.role);
    QTRY_VERIFY_WITH_TIMEOUT(consumer.retained(status).contains("\"online\":true"), 5000);
    QVERIFY(consumer.retained(status).contains("\"tools_linked\":2"));
    link.stop();
    QTRY_VERIFY_WITH_TIMEOUT(consumer.retained(status).contains("\"online\":false"), 5000);
}

void TestPlantDelivery::exactly_once_after_station_killed_between_commit_and_cursor()
{
    if (!skip_.isEmpty())
        QSKIP(qPrintable(skip_));
    Station s = make_station();
    const int batch = plant::DatabaseDelivery::batch_rows;
    s.journal->append(2 * batch + batch / 2);
    const QStringList args{s.journal->path(), QString::number(pg_.port()), s.role, s.settings.database.password_file};
    // Killed at its second commit: the database holds two batches, the station's cursor one.
    QProcess killed;
    killed.start(QStringLiteral(PLANT_STATION), args + QStringList{QStringLiteral("2")});
    QVERIFY(killed.waitForFinished(30000));
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
    QCOMPARE(db_count(s.journal->station_id()), qint64(2 * batch));
    {
        plant::PlantState state;
        QVERIFY(state.open(plant::PlantLink::state_path_for(s.journal->path()), nullptr));
        QCOMPARE(state.position(plant::PlantState::db_seq), int64_t(batch));
    }
    // Killed at random moments while the journal grows, then left to finish.
    for (int round = 0; round < 4; ++round) {
        QProcess station;
        station.start(QStringLiteral(PLANT_STATION), args + QStringList{QStringLiteral("0")});
        QVERIFY(station.waitForStarted());
        s.journal->append(250);
        QTest::qWait(20 + QRandomGenerator::global()->bounded(150));
        station.kill();
        station.waitForFinished();
    }
    QProcess last;
    last.start(QStringLiteral(PLANT_STATION), args + QStringList{QStringLiteral("0")});
    const int64_t sent = s.journal->last_seq();
    QTRY_COMPARE_WITH_TIMEOUT(db_count(s.journal->station_id()), qint64(sent), 30000);
    last.kill();
    last.waitForFinished();
    verify_database(s.journal->station_id(), sent);
}

void TestPlantDelivery::database_killed_and_restarted_mid_batch()
{
    if (!skip_.isEmpty())
        QSKIP(qPrintable(skip_));
    Station s = make_station();
    s.journal->append(30000);
    plant::PlantLink link;
    link.start(s.settings, s.journal->path());
    QTRY_VERIFY_WITH_TIMEOUT(link.database_status().delivered_seq > 2000, 20000);
    pg_.stop(true); // a crash in the middle of the backlog
    s.journal->append(100);
    QTRY_VERIFY_WITH_TIMEOUT(link.database_status().state != plant::LinkStatus::State::Online, 20000);
    QVERIFY(pg_.restart());
    QTRY_VERIFY_WITH_TIMEOUT(link.database_status().delivered_seq > 15000, 30000);
    pg_.stop(false); // a clean restart as well
    QVERIFY(pg_.restart());
    s.journal->append(100);
    link.notify();
    QTRY_COMPARE_WITH_TIMEOUT(link.database_status().delivered_seq, int64_t(30200), 30000);
    verify_database(s.journal->station_id(), 30200);
}

void TestPlantDelivery::broker_killed_and_restarted()
{
    if (!skip_.isEmpty())
        QSKIP(qPrintable(skip_));
    Station s = make_station(broker_.port());
    MqttConsumer consumer(broker_.port(), QStringLiteral("test/line1/%1/#").arg(s.role));
    QTest::qWait(200);
    plant::PlantLink link;
    link.start(s.settings, s.journal->path());
    for (int i = 0; i < 20; ++i) {
        s.journal->append(10);
        link.notify();
        QTest::qWait(5);
    }
    QTRY_COMPARE_WITH_TIMEOUT(link.feed_status().delivered_seq, int64_t(200), 10000);
    broker_.kill(); // forgets every session and what it had queued
    for (int i = 0; i < 20; ++i) {
        s.journal->append(10);
        link.notify();
        QTest::qWait(5);
    }
    QTest::qWait(500);
    QVERIFY(broker_.restart());
    s.journal->append(100);
    link.notify();
    QTRY_COMPARE_WITH_TIMEOUT(link.feed_status().delivered_seq, int64_t(500), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(consumer.distinct(), 500, 20000);
    QVERIFY(consumer.received() >= 500); // duplicates there may be, dropped by id
    QTRY_COMPARE_WITH_TIMEOUT(link.database_status().delivered_seq, int64_t(500), 10000);
    verify_database(s.journal->station_id(), 500);
}

void TestPlantDelivery::network_cut_and_stalled_data()
{
    QTest::addColumn<bool>("stall");
    QTest::newRow("cut: connections reset, new ones refused") << false;
    QTest::newRow("stalled: connections open, nothing passes") << true;
}

void TestPlantDelivery::network_cut_and_stalled()
{
    if (!skip_.isEmpty())
        QSKIP(qPrintable(skip_));
    QFETCH(bool, stall);
    FaultProxy to_db(pg_.port()), to_broker(broker_.port());
    Station s = make_station(to_broker.port(), to_db.port());
    MqttConsumer consumer(broker_.port(), QStringLiteral("test/line1/%1/#").arg(s.role));
    QTest::qWait(200);
    plant::PlantLink link;
    link.start(s.settings, s.journal->path());
    s.journal->append(100);
    link.notify();
    QTRY_COMPARE_WITH_TIMEOUT(link.database_status().delivered_seq, int64_t(100), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(link.feed_status().delivered_seq, int64_t(100), 10000);
    stall ? (to_db.stall(), to_broker.stall()) : (to_db.cut(), to_broker.cut());
    // The station goes on: appends and wake-ups never wait for the links.
    for (int i = 0; i < 30; ++i) {
        s.journal->append(10);
        link.notify();
        QTest::qWait(20);
    }
    QCOMPARE(link.database_status().delivered_seq, int64_t(100));
    // A stalled link is given up within its time-outs (statement 15 s, keepalive 10 s).
    QTRY_VERIFY_WITH_TIMEOUT(link.database_status().state != plant::LinkStatus::State::Online, 25000);
    QTRY_VERIFY_WITH_TIMEOUT(link.feed_status().state != plant::LinkStatus::State::Online, 25000);
    to_db.cut();
    to_broker.cut();
    to_db.pass();
    to_broker.pass();
    QTRY_COMPARE_WITH_TIMEOUT(link.database_status().delivered_seq, int64_t(400), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(link.feed_status().delivered_seq, int64_t(400), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(consumer.distinct(), 400, 10000);
    verify_database(s.journal->station_id(), 400);
}

void TestPlantDelivery::backlog_of_100000_drained()
{
    if (!skip_.isEmpty())
        QSKIP(qPrintable(skip_));
    Station s = make_station(broker_.port());
    MqttConsumer consumer(broker_.port(), QStringLiteral("test/line1/%1/#").arg(s.role));
    QTest::qWait(200);
    for (int tool = 0; tool < 8; ++tool)
        s.journal->append(12500, QStringLiteral("C0:FF:EE:00:00:0%1").arg(tool + 1));
    plant::PlantLink link;
    link.start(s.settings, s.journal->path());
    QTRY_VERIFY_WITH_TIMEOUT(link.database_status().backlog > 0 || link.database_status().delivered_seq > 0, 10000);
    // New readings keep coming while the backlog drains; they are delivered in order behind it.
    for (int i = 0; i < 10; ++i) {
        s.journal->append(1);
        link.notify();
        QTest::qWait(10);
    }
    QTRY_COMPARE_WITH_TIMEOUT(link.database_status().delivered_seq, int64_t(100010), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(link.feed_status().delivered_seq, int64_t(100010), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(consumer.distinct(), 100010, 30000);
    verify_database(s.journal->station_id(), 100010);
}

void TestPlantDelivery::connection_failures_told_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("kind");
    QTest::newRow("wrong password") << "password" << int(LinkError::Authentication);
    QTest::newRow("unknown user") << "user" << int(LinkError::Authentication);
    QTest::newRow("TLS demanded, server without it") << "tls" << int(LinkError::Tls);
    QTest::newRow("password file others may read") << "file" << int(LinkError::Password);
    QTest::newRow("station not registered") << "unregistered" << int(LinkError::NotRegistered);
    QTest::newRow("nothing listening") << "port" << int(LinkError::Unreachable);
}

void TestPlantDelivery::connection_failures_told()
{
    if (!skip_.isEmpty())
        QSKIP(qPrintable(skip_));
    QFETCH(QString, fault);
    QFETCH(int, kind);
    Station s = make_station();
    plant::DatabaseSettings &db = s.settings.database;
    QTemporaryDir secrets;
    if (fault == QLatin1String("password"))
        db.password_file = write_secret(secrets.path(), QStringLiteral("pw"), random_secret());
    else if (fault == QLatin1String("user"))
        db.user = QStringLiteral("nobody_here");
    else if (fault == QLatin1String("tls"))
        db.sslmode = QStringLiteral("verify-full");
    else if (fault == QLatin1String("file"))
        ::chmod(QFile::encodeName(db.password_file).constData(), 0644);
    else if (fault == QLatin1String("unregistered"))
        pg_.admin(QStringLiteral("DELETE FROM plant.stations WHERE station_id = '%1'").arg(s.journal->station_id()));
    else if (fault == QLatin1String("port"))
        db.port = free_port();
    s.journal->append(5);
    plant::PlantLink link;
    link.start(s.settings, s.journal->path());
    QTRY_COMPARE_WITH_TIMEOUT(int(link.database_status().error), kind, 15000);
    QCOMPARE(link.database_status().state, plant::LinkStatus::State::Offline);
    QCOMPARE(link.database_status().delivered_seq, int64_t(0));
    const QString told = plant::describe(link.database_status().error, link.database_status().last_error);
    QVERIFY(!told.isEmpty());
    QByteArray secret;
    QString ignored;
    if (plant::read_secret_file(db.password_file, &secret, &ignored) && !secret.isEmpty())
        QVERIFY(!told.contains(QString::fromUtf8(secret)));
    // The dialog's test button says the same without a delivery running.
    QVERIFY(!plant::PlantLink::test_database(db).isEmpty());
    if (fault != QLatin1String("unregistered"))
        QCOMPARE(db_count(s.journal->station_id()), qint64(0));
}

void TestPlantDelivery::station_role_kept_to_its_own_rows()
{
    if (!skip_.isEmpty())
        QSKIP(qPrintable(skip_));
    Station a = make_station(), b = make_station();
    a.journal->append(3);
    b.journal->append(3);
    for (Station *s : {&a, &b}) {
        plant::PlantLink link;
        link.start(s->settings, s->journal->path());
        QTRY_COMPARE_WITH_TIMEOUT(link.database_status().delivered_seq, int64_t(3), 10000);
    }
    QVERIFY(plant::PlantLink::test_database(a.settings.database).isEmpty());
    QByteArray password;
    QString error;
    QVERIFY(plant::read_secret_file(a.settings.database.password_file, &password, &error));
    const QByteArray info = QStringLiteral("host=127.0.0.1 port=%1 dbname=quality sslmode=disable user=%2 password=%3")
                                .arg(pg_.port()).arg(a.role, QString::fromUtf8(password)).toUtf8();
    PGconn *c = PQconnectdb(info.constData());
    QCOMPARE(PQstatus(c), CONNECTION_OK);
    auto run = [&](const QString &sql, int *affected = nullptr) {
        PGresult *r = PQexec(c, sql.toUtf8().constData());
        const QByteArray state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        if (affected)
            *affected = QByteArray(PQcmdTuples(r)).toInt();
        PQclear(r);
        return state;
    };
    const QString other = b.journal->station_id();
    QCOMPARE(run(QStringLiteral("SELECT * FROM plant.readings")), QByteArray("42501"));
    QCOMPARE(run(QStringLiteral("SELECT * FROM plant.readings_with_fate")), QByteArray("42501"));
    QCOMPARE(run(QStringLiteral("DELETE FROM plant.readings WHERE station_id = '%1'").arg(other)), QByteArray("42501"));
    QCOMPARE(run(QStringLiteral("UPDATE plant.readings SET value = '0' WHERE station_id = '%1'").arg(other)), QByteArray("42501"));
    QCOMPARE(run(QStringLiteral(
        "INSERT INTO plant.readings (reading_id, station_id, seq, arrived_utc, utc_offset_s, item, tool_address, tool_name)"
        " VALUES (gen_random_uuid(), '%1', 99, now(), 0, 1, 'x', 'x')").arg(other)), QByteArray("42501"));
    int affected = -1;
    QCOMPARE(run(QStringLiteral("SELECT reading_id FROM plant.readings")), QByteArray("42501"));
    QCOMPARE(run(QStringLiteral("SELECT fate_id FROM plant.fates")), QByteArray("42501"));
    QCOMPARE(run(QStringLiteral("UPDATE plant.stations SET delivered_seq = 0 WHERE station_id = '%1'").arg(other), &affected), QByteArray());
    QCOMPARE(affected, 0);
    QCOMPARE(run(QStringLiteral("UPDATE plant.stations SET role_name = current_user WHERE station_id = '%1'").arg(other)), QByteArray("42501"));
    PGresult *r = PQexec(c, "SELECT station_id FROM plant.stations");
    QCOMPARE(PQntuples(r), 1);
    QCOMPARE(QString::fromUtf8(PQgetvalue(r, 0, 0)), a.journal->station_id());
    PQclear(r);
    PQfinish(c);
    QCOMPARE(db_count(other), qint64(3));
    // The quality engineer's role reads every station and changes nothing.
    const QString reader = QStringLiteral("engineer_%1").arg(stations_);
    const QString secret = random_secret();
    pg_.admin(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE qlx_quality").arg(reader, secret));
    PGconn *q = PQconnectdb(QStringLiteral("host=127.0.0.1 port=%1 dbname=quality sslmode=disable user=%2 password=%3")
                                .arg(pg_.port()).arg(reader, secret).toUtf8().constData());
    QCOMPARE(PQstatus(q), CONNECTION_OK);
    r = PQexec(q, QStringLiteral("SELECT readings FROM plant.readings_per_station_day WHERE station_id IN ('%1', '%2')")
                      .arg(a.journal->station_id(), other).toUtf8().constData());
    QCOMPARE(PQntuples(r), 2);
    PQclear(r);
    r = PQexec(q, QStringLiteral("DELETE FROM plant.readings WHERE station_id = '%1'").arg(other).toUtf8().constData());
    QCOMPARE(QByteArray(PQresultErrorField(r, PG_DIAG_SQLSTATE)), QByteArray("42501"));
    PQclear(r);
    PQfinish(q);
}

void TestPlantDelivery::csv_export()
{
    if (!skip_.isEmpty())
        QSKIP(qPrintable(skip_));
    Station s = make_station();
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    s.journal->append(3, QStringLiteral("C0:FF:EE:00:00:01"), QStringLiteral("=HYPERLINK(\"x\"), \"M\""));
    s.journal->append_fate(2, QStringLiteral("saved"), QStringLiteral("C7"));
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    plant::PlantLink link;
    link.start(s.settings, s.journal->path());
    QTRY_COMPARE_WITH_TIMEOUT(link.database_status().delivered_seq, int64_t(3), 10000);
    link.stop();
    auto lines = [](const QByteArray &csv) { return csv.trimmed().split('\n'); };
    QBuffer journal_csv;
    journal_csv.open(QIODevice::WriteOnly);
    QCOMPARE(plant::export_journal_csv(s.journal->path(), before, after, &journal_csv), QString());
    const QList<QByteArray> j = lines(journal_csv.data());
    QCOMPARE(j.size(), 4);
    QVERIFY(j[0].startsWith("arrived_utc,"));
    // A name that would be a formula is text; its comma and quotes are quoted.
    QVERIFY(j[1].contains(",\"'=HYPERLINK(\"\"x\"\"), \"\"M\"\"\","));
    QVERIFY(j[2].contains(",saved,/w.xlsx,Sheet1,C7,"));
    // The same readings from the database, read by a quality engineer's role.
    const QString secret = random_secret();
    pg_.admin(QStringLiteral("CREATE ROLE exporter LOGIN PASSWORD '%1' IN ROLE qlx_quality").arg(secret));
    QTemporaryDir dir;
    const plant::DatabaseSettings reader = pg_.settings_for(QStringLiteral("exporter"),
        write_secret(dir.path(), QStringLiteral("pw"), secret));
    QBuffer db_csv;
    db_csv.open(QIODevice::WriteOnly);
    QCOMPARE(plant::export_database_csv(reader, before, after, &db_csv), QString());
    QList<QByteArray> d = lines(db_csv.data());
    d.erase(std::remove_if(d.begin() + 1, d.end(), [&](const QByteArray &l) {
        return !l.contains(s.journal->station_id().toUtf8()); }), d.end());
    QCOMPARE(d, j);
    // Nothing in an empty range, and a time range that is not one is not a query.
    QBuffer none;
    none.open(QIODevice::WriteOnly);
    QCOMPARE(plant::export_journal_csv(s.journal->path(), after, after.addSecs(60), &none), QString());
    QCOMPARE(lines(none.data()).size(), 1);
    QVERIFY(!plant::parse_export_time(QStringLiteral("2027-01-02'; DROP TABLE x; --")).isValid());
    QVERIFY(plant::parse_export_time(QStringLiteral("2027-01-02")).isValid());
    QVERIFY(plant::parse_export_time(QStringLiteral("2027-01-02T06:00:00Z")).isValid());
}

void TestPlantDelivery::station_delivers_its_journal()
{
    if (!skip_.isEmpty())
        QSKIP(qPrintable(skip_));
    QTemporaryDir dir;
    set_config_directory_for_tests(dir.path());
    ::Station station(dir.filePath(QStringLiteral("records")));
    QVERIFY(!station.plant.running()); // off until configured
    plant::JournalReader journal;
    QVERIFY(journal.open(station.journal_path(), nullptr));
    const QString id = journal.station_id();
    QVERIFY(!id.isEmpty());
    plant::PlantSettings settings;
    settings.database = pg_.register_station(id, QStringLiteral("station_%1").arg(++stations_));
    plant::write_plant_settings(settings);
    station.plant.start(plant::read_plant_settings(), station.journal_path());
    QSignalSpy delivered(&station.plant_sink, &PlantSink::row_delivered);
    for (int i = 0; i < 20; ++i) {
        JournalReading r;
        r.arrived = QDateTime::currentDateTime();
        r.item = 1 + i % 2;
        r.tool_address = QStringLiteral("C0:FF:EE:00:00:0%1").arg(1 + i % 2);
        r.tool_name = QStringLiteral("Quellix M");
        r.frame = QByteArray::fromHex("0102030405");
        r.value = QStringLiteral("12.%1").arg(i);
        r.unit = QStringLiteral("mm");
        const JudgedReading judged;
        station.journal.arrive(r, &judged);
        QTest::qWait(5); // a turn of the event loop each: the sink wakes the delivery
    }
    QTRY_COMPARE_WITH_TIMEOUT(station.plant.database_status().delivered_seq, int64_t(20), 10000);
    verify_database(id, 20);
    // Each row's reading is marked as in the plant's database once it is, the last ones too.
    auto rows = [&] {
        QSet<int> marked;
        for (const QList<QVariant> &signal : delivered)
            marked.insert(signal.at(0).toInt());
        return marked;
    };
    QTRY_COMPARE(rows(), (QSet<int>{0, 1}));
    QVERIFY(delivered.size() <= 20);
}

QTEST_GUILESS_MAIN(TestPlantDelivery)
#include "tst_plantdelivery.moc"
