#include "plant/feed.h"

#include "plant/journalreader.h"
#include "plant/plantstate.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <mosquitto.h>
#include <poll.h>

namespace plant {

namespace {
void connect_cb(mosquitto *, void *self, int rc, int flags, const mosquitto_property *)
{
    static_cast<Feed *>(self)->on_connect(rc, flags);
}
void disconnect_cb(mosquitto *, void *self, int rc, const mosquitto_property *)
{
    static_cast<Feed *>(self)->on_disconnect(rc);
}
void publish_cb(mosquitto *, void *self, int mid, int, const mosquitto_property *)
{
    static_cast<Feed *>(self)->on_publish(mid);
}

QByteArray status_json(const QString &station_id, bool online, int tools, int64_t backlog)
{
    QJsonObject o{{QStringLiteral("station_id"), station_id}, {QStringLiteral("online"), online}};
    if (online) {
        o.insert(QStringLiteral("tools_linked"), tools);
        o.insert(QStringLiteral("backlog"), double(backlog));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonValue optional(const std::optional<QString> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}
} // namespace

QString Feed::topic_part(QString text)
{
    // A topic level may not hold the wildcards or the separator.
    for (QChar &c : text)
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#'))
            c = QLatin1Char('_');
    return text.isEmpty() ? QStringLiteral("_") : text;
}

QString Feed::status_topic(const QString &prefix, const QString &station)
{
    return prefix + QLatin1Char('/') + topic_part(station) + QStringLiteral("/status");
}

Feed::Feed(BrokerSettings settings, QString station_name, QString journal_path, QString state_path)
    : settings_(std::move(settings)), station_name_(std::move(station_name)),
      journal_path_(std::move(journal_path)), state_path_(std::move(state_path))
{
}

Feed::~Feed()
{
    stop();
    if (mosq_)
        mosquitto_destroy(mosq_);
}

void Feed::on_connect(int rc, int flags)
{
    connack_rc_ = rc;
    if (rc != 0)
        return;
    online_ = true;
    session_lost_ = (flags & 1) == 0; // session present
}

void Feed::on_disconnect(int)
{
    tcp_ = false;
    online_ = false;
}

void Feed::on_publish(int mid)
{
    const auto it = mid_seq_.find(mid);
    if (it == mid_seq_.end())
        return; // the status message, or one from before a reconnection
    const int64_t seq = it->second;
    mid_seq_.erase(it);
    for (InFlight &f : inflight_)
        if (f.seq == seq) {
            f.acked = true;
            break;
        }
    while (!inflight_.empty() && inflight_.front().acked) {
        cursor_ = inflight_.front().seq;
        inflight_.pop_front();
    }
}

bool Feed::connect_client(QString *error, LinkError *kind)
{
    if (!mosq_) {
        // A persistent session (clean_session false) keyed by the station id, so the broker
        // keeps what was in flight across a short break.
        const QByteArray id = QByteArrayLiteral("qlx-") + station_id_.toUtf8();
        mosq_ = mosquitto_new(id.constData(), false, this);
        if (!mosq_) {
            *error = QStringLiteral("out of memory");
            *kind = LinkError::Other;
            return false;
        }
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_connect_v5_callback_set(mosq_, connect_cb);
        mosquitto_disconnect_v5_callback_set(mosq_, disconnect_cb);
        mosquitto_publish_v5_callback_set(mosq_, publish_cb);
        const QByteArray will = status_json(station_id_, false, 0, 0), topic = status_topic_.toUtf8();
        mosquitto_will_set(mosq_, topic.constData(), will.size(), will.constData(), 1, true);
        if (settings_.tls) {
            const QByteArray ca = settings_.ca_file.toUtf8();
            if (mosquitto_tls_set(mosq_, ca.isEmpty() ? nullptr : ca.constData(),
                                  ca.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr)
                != MOSQ_ERR_SUCCESS) {
                *error = settings_.ca_file;
                *kind = LinkError::Tls;
                mosquitto_destroy(mosq_);
                mosq_ = nullptr;
                return false;
            }
            mosquitto_tls_insecure_set(mosq_, false); // the broker's name is checked
        }
    }
    if (!settings_.user.isEmpty()) {
        QByteArray password;
        if (!read_secret_file(settings_.password_file, &password, error)) {
            *kind = LinkError::Password;
            return false;
        }
        const QByteArray user = settings_.user.toUtf8();
        mosquitto_username_pw_set(mosq_, user.constData(), password.isEmpty() ? nullptr : password.constData());
        password.fill('\0');
    }
    const QByteArray host = settings_.host.toUtf8();
    connack_rc_ = -1;
    const int rc = mosquitto_connect_async(mosq_, host.constData(), settings_.port, 10);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = QString::fromUtf8(rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc));
        *kind = LinkError::Unreachable;
        return false;
    }
    tcp_ = true;
    connect_deadline_ = Clock::now() + std::chrono::seconds(10);
    update([](LinkStatus &s) { s.state = LinkStatus::State::Connecting; });
    return true;
}

void Feed::drop_connection(LinkError kind, const QString &error)
{
    if (mosq_)
        mosquitto_disconnect(mosq_);
    tcp_ = false;
    online_ = false;
    // What was in flight is sent again from the cursor; the broker may have it twice.
    inflight_.clear();
    mid_seq_.clear();
    published_ = cursor_;
    update([&](LinkStatus &s) {
        s.state = LinkStatus::State::Offline;
        s.error = kind;
        s.last_error = error;
    });
}

void Feed::publish_readings(JournalReader &journal)
{
    if (int(inflight_.size()) >= window)
        return;
    std::vector<JournalReading> readings;
    if (!journal.readings_after(published_, window - int(inflight_.size()), &readings))
        return;
    for (const JournalReading &r : readings) {
        QJsonObject o{{QStringLiteral("reading_id"), r.reading_id},
                      {QStringLiteral("station_id"), station_id_},
                      {QStringLiteral("seq"), double(r.seq)},
                      {QStringLiteral("arrived_utc"), r.arrived_utc},
                      {QStringLiteral("utc_offset_s"), r.utc_offset_s},
                      {QStringLiteral("item"), r.item},
                      {QStringLiteral("tool_address"), r.tool_address},
                      {QStringLiteral("tool_name"), r.tool_name},
                      {QStringLiteral("value"), optional(r.value)},
                      {QStringLiteral("unit"), optional(r.unit)},
                      {QStringLiteral("refused"), optional(r.refused)}};
        if (r.context)
            o.insert(QStringLiteral("context"), QJsonDocument::fromJson(r.context->toUtf8()).object());
        const QByteArray payload = QJsonDocument(o).toJson(QJsonDocument::Compact);
        const QByteArray topic = topic_base_ + topic_part(r.tool_address).toUtf8();
        int mid = 0;
        const int rc = mosquitto_publish(mosq_, &mid, topic.constData(), payload.size(), payload.constData(), 1, false);
        if (rc != MOSQ_ERR_SUCCESS) {
            drop_connection(LinkError::Unreachable, QString::fromUtf8(mosquitto_strerror(rc)));
            return;
        }
        inflight_.push_back({r.seq, false, Clock::now()});
        mid_seq_.emplace(mid, r.seq);
        published_ = r.seq;
    }
}

void Feed::publish_status(bool force)
{
    const QByteArray now = status_json(station_id_, true, tools_linked_, db_backlog_);
    const auto t = Clock::now();
    if (!force && (now == last_status_ || t - last_status_at_ < std::chrono::seconds(1)))
        return;
    const QByteArray topic = status_topic_.toUtf8();
    if (mosquitto_publish(mosq_, nullptr, topic.constData(), now.size(), now.constData(), 1, true) == MOSQ_ERR_SUCCESS) {
        last_status_ = now;
        last_status_at_ = t;
    }
}

void Feed::settle(PlantState &state, JournalReader &journal, bool now)
{
    // The feed's cursor costs at most a few duplicates when lost: written a few times a
    // second, not at every acknowledgement.
    if (cursor_ == saved_cursor_ || (!now && Clock::now() - saved_at_ < std::chrono::milliseconds(100)))
        return;
    saved_at_ = Clock::now();
    state.advance(PlantState::feed_seq, cursor_);
    saved_cursor_ = cursor_;
    const int64_t last = journal.last_seq();
    update([&](LinkStatus &s) {
        s.delivered_seq = cursor_;
        s.backlog = last > cursor_ ? last - cursor_ : 0;
        s.last_delivery_utc = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    });
}

void Feed::run()
{
    JournalReader journal;
    PlantState state;
    QString error;
    while (!journal.open(journal_path_, &error) || !state.open(state_path_, &error)) {
        update([&](LinkStatus &s) {
            s.state = LinkStatus::State::Offline;
            s.error = LinkError::Journal;
            s.last_error = error;
        });
        if (stopping())
            return;
        wait(std::chrono::seconds(1));
    }
    cursor_ = saved_cursor_ = published_ = state.position(PlantState::feed_seq);
    auto retry_at = Clock::now();
    auto backoff = std::chrono::milliseconds(200);
    while (!stopping()) {
        if (station_id_.isEmpty()) {
            station_id_ = journal.station_id();
            if (station_id_.isEmpty()) {
                wait(std::chrono::milliseconds(500));
                continue;
            }
            const QString station = station_name_.isEmpty() ? station_id_ : station_name_;
            status_topic_ = status_topic(settings_.topic_prefix, station);
            topic_base_ = (settings_.topic_prefix + QLatin1Char('/') + topic_part(station) + QLatin1Char('/')).toUtf8();
        }
        if (!tcp_) {
            if (Clock::now() < retry_at) {
                wait(retry_at - Clock::now());
                continue;
            }
            LinkError kind = LinkError::None;
            if (!connect_client(&error, &kind)) {
                drop_connection(kind, error);
                retry_at = Clock::now() + backoff;
                backoff = std::min<std::chrono::milliseconds>(backoff * 2, std::chrono::seconds(10));
                continue;
            }
        }
        const int fd = mosquitto_socket(mosq_);
        short events = POLLIN;
        if (mosquitto_want_write(mosq_))
            events |= POLLOUT;
        const bool waiting = !online_ || int(inflight_.size()) >= window || published_ >= journal.last_seq();
        const short revents = wait(waiting ? std::chrono::milliseconds(250) : std::chrono::milliseconds(0), fd, events);
        int rc = MOSQ_ERR_SUCCESS;
        if (revents & (POLLIN | POLLHUP | POLLERR))
            rc = mosquitto_loop_read(mosq_, 1);
        if (rc == MOSQ_ERR_SUCCESS && (revents & POLLOUT || mosquitto_want_write(mosq_)))
            rc = mosquitto_loop_write(mosq_, 1);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_misc(mosq_); // keepalive: a silent broker ends the connection
        if (connack_rc_ > 0) {
            const int refused = connack_rc_;
            drop_connection(refused == 4 || refused == 5 ? LinkError::Authentication : LinkError::Refused,
                            QString::fromUtf8(mosquitto_connack_string(refused)));
            retry_at = Clock::now() + std::chrono::seconds(5);
            continue;
        }
        if (rc != MOSQ_ERR_SUCCESS || !tcp_) {
            const QString why = rc == MOSQ_ERR_ERRNO ? QString::fromUtf8(strerror(errno))
                                                     : QString::fromUtf8(mosquitto_strerror(rc));
            drop_connection(rc == MOSQ_ERR_TLS ? LinkError::Tls : LinkError::Unreachable, why);
            retry_at = Clock::now() + backoff;
            backoff = std::min<std::chrono::milliseconds>(backoff * 2, std::chrono::seconds(10));
            continue;
        }
        if (!online_) {
            if (Clock::now() > connect_deadline_) {
                drop_connection(LinkError::Timeout, QString());
                retry_at = Clock::now() + backoff;
            }
            continue;
        }
        if (connack_rc_ == 0) { // just connected
            connack_rc_ = -2;
            backoff = std::chrono::milliseconds(200);
            if (session_lost_ && cursor_ > 0) {
                // The broker forgot this station: it may have lost what it had acknowledged.
                const QString since = QDateTime::currentDateTimeUtc().addSecs(-replay_seconds).toString(Qt::ISODateWithMs);
                cursor_ = journal.last_seq_before(cursor_, since);
                published_ = cursor_;
                state.rewind(PlantState::feed_seq, cursor_);
                saved_cursor_ = cursor_;
            }
            update([](LinkStatus &s) {
                s.state = LinkStatus::State::Online;
                s.error = LinkError::None;
                s.last_error.clear();
            });
            publish_status(true);
        }
        if (!inflight_.empty() && Clock::now() - inflight_.front().sent > std::chrono::seconds(15)) {
            drop_connection(LinkError::Timeout, QString()); // a broker that takes but never acknowledges
            retry_at = Clock::now() + backoff;
            continue;
        }
        publish_readings(journal);
        publish_status(false);
        settle(state, journal, false);
    }
    if (mosq_ && online_) {
        // A clean goodbye: the retained status says offline (a will is only for a death).
        const QByteArray offline = status_json(station_id_, false, 0, 0), topic = status_topic_.toUtf8();
        mosquitto_publish(mosq_, nullptr, topic.constData(), offline.size(), offline.constData(), 1, true);
        mosquitto_loop_write(mosq_, 1);
        mosquitto_disconnect(mosq_);
        mosquitto_loop_write(mosq_, 1);
    }
    settle(state, journal, true);
}

} // namespace plant
