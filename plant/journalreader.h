#pragma once
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace plant {

struct JournalReading {
    int64_t seq = 0;
    QString reading_id;
    QString arrived_utc;
    int utc_offset_s = 0;
    int item = 0;
    QString tool_address;
    QString tool_name;
    std::optional<QString> value, unit, refused, context;
};

struct JournalFate {
    int64_t id = 0;
    int64_t seq = 0;
    QString at_utc;
    QString fate;
    std::optional<QString> workbook, sheet, cell, reason;
};

// A read-only connection to the station's journal (SQLite, WAL): a WAL reader never
// blocks the station's writer, and this one never writes. One per thread.
class JournalReader final {
public:
    JournalReader() = default;
    ~JournalReader();
    JournalReader(const JournalReader &) = delete;
    JournalReader &operator=(const JournalReader &) = delete;

    bool open(const QString &path, QString *error);
    bool is_open() const { return db_ != nullptr; }
    QString station_id(); // empty until the journal writer has made it
    // Readings with seq > after, at most limit, in seq order.
    bool readings_after(int64_t after, int limit, std::vector<JournalReading> *out);
    // Fates with id > after of readings with seq <= up_to_seq, at most limit, in id order.
    bool fates_after(int64_t after, int64_t up_to_seq, int limit, std::vector<JournalFate> *out);
    int64_t last_seq();
    // The arrival time of the first reading after seq, empty when there is none.
    QString arrival_after(int64_t seq);
    // The last reading at or before seq that arrived before utc ('YYYY-MM-DDTHH:MM:SS.mmmZ').
    int64_t last_seq_before(int64_t seq, const QString &utc);
    QString last_error() const;

private:
    sqlite3_stmt *prepare(sqlite3_stmt **slot, const char *sql);
    void close();
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *readings_ = nullptr, *fates_ = nullptr, *last_ = nullptr, *arrival_ = nullptr,
                 *before_ = nullptr;
};

} // namespace plant
