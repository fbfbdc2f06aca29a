#include "journal/journal.h"

#include "base/logging.h"
#include "journal_schema.h"

#include <QHash>
#include <QUuid>

#include <sqlite3.h>

namespace {

void bind_text(sqlite3_stmt *s, int i, const QString &text, bool null_when_empty = false)
{
    if (null_when_empty && text.isEmpty()) {
        sqlite3_bind_null(s, i);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(s, i, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}

QString column_text(sqlite3_stmt *s, int i)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, i));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(s, i)) : QString();
}

// Finalizes a statement made for one query.
struct Statement {
    sqlite3_stmt *s = nullptr;
    ~Statement() { sqlite3_finalize(s); }
};

JournalReading reading_of(sqlite3_stmt *s)
{
    // seq, reading_id, arrived_utc, utc_offset_s, monotonic_ns, item, tool_address,
    // tool_name, frame, value, unit, refused, context
    JournalReading r;
    r.seq = sqlite3_column_int64(s, 0);
    r.reading_id = column_text(s, 1);
    r.arrived = Journal::from_utc_text(column_text(s, 2), sqlite3_column_int(s, 3));
    r.monotonic_ns = sqlite3_column_int64(s, 4);
    r.item = sqlite3_column_int(s, 5);
    r.tool_address = column_text(s, 6);
    r.tool_name = column_text(s, 7);
    r.frame = QByteArray(static_cast<const char *>(sqlite3_column_blob(s, 8)), sqlite3_column_bytes(s, 8));
    r.value = column_text(s, 9);
    r.unit = column_text(s, 10);
    r.refused = column_text(s, 11);
    r.context = column_text(s, 12);
    return r;
}

const char reading_columns[] = "seq, reading_id, arrived_utc, utc_offset_s, monotonic_ns, item, tool_address, "
                               "tool_name, frame, value, unit, refused, context";
const char fate_columns[] = "id, seq, at_utc, fate, workbook, sheet, cell, reason";

JournalFate fate_of(sqlite3_stmt *s, int first = 0)
{
    JournalFate f;
    f.id = sqlite3_column_int64(s, first);
    f.seq = sqlite3_column_int64(s, first + 1);
    f.at = Journal::from_utc_text(column_text(s, first + 2), 0);
    f.fate = column_text(s, first + 3);
    f.workbook = column_text(s, first + 4);
    f.sheet = column_text(s, first + 5);
    f.cell = column_text(s, first + 6);
    f.reason = column_text(s, first + 7);
    return f;
}

const char event_columns[] = "id, at_utc, kind, item, workbook, sheet, cell, context";

JournalEvent event_of(sqlite3_stmt *s)
{
    JournalEvent e;
    e.id = sqlite3_column_int64(s, 0);
    e.at = Journal::from_utc_text(column_text(s, 1), 0);
    e.kind = column_text(s, 2);
    e.item = sqlite3_column_int(s, 3);
    e.workbook = column_text(s, 4);
    e.sheet = column_text(s, 5);
    e.cell = column_text(s, 6);
    e.context = column_text(s, 7);
    return e;
}

} // namespace

Journal::~Journal()
{
    if (db && uncommitted())
        commit();
    close();
}

void Journal::close()
{
    sqlite3_finalize(insert_reading);
    sqlite3_finalize(insert_fate);
    sqlite3_finalize(insert_event);
    sqlite3_finalize(select_reading);
    insert_reading = insert_fate = insert_event = select_reading = nullptr;
    if (db)
        sqlite3_close(db);
    db = nullptr;
}

void Journal::fail(const QString &what)
{
    failure = db ? QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))) : what;
    qCWarning(lcRun).noquote() << "journal" << file << failure;
}

bool Journal::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    failure = QString::fromUtf8(message ? message : "unknown error");
    sqlite3_free(message);
    qCWarning(lcRun).noquote() << "journal" << file << failure;
    return false;
}

bool Journal::prepare(sqlite3_stmt **stmt, const char *sql) const
{
    return sqlite3_prepare_v2(db, sql, -1, stmt, nullptr) == SQLITE_OK;
}

bool Journal::open(const QString &path)
{
    close();
    file = path;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        fail(QStringLiteral("cannot be opened"));
        close();
        return false;
    }
    // Another connection (the plant delivery) may hold the file a moment.
    sqlite3_busy_timeout(db, 2000);
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") || !exec(journal_schema)) {
        close();
        return false;
    }
    exec("INSERT OR IGNORE INTO station (key, value) VALUES ('schema_version', '1')");
    {
        Statement s;
        if (prepare(&s.s, "INSERT OR IGNORE INTO station (key, value) VALUES ('station_id', ?1)")) {
            bind_text(s.s, 1, QUuid::createUuid().toString(QUuid::WithoutBraces));
            sqlite3_step(s.s);
        }
    }
    {
        Statement s;
        if (prepare(&s.s, "SELECT value FROM station WHERE key = 'station_id'") && sqlite3_step(s.s) == SQLITE_ROW)
            station = column_text(s.s, 0);
    }
    {
        Statement s;
        if (!prepare(&s.s, "SELECT (SELECT ifnull(max(seq), 0) FROM readings), (SELECT ifnull(max(id), 0) FROM fates), "
                              "(SELECT ifnull(max(id), 0) FROM events)")
            || sqlite3_step(s.s) != SQLITE_ROW) {
            fail(QStringLiteral("cannot be read"));
            close();
            return false;
        }
        // Rows appended before the file was open keep their numbers only if they still
        // follow the file's; else they are numbered again (nothing refers to them yet on disk).
        const qint64 on_disk_seq = sqlite3_column_int64(s.s, 0);
        const qint64 on_disk_fate = sqlite3_column_int64(s.s, 1);
        qint64 seq = on_disk_seq;
        QHash<qint64, qint64> renumbered;
        for (JournalReading &r : new_readings) {
            renumbered.insert(r.seq, ++seq);
            r.seq = seq;
        }
        for (JournalFate &f : new_fates)
            f.seq = renumbered.value(f.seq, f.seq);
        next_seq = seq + 1;
        qint64 id = on_disk_fate;
        for (JournalFate &f : new_fates)
            f.id = ++id;
        next_fate = id + 1;
        qint64 event = sqlite3_column_int64(s.s, 2);
        for (JournalEvent &e : new_events)
            e.id = ++event;
        next_event = event + 1;
    }
    if (!prepare(&insert_reading,
                 "INSERT INTO readings (seq, reading_id, arrived_utc, utc_offset_s, monotonic_ns, item, "
                 "tool_address, tool_name, frame, value, unit, refused, context) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)")
        || !prepare(&insert_fate, "INSERT INTO fates (id, seq, at_utc, fate, workbook, sheet, cell, reason) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        || !prepare(&insert_event, "INSERT INTO events (id, at_utc, kind, item, workbook, sheet, cell, context) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")) {
        fail(QStringLiteral("cannot be prepared"));
        close();
        return false;
    }
    failure.clear();
    return true;
}

QString Journal::utc_text(const QDateTime &time)
{
    const QDateTime utc = time.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", d.year(), d.month(), d.day(), t.hour(),
                             t.minute(), t.second(), t.msec());
}

QDateTime Journal::from_utc_text(const QString &text, int offset_s)
{
    QDateTime utc = QDateTime::fromString(text, Qt::ISODateWithMs);
    utc.setTimeSpec(Qt::UTC);
    return utc.toOffsetFromUtc(offset_s);
}

void Journal::append(JournalReading &reading)
{
    reading.seq = next_seq++;
    if (reading.reading_id.isEmpty())
        reading.reading_id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    new_readings.push_back(reading);
}

void Journal::append(JournalFate &fate)
{
    fate.id = next_fate++;
    if (!fate.at.isValid())
        fate.at = QDateTime::currentDateTimeUtc();
    new_fates.push_back(fate);
}

void Journal::append(JournalEvent &event)
{
    event.id = next_event++;
    if (!event.at.isValid())
        event.at = QDateTime::currentDateTimeUtc();
    new_events.push_back(event);
}

bool Journal::store_pending()
{
    for (const JournalReading &r : new_readings) {
        sqlite3_stmt *s = insert_reading;
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, r.seq);
        bind_text(s, 2, r.reading_id);
        bind_text(s, 3, utc_text(r.arrived));
        sqlite3_bind_int(s, 4, r.arrived.offsetFromUtc());
        sqlite3_bind_int64(s, 5, r.monotonic_ns);
        sqlite3_bind_int(s, 6, r.item);
        bind_text(s, 7, r.tool_address);
        bind_text(s, 8, r.tool_name);
        sqlite3_bind_blob(s, 9, r.frame.constData(), r.frame.size(), SQLITE_TRANSIENT);
        bind_text(s, 10, r.value, !r.refused.isEmpty());
        bind_text(s, 11, r.unit, !r.refused.isEmpty());
        bind_text(s, 12, r.refused, true);
        bind_text(s, 13, r.context, true);
        if (sqlite3_step(s) != SQLITE_DONE)
            return false;
    }
    for (const JournalFate &f : new_fates) {
        sqlite3_stmt *s = insert_fate;
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, f.id);
        sqlite3_bind_int64(s, 2, f.seq);
        bind_text(s, 3, utc_text(f.at));
        bind_text(s, 4, f.fate);
        bind_text(s, 5, f.workbook, true);
        bind_text(s, 6, f.sheet, true);
        bind_text(s, 7, f.cell, true);
        bind_text(s, 8, f.reason, true);
        if (sqlite3_step(s) != SQLITE_DONE)
            return false;
    }
    for (const JournalEvent &e : new_events) {
        sqlite3_stmt *s = insert_event;
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, e.id);
        bind_text(s, 2, utc_text(e.at));
        bind_text(s, 3, e.kind);
        sqlite3_bind_int(s, 4, e.item);
        bind_text(s, 5, e.workbook, true);
        bind_text(s, 6, e.sheet, true);
        bind_text(s, 7, e.cell, true);
        bind_text(s, 8, e.context, true);
        if (sqlite3_step(s) != SQLITE_DONE)
            return false;
    }
    return true;
}

bool Journal::commit()
{
    just_committed.clear();
    if (!uncommitted())
        return true;
    if (!db && (file.isEmpty() || !open(file))) // a folder made writable again is used again
        return false;
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    if (!store_pending()) {
        fail(QStringLiteral("not written"));
        sqlite3_reset(insert_reading);
        sqlite3_reset(insert_fate);
        sqlite3_reset(insert_event);
        exec("ROLLBACK");
        return false;
    }
    sqlite3_reset(insert_reading);
    sqlite3_reset(insert_fate);
    sqlite3_reset(insert_event);
    if (!exec("COMMIT")) {
        exec("ROLLBACK");
        return false;
    }
    failure.clear();
    new_readings.clear();
    new_events.clear();
    just_committed.swap(new_fates);
    return true;
}

bool Journal::reading(qint64 seq, JournalReading *out) const
{
    if (!db)
        return false;
    if (!select_reading
        && !prepare(&select_reading,
                    QByteArray("SELECT ").append(reading_columns).append(" FROM readings WHERE seq = ?1").constData()))
        return false;
    sqlite3_reset(select_reading);
    sqlite3_bind_int64(select_reading, 1, seq);
    const bool found = sqlite3_step(select_reading) == SQLITE_ROW;
    if (found)
        *out = reading_of(select_reading);
    sqlite3_reset(select_reading); // no read transaction left open
    return found;
}

QList<JournalReading> Journal::readings_after(qint64 seq, int limit) const
{
    QList<JournalReading> out;
    Statement s;
    if (!db
        || !prepare(&s.s, QByteArray("SELECT ").append(reading_columns)
                              .append(" FROM readings WHERE seq > ?1 ORDER BY seq LIMIT ?2").constData()))
        return out;
    sqlite3_bind_int64(s.s, 1, seq);
    sqlite3_bind_int(s.s, 2, limit);
    while (sqlite3_step(s.s) == SQLITE_ROW)
        out << reading_of(s.s);
    return out;
}

QList<JournalFate> Journal::fates_after(qint64 id, int limit) const
{
    QList<JournalFate> out;
    Statement s;
    if (!db
        || !prepare(&s.s, QByteArray("SELECT ").append(fate_columns)
                              .append(" FROM fates WHERE id > ?1 ORDER BY id LIMIT ?2").constData()))
        return out;
    sqlite3_bind_int64(s.s, 1, id);
    sqlite3_bind_int(s.s, 2, limit);
    while (sqlite3_step(s.s) == SQLITE_ROW)
        out << fate_of(s.s);
    return out;
}

QList<JournalEvent> Journal::events_after(qint64 id, int limit) const
{
    QList<JournalEvent> out;
    Statement s;
    if (!db
        || !prepare(&s.s, QByteArray("SELECT ").append(event_columns)
                              .append(" FROM events WHERE id > ?1 ORDER BY id LIMIT ?2").constData()))
        return out;
    sqlite3_bind_int64(s.s, 1, id);
    sqlite3_bind_int(s.s, 2, limit);
    while (sqlite3_step(s.s) == SQLITE_ROW)
        out << event_of(s.s);
    return out;
}

QList<JournalFate> Journal::fates_of(qint64 seq) const
{
    QList<JournalFate> out;
    Statement s;
    if (!db
        || !prepare(&s.s, QByteArray("SELECT ").append(fate_columns)
                              .append(" FROM fates WHERE seq = ?1 ORDER BY id").constData()))
        return out;
    sqlite3_bind_int64(s.s, 1, seq);
    while (sqlite3_step(s.s) == SQLITE_ROW)
        out << fate_of(s.s);
    return out;
}

QList<Journal::WorkbookFate> Journal::latest_fates(const QString &workbook, qint64 since_seq) const
{
    QList<WorkbookFate> out;
    Statement s;
    if (!db
        || !prepare(&s.s, "SELECT r.seq, r.reading_id, r.value, r.unit, f.id, f.seq, f.at_utc, f.fate, f.workbook, "
                          "f.sheet, f.cell, f.reason FROM fates f JOIN readings r ON r.seq = f.seq "
                          "WHERE f.id IN (SELECT max(id) FROM fates WHERE workbook = ?1 AND seq >= ?2 GROUP BY seq) "
                          "ORDER BY f.id"))
        return out;
    bind_text(s.s, 1, workbook);
    sqlite3_bind_int64(s.s, 2, since_seq);
    while (sqlite3_step(s.s) == SQLITE_ROW) {
        WorkbookFate w;
        w.seq = sqlite3_column_int64(s.s, 0);
        w.reading_id = column_text(s.s, 1);
        w.value = column_text(s.s, 2);
        w.unit = column_text(s.s, 3);
        w.fate = fate_of(s.s, 4);
        out << w;
    }
    return out;
}
