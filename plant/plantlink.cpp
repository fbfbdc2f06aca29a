#include "plant/plantlink.h"

#include "plant/databasedelivery.h"
#include "plant/feed.h"
#include "plant/journalreader.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMetaObject>
#include <mosquitto.h>
#include <mutex>
#include <poll.h>

namespace plant {

PlantLink::PlantLink(QObject *parent) : QObject(parent)
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

PlantLink::~PlantLink() { stop(); }

QString PlantLink::state_path_for(const QString &journal_path)
{
    return QFileInfo(journal_path).absolutePath() + QStringLiteral("/plant.sqlite");
}

void PlantLink::status_from_worker()
{
    if (feed_ && database_)
        feed_->set_database_backlog(database_->status().backlog);
    QMetaObject::invokeMethod(this, &PlantLink::status_changed, Qt::QueuedConnection);
}

void PlantLink::start(const PlantSettings &settings, const QString &journal_path)
{
    stop();
    settings_ = settings;
    journal_path_ = journal_path;
    const QString state = state_path_for(journal_path);
    if (settings.database.enabled()) {
        database_ = std::make_unique<DatabaseDelivery>(settings.database, journal_path, state);
        database_->set_status_listener([this] { status_from_worker(); });
        database_->set_delivered_listener([this](int64_t seq) {
            QMetaObject::invokeMethod(this, [this, seq] { emit delivered(seq); }, Qt::QueuedConnection);
        });
        if (after_commit_)
            database_->set_after_commit(after_commit_);
        database_->start();
    }
    if (settings.broker.enabled()) {
        // A file of its own: two writers of one SQLite file wait on each other's locks.
        feed_ = std::make_unique<Feed>(settings.broker, settings.station_name, journal_path,
                                       QFileInfo(journal_path).absolutePath() + QStringLiteral("/plant-feed.sqlite"));
        feed_->replay_seconds = replay_seconds_;
        feed_->set_tools_linked(tools_linked_);
        feed_->set_status_listener([this] { status_from_worker(); });
        feed_->start();
    }
}

void PlantLink::stop()
{
    // Both threads end before either is destroyed: each reads the other's status.
    if (database_)
        database_->stop();
    if (feed_)
        feed_->stop();
    database_.reset();
    feed_.reset();
}

bool PlantLink::running() const { return database_ || feed_; }

void PlantLink::notify()
{
    if (database_)
        database_->wake();
    if (feed_)
        feed_->wake();
}

void PlantLink::set_tools_linked(int n)
{
    tools_linked_ = n;
    if (feed_)
        feed_->set_tools_linked(n);
}

LinkStatus PlantLink::database_status() const { return database_ ? database_->status() : LinkStatus{}; }
LinkStatus PlantLink::feed_status() const { return feed_ ? feed_->status() : LinkStatus{}; }

bool PlantLink::backlog_warning() const
{
    if (!database_ && !feed_)
        return false;
    if (QFileInfo(journal_path_).size() > qint64(settings_.warn_backlog_mb) * 1024 * 1024)
        return true;
    const int64_t delivered = std::min(database_ ? database_->status().delivered_seq : INT64_MAX,
                                       feed_ ? feed_->status().delivered_seq : INT64_MAX);
    JournalReader journal;
    if (!journal.open(journal_path_, nullptr))
        return false;
    const QString oldest = journal.arrival_after(delivered);
    if (oldest.isEmpty())
        return false;
    const QDateTime at = QDateTime::fromString(oldest, Qt::ISODateWithMs);
    return at.isValid() && at.secsTo(QDateTime::currentDateTimeUtc()) > qint64(settings_.warn_backlog_hours) * 3600;
}

void PlantLink::set_after_commit_for_tests(std::function<void(int64_t)> hook) { after_commit_ = std::move(hook); }
void PlantLink::set_feed_replay_seconds(int seconds) { replay_seconds_ = seconds; }

QString PlantLink::test_database(const DatabaseSettings &settings)
{
    PgConnection pg;
    LinkError kind = LinkError::None;
    QString error;
    if (!pg.connect(settings, std::chrono::seconds(10), [] { return false; }, &kind, &error))
        return describe(kind, error);
    std::vector<std::vector<QByteArray>> rows;
    if (!pg.exec("SELECT count(*) FROM plant.stations", {}, std::chrono::seconds(10), &rows, &kind, &error))
        return describe(kind, error);
    if (rows.empty() || rows[0][0] == "0")
        return describe(LinkError::NotRegistered, QString());
    return QString();
}

QString PlantLink::test_broker(const BrokerSettings &settings)
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    mosquitto *m = mosquitto_new(nullptr, true, nullptr);
    if (!m)
        return describe(LinkError::Other, QStringLiteral("out of memory"));
    QString result;
    if (settings.tls) {
        const QByteArray ca = settings.ca_file.toUtf8();
        if (mosquitto_tls_set(m, ca.isEmpty() ? nullptr : ca.constData(), ca.isEmpty() ? "/etc/ssl/certs" : nullptr,
                              nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS)
            result = describe(LinkError::Tls, settings.ca_file);
    }
    if (result.isEmpty() && !settings.user.isEmpty()) {
        QByteArray password;
        QString error;
        if (!read_secret_file(settings.password_file, &password, &error))
            result = describe(LinkError::Password, error);
        else
            mosquitto_username_pw_set(m, settings.user.toUtf8().constData(),
                                      password.isEmpty() ? nullptr : password.constData());
    }
    int connack = -1;
    mosquitto_user_data_set(m, &connack);
    mosquitto_connect_callback_set(m, [](mosquitto *, void *p, int rc) { *static_cast<int *>(p) = rc; });
    if (result.isEmpty()) {
        const int rc = mosquitto_connect(m, settings.host.toUtf8().constData(), settings.port, 10);
        if (rc != MOSQ_ERR_SUCCESS)
            result = describe(rc == MOSQ_ERR_TLS ? LinkError::Tls : LinkError::Unreachable,
                              QString::fromUtf8(rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc)));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (result.isEmpty() && connack < 0) {
        const int rc = mosquitto_loop(m, 100, 1);
        if (rc != MOSQ_ERR_SUCCESS)
            result = describe(rc == MOSQ_ERR_TLS ? LinkError::Tls : LinkError::Unreachable,
                              QString::fromUtf8(mosquitto_strerror(rc)));
        else if (Clock::now() > deadline)
            result = describe(LinkError::Timeout, QString());
    }
    if (result.isEmpty() && connack > 0)
        result = describe(connack == 4 || connack == 5 ? LinkError::Authentication : LinkError::Refused,
                          QString::fromUtf8(mosquitto_connack_string(connack)));
    mosquitto_disconnect(m);
    mosquitto_destroy(m);
    return result;
}

} // namespace plant
