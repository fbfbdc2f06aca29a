#pragma once
#include "plant/linkstatus.h"
#include "plant/plantsettings.h"

#include <QObject>
#include <functional>
#include <memory>

namespace plant {

class DatabaseDelivery;
class Feed;

// The station's producer for the plant: the journal delivered to the quality database and
// published on the shop-floor broker, each by a thread of its own with its own cursor.
// Nothing here runs on the caller's thread but a wake-up: the station's reading path calls
// notify() after each append and goes on.
class PlantLink final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(PlantLink)
public:
    explicit PlantLink(QObject *parent = nullptr);
    ~PlantLink() override;

    // The journal's path; the delivery keeps its own files beside it (plant.sqlite: the
    // database's cursor and commits; plant-feed.sqlite: the feed's cursor). Links
    // that the settings leave off are not started.
    void start(const PlantSettings &settings, const QString &journal_path);
    void stop();
    bool running() const;
    bool database_running() const { return database_ != nullptr; }
    static QString state_path_for(const QString &journal_path);

    void notify();                 // a reading (or a fate) was appended to the journal
    void set_tools_linked(int n);  // for the station's status message
    LinkStatus database_status() const;
    LinkStatus feed_status() const;
    // Journal past the size or the oldest undelivered reading past the age the operator
    // set: the backlog keeps growing (bounded only by disk) but someone should look.
    bool backlog_warning() const;

    // Tests stop the station here, after the database's commit and before the cursor moves.
    void set_after_commit_for_tests(std::function<void(int64_t)> hook);
    void set_feed_replay_seconds(int seconds);

    // A connection made once to each server, on the calling thread (within timeout);
    // empty when it worked, else what the operator should be told.
    static QString test_database(const DatabaseSettings &settings);
    static QString test_broker(const BrokerSettings &settings);

signals:
    void status_changed();         // from the delivery threads, queued to the link's thread
    void delivered(qint64 up_to_seq);

private:
    void status_from_worker();
    PlantSettings settings_;
    QString journal_path_;
    std::unique_ptr<DatabaseDelivery> database_;
    std::unique_ptr<Feed> feed_;
    std::function<void(int64_t)> after_commit_;
    int replay_seconds_ = 300;
    int tools_linked_ = 0;
};

} // namespace plant
