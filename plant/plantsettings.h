#pragma once
#include <QString>

namespace plant {

// How the station reaches the plant's quality database. Off until a host is set.
struct DatabaseSettings {
    QString host;          // name, address or a unix socket folder (starts with '/')
    int port = 5432;
    QString database = QStringLiteral("quality");
    QString user;
    // libpq's sslmode; verify-full (the server's name checked against its certificate)
    // unless the operator chose otherwise, and for a unix socket TLS does not apply.
    QString sslmode = QStringLiteral("verify-full");
    QString ca_file;       // sslrootcert; libpq's default (~/.postgresql/root.crt) when empty
    QString password_file; // one line, readable by the user alone; empty: no password
    bool enabled() const { return !host.isEmpty(); }
};

// The shop floor's MQTT broker. Off until a host is set.
struct BrokerSettings {
    QString host;
    int port = 1883;
    bool tls = false;
    QString ca_file;
    QString user;
    QString password_file;
    // Topics are <prefix>/<station>/<tool>; the prefix names the plant and the line.
    QString topic_prefix = QStringLiteral("quellix");
    bool enabled() const { return !host.isEmpty(); }
};

struct PlantSettings {
    DatabaseSettings database;
    BrokerSettings broker;
    QString station_name;            // the topic's station part; the station id when empty
    int warn_backlog_mb = 1024;      // the journal's size past which the operator is warned
    int warn_backlog_hours = 24;     // the oldest undelivered reading's age, likewise
};

// Reads the [plant] group of config_path() (the GUI thread only, as all config access).
PlantSettings read_plant_settings();
void write_plant_settings(const PlantSettings &settings);

// The secret in a password file: its first line. The file must belong to this user and be
// readable by nobody else (as ssh and libpq's .pgpass demand), so a password never sits in
// a file others can read; error says why when it cannot be used.
bool read_secret_file(const QString &path, QByteArray *secret, QString *error);

} // namespace plant
