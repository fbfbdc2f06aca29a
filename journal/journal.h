#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// One frame a bound tool sent, as the journal keeps it (journal/schema.sql, table readings).
struct JournalReading {
    qint64 seq = 0;          // given by append(): 1, 2, 3 ... without gaps
    QString reading_id;      // given by append(): a random UUID
    QDateTime arrived;       // local time with its offset from UTC
    qint64 monotonic_ns = 0; // the steady clock at arrival
    int item = 0;            // the tool's row from 1; 0 for none
    QString tool_address;
    QString tool_name;
    QByteArray frame;
    QString value;           // empty when refused
    QString unit;            // "mm" or "in"; empty when refused
    QString refused;         // empty, "corrupt frame" or "automatic reading not allowed"
    QString context;         // a JSON object (part, operator ...) or empty
};

// A later fate of a reading (table fates).
struct JournalFate {
    qint64 id = 0;  // given by append()
    qint64 seq = 0; // the reading's
    QDateTime at;   // given by append() when not set
    QString fate;   // "written", "saved", "not_saved", "refused", "not_recorded"
    QString workbook;
    QString sheet;
    QString cell;
    QString reason;
};

// Something the station did that is no reading (table events).
struct JournalEvent {
    qint64 id = 0; // given by append()
    QDateTime at;  // given by append() when not set
    QString kind;  // "skipped", "calibration_overdue_confirmed"
    int item = 0;  // the tool's row from 1
    QString workbook;
    QString sheet;
    QString cell;
    QString context; // a JSON object or empty
};

// The station's journal: a SQLite file (WAL, synchronous=FULL), append-only. Appends are
// kept in memory until commit(), which stores all of them in one transaction and returns
// once they are on disk: one sync for all the readings of a turn of the event loop. A
// commit that fails keeps its rows for the next one, so numbers stay without gaps and
// nothing appended is dropped while the program lives. One thread.
class Journal final
{
public:
    Journal() = default;
    ~Journal(); // commits what is left
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Opens (creating it and its tables when new) the journal at path; false and error()
    // when it cannot be. Numbering goes on after what the file holds.
    bool open(const QString &path);
    bool is_open() const { return db != nullptr; }
    QString path() const { return file; }
    QString error() const { return failure; }
    QString station_id() const { return station; }

    // Takes the reading (and the fate) into the next commit; fills in seq, reading_id
    // (and id, at). Works without an open file too: the rows wait for one.
    void append(JournalReading &reading);
    void append(JournalFate &fate);
    void append(JournalEvent &event);
    bool uncommitted() const { return !new_readings.empty() || !new_fates.empty() || !new_events.empty(); }

    // Everything appended so far, durably on disk. On success, committed_fates() holds the
    // fates this commit stored, in order, until the next commit.
    bool commit();
    const std::vector<JournalFate> &committed_fates() const { return just_committed; }

    // Reading back (committed rows only).
    qint64 last_seq() const { return next_seq - 1; }
    bool reading(qint64 seq, JournalReading *out) const;
    QList<JournalReading> readings_after(qint64 seq, int limit = 1000) const;
    QList<JournalFate> fates_after(qint64 id, int limit = 1000) const;
    QList<JournalFate> fates_of(qint64 seq) const;
    QList<JournalEvent> events_after(qint64 id, int limit = 1000) const;

    // The latest fate of each reading from since_seq on that went to workbook (a full path),
    // oldest first: what a run has written, saved or lost there. value is the reading's.
    struct WorkbookFate {
        qint64 seq = 0;
        QString reading_id;
        QString value;
        QString unit;
        JournalFate fate;
    };
    QList<WorkbookFate> latest_fates(const QString &workbook, qint64 since_seq = 0) const;

    // The journal's time stamps: "YYYY-MM-DDTHH:MM:SS.mmmZ".
    static QString utc_text(const QDateTime &time);
    static QDateTime from_utc_text(const QString &text, int offset_s);

private:
    bool exec(const char *sql);
    bool prepare(sqlite3_stmt **stmt, const char *sql) const;
    bool store_pending();
    void fail(const QString &what);
    void close();

    sqlite3 *db = nullptr;
    sqlite3_stmt *insert_reading = nullptr;
    sqlite3_stmt *insert_fate = nullptr;
    sqlite3_stmt *insert_event = nullptr;
    mutable sqlite3_stmt *select_reading = nullptr; // the log's look-up for each line
    QString file;
    QString failure;
    QString station;
    qint64 next_seq = 1;
    qint64 next_fate = 1;
    qint64 next_event = 1;
    std::vector<JournalReading> new_readings;
    std::vector<JournalFate> new_fates;
    std::vector<JournalEvent> new_events;
    std::vector<JournalFate> just_committed;
};
