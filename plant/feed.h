#pragma once
#include "plant/plantsettings.h"
#include "plant/worker.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <unordered_map>

struct mosquitto;

namespace plant {

class JournalReader;
class PlantState;

// The live feed: each reading published once more at QoS 1 to <prefix>/<station>/<tool>
// as JSON carrying its id and sequence (consumers drop duplicates by id), following the
// journal with a cursor of its own that moves on the broker's acknowledgement. A broker
// acknowledgement is not durability (a killed broker forgets what it queued), so when the
// broker comes back without this station's session the feed sends again what arrived in
// the last replay_seconds. The status topic holds a retained message, with a will that
// says offline when the station vanishes.
class Feed final : public Worker {
public:
    Feed(BrokerSettings settings, QString station_name, QString journal_path, QString state_path);
    ~Feed() override;

    void set_tools_linked(int n) { tools_linked_ = n; wake(); }
    void set_database_backlog(int64_t n) { db_backlog_ = n; }
    int replay_seconds = 300;
    static constexpr int window = 500; // publications in flight at once

    // The status topic of a station, for consumers and tests.
    static QString status_topic(const QString &prefix, const QString &station);
    static QString topic_part(QString text);

    // libmosquitto's callbacks.
    void on_connect(int rc, int flags);
    void on_disconnect(int rc);
    void on_publish(int mid);

protected:
    void run() override;

private:
    bool connect_client(QString *error, LinkError *kind);
    void drop_connection(LinkError kind, const QString &error);
    void publish_readings(JournalReader &journal);
    void publish_status(bool force);
    void settle(PlantState &state, JournalReader &journal, bool now);

    const BrokerSettings settings_;
    const QString station_name_, journal_path_, state_path_;
    QString station_id_, status_topic_;
    QByteArray topic_base_;
    mosquitto *mosq_ = nullptr;
    bool tcp_ = false, online_ = false, session_lost_ = false;
    int connack_rc_ = -1;
    Clock::time_point connect_deadline_{};
    struct InFlight { int64_t seq; bool acked; Clock::time_point sent; };
    std::deque<InFlight> inflight_;
    std::unordered_map<int, int64_t> mid_seq_;
    int64_t cursor_ = 0, published_ = 0, saved_cursor_ = 0;
    std::atomic<int> tools_linked_{0};
    std::atomic<int64_t> db_backlog_{0};
    QByteArray last_status_;
    Clock::time_point last_status_at_{}, saved_at_{};
};

} // namespace plant
