#pragma once
#include "plant/plantsettings.h"
#include "plant/worker.h"

#include <QString>
#include <cstdint>
#include <functional>

struct pg_conn;

namespace plant {

class JournalReader;
class PlantState;

// A connection to the plant database with every wait bounded: connecting, each statement
// and a silent peer (keepalives, TCP user timeout) end within a deadline, so a dead
// server or a stalled network costs the delivery thread time, never a hang.
class PgConnection final {
public:
    PgConnection() = default;
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // interrupted() is asked while waiting, so a stopping station need not wait out a timeout.
    bool connect(const DatabaseSettings &settings, Clock::duration timeout,
                 const std::function<bool()> &interrupted, LinkError *kind, QString *error);
    void close();
    bool is_open() const { return conn_ != nullptr; }
    // Runs one statement with text parameters; rows receives the result's rows as text.
    bool exec(const char *sql, const std::vector<QByteArray> &params, Clock::duration timeout,
              std::vector<std::vector<QByteArray>> *rows, LinkError *kind, QString *error);

private:
    pg_conn *conn_ = nullptr;
    std::function<bool()> interrupted_;
};

// Delivers the journal to PostgreSQL in sequence order: each batch of readings (and the
// fates that became known) is one statement, so one transaction, that inserts them with
// ON CONFLICT DO NOTHING (the reading id is the key) and raises the station's high-water
// mark; the local cursor moves only after the commit is confirmed. After any doubt (a lost connection, a
// time-out, a crash) the mark in the database says where to go on.
class DatabaseDelivery final : public Worker {
public:
    DatabaseDelivery(DatabaseSettings settings, QString journal_path, QString state_path);
    ~DatabaseDelivery() override;

    // Called after each commit, before the cursor moves (tests stop the station there).
    void set_after_commit(std::function<void(int64_t seq)> hook) { after_commit_ = std::move(hook); }
    // Called after the cursor moved, with the last reading now in the database.
    void set_delivered_listener(std::function<void(int64_t seq)> listener) { delivered_ = std::move(listener); }
    static constexpr int batch_rows = 5000; // a backlog goes in few transactions

protected:
    void run() override;

private:
    bool connect_and_resume(JournalReader &journal, PlantState &state);
    bool deliver_batch(JournalReader &journal, PlantState &state, bool *idle);
    void fail(LinkError kind, const QString &error);

    const DatabaseSettings settings_;
    const QString journal_path_, state_path_;
    QString station_id_;
    PgConnection pg_;
    int64_t seq_ = 0, fate_ = 0;
    std::function<void(int64_t)> after_commit_, delivered_;
};

} // namespace plant
