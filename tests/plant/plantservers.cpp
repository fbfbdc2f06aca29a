#include "plantservers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <QUuid>

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>

namespace planttest {

namespace {
const char *const pg_bin = "/usr/lib/postgresql/15/bin/";

bool tcp_ready(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}
} // namespace

int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

QString random_secret()
{
    QByteArray bytes(18, '\0');
    for (char &c : bytes)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

QString write_secret(const QString &folder, const QString &name, const QString &secret)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(secret.toUtf8() + '\n');
    return path;
}

// --- PostgreSQL -------------------------------------------------------------------------

PgServer::~PgServer() { stop(false); }

int PgServer::run(const QStringList &command)
{
    QStringList args = command;
    QString program = args.takeFirst();
    if (::geteuid() == 0) { // PostgreSQL refuses root: its own user runs it
        args.prepend(program);
        args = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + args;
        program = QStringLiteral("runuser");
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    if (p.exitCode() != 0)
        qWarning("%s", p.readAll().constData());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString PgServer::start(int max_connections)
{
    if (!QFile::exists(QString::fromLatin1(pg_bin) + QStringLiteral("initdb")))
        return QStringLiteral("PostgreSQL 15 (postgresql-15) is not installed");
    if (::geteuid() == 0) {
        if (!getpwnam("postgres"))
            return QStringLiteral("running as root and there is no postgres user to run PostgreSQL");
        const passwd *pw = getpwnam("postgres");
        if (::chown(QFile::encodeName(dir_.path()).constData(), pw->pw_uid, pw->pw_gid) != 0)
            return QStringLiteral("cannot give the cluster's folder to postgres");
        // The folder above (the system's temp folder) is searchable by postgres.
    }
    const QString data = dir_.path() + QStringLiteral("/data");
    if (run({QString::fromLatin1(pg_bin) + QStringLiteral("initdb"), QStringLiteral("-D"), data,
             QStringLiteral("-U"), QStringLiteral("qlx_admin"), QStringLiteral("--auth=trust"),
             QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")}) != 0)
        return QStringLiteral("initdb failed");
    QFile hba(data + QStringLiteral("/pg_hba.conf"));
    hba.open(QIODevice::WriteOnly | QIODevice::Truncate);
    hba.write("local all all trust\n"
              "host all qlx_admin 127.0.0.1/32 trust\n"
              "host all all 127.0.0.1/32 scram-sha-256\n");
    hba.close();
    QFile conf(data + QStringLiteral("/postgresql.conf"));
    conf.open(QIODevice::Append);
    conf.write(QStringLiteral("listen_addresses = '127.0.0.1'\nunix_socket_directories = '%1'\n"
                              "max_connections = %2\nshared_buffers = 128MB\n")
                   .arg(dir_.path()).arg(max_connections).toUtf8());
    conf.close();
    port_ = free_port();
    if (!restart())
        return QStringLiteral("PostgreSQL did not start");
    if (!admin(QStringLiteral("CREATE DATABASE quality")))
        return QStringLiteral("cannot create the test database");
    return QString();
}

bool PgServer::restart()
{
    const QString data = dir_.path() + QStringLiteral("/data");
    running_ = run({QString::fromLatin1(pg_bin) + QStringLiteral("pg_ctl"), QStringLiteral("-D"), data,
                    QStringLiteral("-l"), dir_.path() + QStringLiteral("/log"), QStringLiteral("-w"),
                    QStringLiteral("-o"), QStringLiteral("-p %1").arg(port_), QStringLiteral("start")})
        == 0;
    return running_;
}

void PgServer::stop(bool crash)
{
    if (!running_)
        return;
    run({QString::fromLatin1(pg_bin) + QStringLiteral("pg_ctl"), QStringLiteral("-D"),
         dir_.path() + QStringLiteral("/data"), QStringLiteral("-w"), QStringLiteral("-m"),
         crash ? QStringLiteral("immediate") : QStringLiteral("fast"), QStringLiteral("stop")});
    running_ = false;
}

std::vector<QStringList> PgServer::query(const QString &sql, QString *error)
{
    std::vector<QStringList> rows;
    const QByteArray info = QStringLiteral("host=127.0.0.1 port=%1 user=qlx_admin dbname=%2 sslmode=disable")
                                .arg(port_).arg(sql.startsWith(QLatin1String("CREATE DATABASE")) ? QStringLiteral("postgres") : QStringLiteral("quality"))
                                .toUtf8();
    PGconn *c = PQconnectdb(info.constData());
    if (PQstatus(c) != CONNECTION_OK) {
        if (error)
            *error = QString::fromUtf8(PQerrorMessage(c));
        PQfinish(c);
        return rows;
    }
    PQsetNoticeProcessor(c, [](void *, const char *) {}, nullptr);
    PGresult *r = PQexec(c, sql.toUtf8().constData());
    const auto st = PQresultStatus(r);
    if (st == PGRES_TUPLES_OK) {
        for (int i = 0; i < PQntuples(r); ++i) {
            QStringList row;
            for (int j = 0; j < PQnfields(r); ++j)
                row << QString::fromUtf8(PQgetvalue(r, i, j));
            rows.push_back(row);
        }
    }
    if (error)
        *error = st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK ? QString() : QString::fromUtf8(PQresultErrorMessage(r));
    PQclear(r);
    PQfinish(c);
    return rows;
}

bool PgServer::admin(const QString &sql, QString *error)
{
    QString e;
    query(sql, &e);
    if (!e.isEmpty())
        qWarning("admin SQL failed: %s", qPrintable(e));
    if (error)
        *error = e;
    return e.isEmpty();
}

bool PgServer::install_schema(QString *error)
{
    QFile f(QStringLiteral(QUELLIX_PLANT_SQL));
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read plant.sql");
        return false;
    }
    return admin(QString::fromUtf8(f.readAll()), error);
}

plant::DatabaseSettings PgServer::settings_for(const QString &role, const QString &password_file) const
{
    plant::DatabaseSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port_;
    s.database = QStringLiteral("quality");
    s.user = role;
    s.sslmode = QStringLiteral("disable"); // loopback in a test: no certificate to verify
    s.password_file = password_file;
    return s;
}

plant::DatabaseSettings PgServer::register_station(const QString &station_id, const QString &role)
{
    const QString secret = random_secret();
    admin(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE qlx_station").arg(role, secret));
    admin(QStringLiteral("INSERT INTO plant.stations (station_id, role_name, station_name) VALUES ('%1', '%2', '%2')")
              .arg(station_id, role));
    static QTemporaryDir secrets;
    return settings_for(role, write_secret(secrets.path(), role + QStringLiteral(".password"), secret));
}

std::vector<plant::DatabaseSettings> PgServer::register_stations(const QStringList &station_ids, const QString &role_prefix)
{
    static QTemporaryDir secrets;
    std::vector<plant::DatabaseSettings> out;
    QString sql;
    for (int i = 0; i < station_ids.size(); ++i) {
        const QString role = role_prefix + QString::number(i), secret = random_secret();
        sql += QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE qlx_station;"
                              "INSERT INTO plant.stations (station_id, role_name, station_name) VALUES ('%3', '%1', '%1');")
                   .arg(role, secret, station_ids[i]);
        out.push_back(settings_for(role, write_secret(secrets.path(), role + QStringLiteral(".password"), secret)));
    }
    admin(sql);
    return out;
}

// --- Mosquitto ---------------------------------------------------------------------------

MqttBroker::~MqttBroker() { stop(); }

QString MqttBroker::start(const QString &extra_config)
{
    if (!QFile::exists(QStringLiteral("/usr/sbin/mosquitto")))
        return QStringLiteral("the Mosquitto broker (mosquitto) is not installed");
    port_ = free_port();
    const passwd *me = getpwuid(::geteuid());
    QFile conf(dir_.path() + QStringLiteral("/mosquitto.conf"));
    conf.open(QIODevice::WriteOnly);
    conf.write(QStringLiteral("listener %1 127.0.0.1\npersistence true\npersistence_location %2/\n"
                              "user %3\nmax_queued_messages 0\nmax_inflight_messages 0\n%4\n")
                   .arg(port_).arg(dir_.path(), QString::fromLocal8Bit(me ? me->pw_name : "root"),
                        extra_config.isEmpty() ? QStringLiteral("allow_anonymous true") : extra_config)
                   .toUtf8());
    conf.close();
    return launch() ? QString() : QStringLiteral("mosquitto did not start");
}

bool MqttBroker::launch()
{
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setStandardOutputFile(dir_.path() + QStringLiteral("/log"), QIODevice::Append);
    process_->start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), dir_.path() + QStringLiteral("/mosquitto.conf")});
    if (!process_->waitForStarted(10000))
        return false;
    for (int i = 0; i < 200; ++i) {
        if (tcp_ready(port_))
            return true;
        QThread::msleep(25);
    }
    return false;
}

void MqttBroker::kill()
{
    if (!process_)
        return;
    process_->kill();
    process_->waitForFinished(10000);
    process_.reset();
}

bool MqttBroker::restart() { return launch(); }

void MqttBroker::stop()
{
    if (!process_)
        return;
    process_->terminate();
    if (!process_->waitForFinished(10000))
        process_->kill();
    process_->waitForFinished(5000);
    process_.reset();
}

// --- Fault proxy -------------------------------------------------------------------------

FaultProxy::FaultProxy(int target_port) : target_(target_port)
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

FaultProxy::~FaultProxy()
{
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
}

void FaultProxy::cut()
{
    mode_ = Cut;
    reset_ = true;
}

void FaultProxy::run()
{
    std::map<int, int> peer; // each side's fd to the other side's
    auto drop = [&](int fd) {
        const auto it = peer.find(fd);
        if (it == peer.end())
            return;
        const int other = it->second;
        // SO_LINGER 0: the close is a reset, as when a link or a middlebox goes away.
        const linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::setsockopt(other, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
        ::close(other);
        peer.erase(fd);
        peer.erase(other);
    };
    while (!stop_) {
        if (reset_.exchange(false)) {
            while (!peer.empty())
                drop(peer.begin()->first);
        }
        std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
        if (mode_ == Pass)
            for (const auto &p : peer)
                fds.push_back({p.first, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                if (mode_ == Cut) {
                    const linger l{1, 0};
                    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                    ::close(client);
                } else {
                    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_port = htons(uint16_t(target_));
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    if (::connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
                        peer[client] = server;
                        peer[server] = client;
                    } else {
                        ::close(server);
                        ::close(client);
                    }
                }
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents || !peer.count(fds[i].fd))
                continue;
            char buf[65536];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                drop(fds[i].fd);
                continue;
            }
            const int to = peer[fds[i].fd];
            ssize_t off = 0;
            while (off < n) {
                const ssize_t w = ::write(to, buf + off, size_t(n - off));
                if (w <= 0)
                    break;
                off += w;
            }
        }
    }
    while (!peer.empty())
        drop(peer.begin()->first);
}

// --- Journal -----------------------------------------------------------------------------

TestJournal::TestJournal(const QString &path, bool durable) : path_(path)
{
    sqlite3_open(QFile::encodeName(path).constData(), &db_);
    QFile schema(QStringLiteral(QUELLIX_JOURNAL_SQL));
    schema.open(QIODevice::ReadOnly);
    sqlite3_exec(db_, durable ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                              : "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, schema.readAll().constData(), nullptr, nullptr, nullptr);
    station_id_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray sql = "INSERT INTO station VALUES ('station_id', '" + station_id_.toUtf8()
        + "'), ('schema_version', '1')";
    sqlite3_exec(db_, sql.constData(), nullptr, nullptr, nullptr);
}

TestJournal::~TestJournal() { sqlite3_close(db_); }

int64_t TestJournal::append(int n, const QString &address, const QString &name)
{
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db_,
        "INSERT INTO readings (seq, reading_id, arrived_utc, utc_offset_s, monotonic_ns, item,"
        " tool_address, tool_name, frame, value, unit, refused, context)"
        " VALUES (?, ?, ?, 3600, ?, 1, ?, ?, x'0102030405', ?, 'mm', NULL, ?)", -1, &st, nullptr);
    const QByteArray a = address.toUtf8(), nm = name.toUtf8();
    for (int i = 0; i < n; ++i) {
        ++seq_;
        const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8();
        const QByteArray at = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
        const QByteArray value = QByteArray::number(double(seq_ % 10000) / 100.0, 'f', 2);
        // Quotes and a backslash in the context: the delivery must carry them unchanged.
        const QByteArray context = "{\"run\":\"r\\\"1\\\\\",\"part\":" + QByteArray::number(qlonglong(seq_)) + "}";
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, seq_);
        sqlite3_bind_text(st, 2, id.constData(), id.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, at.constData(), at.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 4, std::chrono::steady_clock::now().time_since_epoch().count());
        sqlite3_bind_text(st, 5, a.constData(), a.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 6, nm.constData(), nm.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 7, value.constData(), value.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 8, context.constData(), context.size(), SQLITE_TRANSIENT);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return seq_;
}

void TestJournal::append_fate(int64_t seq, const QString &fate, const QString &cell)
{
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO fates (seq, at_utc, fate, workbook, sheet, cell) VALUES (?, ?, ?, '/w.xlsx', 'Sheet1', ?)",
                       -1, &st, nullptr);
    const QByteArray at = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8(),
                     f = fate.toUtf8(), c = cell.toUtf8();
    sqlite3_bind_int64(st, 1, seq);
    sqlite3_bind_text(st, 2, at.constData(), at.size(), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, f.constData(), f.size(), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, c.constData(), c.size(), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
}

// --- MQTT consumer -----------------------------------------------------------------------

MqttConsumer::MqttConsumer(int port, const QString &topic) : topic_(topic.toUtf8())
{
    mosquitto_lib_init();
    const QByteArray id = "consumer-" + QUuid::createUuid().toString(QUuid::Id128).toUtf8();
    mosq_ = mosquitto_new(id.constData(), false, this);
    mosquitto_connect_callback_set(mosq_, [](mosquitto *, void *self, int rc) {
        if (rc == 0)
            static_cast<MqttConsumer *>(self)->connected();
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto *, void *self, const mosquitto_message *m) {
        static_cast<MqttConsumer *>(self)->message(m->topic, static_cast<const char *>(m->payload), m->payloadlen);
    });
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    mosquitto_connect_async(mosq_, "127.0.0.1", port, 60);
    mosquitto_loop_start(mosq_);
}

MqttConsumer::~MqttConsumer()
{
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
}

void MqttConsumer::connected()
{
    // After a broker that lost its sessions the subscription must be made again.
    mosquitto_subscribe(mosq_, nullptr, topic_.constData(), 1);
}

void MqttConsumer::message(const char *topic, const char *payload, int length)
{
    const QByteArray body(payload, length);
    const QByteArray t(topic);
    if (t.endsWith("/status")) {
        std::lock_guard<std::mutex> lock(mutex_);
        retained_[QString::fromUtf8(t)] = body;
        return;
    }
    ++received_;
    // Only what a consumer needs: the id and the sequence.
    const int at = body.indexOf("\"reading_id\":\"");
    const QString id = QString::fromLatin1(body.mid(at + 14, 36));
    const int s = body.indexOf("\"seq\":");
    const int64_t seq = body.mid(s + 6, body.indexOf(',', s) - s - 6).toLongLong();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ids_.insert(id);
    }
    if (on_reading)
        on_reading(t, seq);
}

int MqttConsumer::distinct() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_.size();
}

QSet<QString> MqttConsumer::ids() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
}

QByteArray MqttConsumer::retained(const QString &topic) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return retained_.value(topic);
}

} // namespace planttest
