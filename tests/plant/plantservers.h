#pragma once
// Private servers for the plant tests and benchmarks: a PostgreSQL cluster and a Mosquitto
// broker in a temporary folder on their own loopback ports, a TCP proxy that cuts and stalls
// connections, a station journal written with the journal's schema, and an MQTT consumer
// that drops duplicates by reading id. Nothing touches the machine's own services.
#include "plant/plantsettings.h"

#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct sqlite3;
struct mosquitto;

namespace planttest {

int free_port();
QString random_secret();
// A file holding secret, readable by its owner alone.
QString write_secret(const QString &folder, const QString &name, const QString &secret);

class PgServer final {
public:
    ~PgServer();
    // Empty when started, else why the tests cannot run (packages missing...).
    QString start(int max_connections = 100);
    void stop(bool crash);
    bool restart(); // after stop
    int port() const { return port_; }
    // Runs SQL as the cluster's superuser; error set (and false) when it fails.
    bool admin(const QString &sql, QString *error = nullptr);
    std::vector<QStringList> query(const QString &sql, QString *error = nullptr);
    // plant/plant.sql, as a plant's administrator runs it.
    bool install_schema(QString *error);
    // A login role for the station with a random password in a file, registered for it.
    plant::DatabaseSettings register_station(const QString &station_id, const QString &role);
    // The same for many stations in one round (benchmarks register hundreds).
    std::vector<plant::DatabaseSettings> register_stations(const QStringList &station_ids, const QString &role_prefix);
    plant::DatabaseSettings settings_for(const QString &role, const QString &password_file) const;
    QString folder() const { return dir_.path(); }

private:
    int run(const QStringList &command);
    QTemporaryDir dir_;
    int port_ = 0;
    bool running_ = false;
};

class MqttBroker final {
public:
    ~MqttBroker();
    QString start(const QString &extra_config = QString());
    void kill();   // SIGKILL: what the broker had only in memory is gone
    bool restart();
    void stop();
    int port() const { return port_; }
    QString folder() const { return dir_.path(); }

private:
    bool launch();
    QTemporaryDir dir_;
    int port_ = 0;
    std::unique_ptr<QProcess> process_;
};

// Forwards 127.0.0.1:port() to a target. cut() resets every connection and refuses new
// ones until pass(); stall() keeps connections open but forwards nothing, as a network
// that silently drops packets.
class FaultProxy final {
public:
    explicit FaultProxy(int target_port);
    ~FaultProxy();
    int port() const { return port_; }
    void pass() { mode_ = Pass; }
    void cut();
    void stall() { mode_ = Stall; }

private:
    enum Mode { Pass, Stall, Cut };
    void run();
    int target_, port_ = 0, listen_fd_ = -1;
    std::atomic<int> mode_{Pass};
    std::atomic<bool> reset_{false}, stop_{false};
    std::thread thread_;
};

// A journal as the station writes it (WAL, synchronous=FULL, the schema of journal/).
class TestJournal final {
public:
    // durable: synchronous=FULL as the station writes it; benchmarks of the plant side that
    // run hundreds of journals on one disk may leave the fsync out.
    explicit TestJournal(const QString &path, bool durable = true);
    ~TestJournal();
    QString station_id() const { return station_id_; }
    QString path() const { return path_; }
    // Appends n readings of tool (address, name) in one transaction; returns the last seq.
    int64_t append(int n, const QString &address = QStringLiteral("C0:FF:EE:00:00:01"),
                   const QString &name = QStringLiteral("Quellix M"));
    void append_fate(int64_t seq, const QString &fate, const QString &cell);
    int64_t last_seq() const { return seq_; }

private:
    sqlite3 *db_ = nullptr;
    QString path_, station_id_;
    int64_t seq_ = 0;
};

// Subscribes to topic with a persistent session and keeps what it saw, duplicates dropped
// by reading id; comes back by itself after the broker does.
class MqttConsumer final {
public:
    MqttConsumer(int port, const QString &topic);
    ~MqttConsumer();
    int distinct() const;
    int received() const { return received_; }
    QSet<QString> ids() const;
    QByteArray retained(const QString &topic) const;
    // Called on the consumer's thread with each reading's seq (benchmarks time arrivals).
    std::function<void(const QByteArray &topic, int64_t seq)> on_reading;

    void message(const char *topic, const char *payload, int length);
    void connected();

private:
    mosquitto *mosq_ = nullptr;
    QByteArray topic_;
    mutable std::mutex mutex_;
    QSet<QString> ids_;
    QHash<QString, QByteArray> retained_;
    std::atomic<int> received_{0};
};

} // namespace planttest
