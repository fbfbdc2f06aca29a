#include "plant/journalreader.h"

#include <QFile>
#include <sqlite3.h>

namespace plant {

namespace {
QString column_text(sqlite3_stmt *st, int col)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(st, col)) : QString();
}
std::optional<QString> column_optional(sqlite3_stmt *st, int col)
{
    if (sqlite3_column_type(st, col) == SQLITE_NULL)
        return std::nullopt;
    return column_text(st, col);
}
} // namespace

JournalReader::~JournalReader() { close(); }

void JournalReader::close()
{
    for (sqlite3_stmt **st : {&readings_, &fates_, &last_, &arrival_, &before_}) {
        sqlite3_finalize(*st);
        *st = nullptr;
    }
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
}

bool JournalReader::open(const QString &path, QString *error)
{
    close();
    const QByteArray native = QFile::encodeName(path);
    if (sqlite3_open_v2(native.constData(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        if (error)
            *error = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
        close();
        return false;
    }
    // The writer holds its lock for a moment only; wait that long rather than fail.
    sqlite3_busy_timeout(db_, 2000);
    return true;
}

QString JournalReader::last_error() const
{
    return db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("journal not open");
}

sqlite3_stmt *JournalReader::prepare(sqlite3_stmt **slot, const char *sql)
{
    if (!*slot && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, slot, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_reset(*slot);
    sqlite3_clear_bindings(*slot);
    return *slot;
}

QString JournalReader::station_id()
{
    sqlite3_stmt *st = nullptr;
    QString id;
    if (sqlite3_prepare_v2(db_, "SELECT value FROM station WHERE key = 'station_id'", -1, &st,
                           nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        id = column_text(st, 0);
    sqlite3_finalize(st);
    return id;
}

bool JournalReader::readings_after(int64_t after, int limit, std::vector<JournalReading> *out)
{
    out->clear();
    sqlite3_stmt *st = prepare(&readings_,
        "SELECT seq, reading_id, arrived_utc, utc_offset_s, item, tool_address, tool_name, value,"
        " unit, refused, context FROM readings WHERE seq > ? ORDER BY seq LIMIT ?");
    if (!st)
        return false;
    sqlite3_bind_int64(st, 1, after);
    sqlite3_bind_int(st, 2, limit);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        JournalReading r;
        r.seq = sqlite3_column_int64(st, 0);
        r.reading_id = column_text(st, 1);
        r.arrived_utc = column_text(st, 2);
        r.utc_offset_s = sqlite3_column_int(st, 3);
        r.item = sqlite3_column_int(st, 4);
        r.tool_address = column_text(st, 5);
        r.tool_name = column_text(st, 6);
        r.value = column_optional(st, 7);
        r.unit = column_optional(st, 8);
        r.refused = column_optional(st, 9);
        r.context = column_optional(st, 10);
        out->push_back(std::move(r));
    }
    sqlite3_reset(st); // ends the read transaction, so the writer's checkpoints go on
    return rc == SQLITE_DONE;
}

bool JournalReader::fates_after(int64_t after, int64_t up_to_seq, int limit, std::vector<JournalFate> *out)
{
    out->clear();
    sqlite3_stmt *st = prepare(&fates_,
        "SELECT id, seq, at_utc, fate, workbook, sheet, cell, reason FROM fates"
        " WHERE id > ? AND seq <= ? ORDER BY id LIMIT ?");
    if (!st)
        return false;
    sqlite3_bind_int64(st, 1, after);
    sqlite3_bind_int64(st, 2, up_to_seq);
    sqlite3_bind_int(st, 3, limit);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        JournalFate f;
        f.id = sqlite3_column_int64(st, 0);
        f.seq = sqlite3_column_int64(st, 1);
        f.at_utc = column_text(st, 2);
        f.fate = column_text(st, 3);
        f.workbook = column_optional(st, 4);
        f.sheet = column_optional(st, 5);
        f.cell = column_optional(st, 6);
        f.reason = column_optional(st, 7);
        out->push_back(std::move(f));
    }
    sqlite3_reset(st);
    return rc == SQLITE_DONE;
}

int64_t JournalReader::last_seq()
{
    sqlite3_stmt *st = prepare(&last_, "SELECT coalesce(max(seq), 0) FROM readings");
    int64_t seq = -1;
    if (st && sqlite3_step(st) == SQLITE_ROW)
        seq = sqlite3_column_int64(st, 0);
    if (st)
        sqlite3_reset(st);
    return seq;
}

QString JournalReader::arrival_after(int64_t seq)
{
    sqlite3_stmt *st = prepare(&arrival_, "SELECT arrived_utc FROM readings WHERE seq > ? ORDER BY seq LIMIT 1");
    QString at;
    if (!st)
        return at;
    sqlite3_bind_int64(st, 1, seq);
    if (sqlite3_step(st) == SQLITE_ROW)
        at = column_text(st, 0);
    sqlite3_reset(st);
    return at;
}

int64_t JournalReader::last_seq_before(int64_t seq, const QString &utc)
{
    sqlite3_stmt *st = prepare(&before_,
        "SELECT seq FROM readings WHERE seq <= ? AND arrived_utc < ? ORDER BY seq DESC LIMIT 1");
    int64_t found = 0;
    if (!st)
        return found;
    sqlite3_bind_int64(st, 1, seq);
    const QByteArray u = utc.toUtf8();
    sqlite3_bind_text(st, 2, u.constData(), u.size(), SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW)
        found = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    return found;
}

} // namespace plant
