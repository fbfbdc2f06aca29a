#include "plant/plantsettings.h"

#include "base/config.h"

#include <QCoreApplication>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace plant {

namespace {
QString text(const char *key, const QString &fallback)
{
    return read_config(config_path(), QStringLiteral("plant/") + QLatin1String(key), fallback)
        .toString().trimmed();
}
int number(const char *key, int fallback)
{
    bool ok = false;
    const int value = text(key, QString::number(fallback)).toInt(&ok);
    return ok ? value : fallback;
}
void put(const char *key, const QVariant &value)
{
    write_config(config_path(), QStringLiteral("plant/") + QLatin1String(key), value);
}
} // namespace

PlantSettings read_plant_settings()
{
    PlantSettings s;
    DatabaseSettings &d = s.database;
    d.host = text("db_host", QString());
    d.port = number("db_port", d.port);
    d.database = text("db_name", d.database);
    d.user = text("db_user", QString());
    d.sslmode = text("db_sslmode", d.sslmode);
    d.ca_file = text("db_ca_file", QString());
    d.password_file = text("db_password_file", QString());
    BrokerSettings &b = s.broker;
    b.host = text("mqtt_host", QString());
    b.port = number("mqtt_port", b.port);
    b.tls = text("mqtt_tls", QStringLiteral("false")) == QLatin1String("true");
    b.ca_file = text("mqtt_ca_file", QString());
    b.user = text("mqtt_user", QString());
    b.password_file = text("mqtt_password_file", QString());
    b.topic_prefix = text("mqtt_topic_prefix", b.topic_prefix);
    s.station_name = text("station_name", QString());
    s.warn_backlog_mb = number("warn_backlog_mb", s.warn_backlog_mb);
    s.warn_backlog_hours = number("warn_backlog_hours", s.warn_backlog_hours);
    return s;
}

void write_plant_settings(const PlantSettings &s)
{
    put("db_host", s.database.host);
    put("db_port", s.database.port);
    put("db_name", s.database.database);
    put("db_user", s.database.user);
    put("db_sslmode", s.database.sslmode);
    put("db_ca_file", s.database.ca_file);
    put("db_password_file", s.database.password_file);
    put("mqtt_host", s.broker.host);
    put("mqtt_port", s.broker.port);
    put("mqtt_tls", s.broker.tls ? QStringLiteral("true") : QStringLiteral("false"));
    put("mqtt_ca_file", s.broker.ca_file);
    put("mqtt_user", s.broker.user);
    put("mqtt_password_file", s.broker.password_file);
    put("mqtt_topic_prefix", s.broker.topic_prefix);
    put("station_name", s.station_name);
    put("warn_backlog_mb", s.warn_backlog_mb);
    put("warn_backlog_hours", s.warn_backlog_hours);
}

bool read_secret_file(const QString &path, QByteArray *secret, QString *error)
{
    secret->clear();
    if (path.isEmpty())
        return true;
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &st) != 0) {
        *error = QCoreApplication::translate("PlantLink", "The password file %1 cannot be read.").arg(path);
        return false;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *error = QCoreApplication::translate(
                     "PlantLink", "The password file %1 may be read by others: it must belong to "
                                  "you and have no rights for group or others (chmod 600).")
                     .arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QCoreApplication::translate("PlantLink", "The password file %1 cannot be read.").arg(path);
        return false;
    }
    QByteArray line = file.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    *secret = line;
    return true;
}

} // namespace plant
