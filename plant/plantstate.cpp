#include "plant/plantstate.h"

#include <QFile>
#include <sqlite3.h>

namespace plant {

PlantState::~PlantState()
{
    if (db_)
        sqlite3_close(db_);
}

bool PlantState::exec(const char *sql)
{
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool PlantState::open(const QString &path, QString *error)
{
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
    const QByteArray native = QFile::encodeName(path);
    if (sqlite3_open_v2(native.constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    // The database's mark is the truth, so a cursor lost at a power cut costs a resend,
    // never a reading: no fsync per commit.
    const bool ok = exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=NORMAL")
        && exec("CREATE TABLE IF NOT EXISTS cursors (name TEXT PRIMARY KEY, position INTEGER NOT NULL)")
        && exec("CREATE TABLE IF NOT EXISTS commits (last_seq INTEGER PRIMARY KEY,"
                " committed_utc TEXT NOT NULL)");
    if (!ok) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_close(db_);
        db_ = nullptr;
    }
    return ok;
}

int64_t PlantState::position(const char *cursor)
{
    sqlite3_stmt *st = nullptr;
    int64_t value = 0;
    if (sqlite3_prepare_v2(db_, "SELECT position FROM cursors WHERE name = ?", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, cursor, -1, SQLITE_STATIC);
        if (sqlite3_step(st) == SQLITE_ROW)
            value = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    return value;
}

namespace {
bool put(sqlite3 *db, const char *cursor, int64_t value, bool monotonic)
{
    sqlite3_stmt *st = nullptr;
    const char *sql = monotonic
        ? "INSERT INTO cursors (name, position) VALUES (?1, ?2) ON CONFLICT (name)"
          " DO UPDATE SET position = max(position, excluded.position)"
        : "INSERT INTO cursors (name, position) VALUES (?1, ?2) ON CONFLICT (name)"
          " DO UPDATE SET position = excluded.position";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_text(st, 1, cursor, -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, value);
    const bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
}
} // namespace

bool PlantState::advance(const char *cursor, int64_t value, const char *second_cursor,
                         int64_t second_value, const QString &commit_utc)
{
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    bool ok = put(db_, cursor, value, true)
        && (!second_cursor || put(db_, second_cursor, second_value, true));
    if (ok && !commit_utc.isEmpty()) {
        sqlite3_stmt *st = nullptr;
        ok = sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO commits (last_seq, committed_utc) VALUES (?, ?)",
                                -1, &st, nullptr) == SQLITE_OK;
        if (ok) {
            const QByteArray at = commit_utc.toUtf8();
            sqlite3_bind_int64(st, 1, value);
            sqlite3_bind_text(st, 2, at.constData(), at.size(), SQLITE_TRANSIENT);
            ok = sqlite3_step(st) == SQLITE_DONE;
        }
        sqlite3_finalize(st);
    }
    if (!ok) {
        exec("ROLLBACK");
        return false;
    }
    return exec("COMMIT");
}

bool PlantState::rewind(const char *cursor, int64_t value)
{
    return put(db_, cursor, value, false);
}

QString PlantState::commit_time(int64_t seq)
{
    sqlite3_stmt *st = nullptr;
    QString at;
    if (sqlite3_prepare_v2(db_, "SELECT committed_utc FROM commits WHERE last_seq >= ? ORDER BY last_seq LIMIT 1",
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, seq);
        if (sqlite3_step(st) == SQLITE_ROW)
            at = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    return at;
}

} // namespace plant
