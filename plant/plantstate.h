#pragma once
#include <QString>
#include <cstdint>

struct sqlite3;

namespace plant {

// The delivery's own file beside the journal (plant.sqlite): each consumer's cursor and,
// for each database commit, the last reading it held and when the station learnt of it.
// Kept apart from the journal so the station's writer never waits on the delivery. Losing
// it loses nothing: the database's high-water mark is the truth, and the cursors catch up
// from it (duplicates are absorbed by the reading's key).
class PlantState final {
public:
    PlantState() = default;
    ~PlantState();
    PlantState(const PlantState &) = delete;
    PlantState &operator=(const PlantState &) = delete;

    bool open(const QString &path, QString *error);
    int64_t position(const char *cursor);
    // Advances cursors (never backwards for the database's) and, with commit_utc set,
    // records the commit of the readings up to seq, all in one transaction.
    bool advance(const char *cursor, int64_t value, const char *second_cursor = nullptr,
                 int64_t second_value = 0, const QString &commit_utc = QString());
    bool rewind(const char *cursor, int64_t value);
    // When the station learnt that reading seq reached the plant's database; empty: not yet.
    QString commit_time(int64_t seq);

    static constexpr const char *db_seq = "db_seq";
    static constexpr const char *db_fate = "db_fate";
    static constexpr const char *feed_seq = "feed_seq";

private:
    bool exec(const char *sql);
    sqlite3 *db_ = nullptr;
};

} // namespace plant
