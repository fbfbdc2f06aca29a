#pragma once

#include "link/framedecoder.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QString>

// What became of one reading.
enum class ReadingFate {
    Saved,       // written into its cell and the workbook saved
    NotSaved,    // meant for a cell, but the write or the save failed
    NotRecorded, // not meant for any cell (no run, paused, row not taking part, edge)
};

// One line of the reading log.
struct LoggedReading {
    qint64 seq = 0;     // the reading's in the journal
    QString reading_id;
    QDateTime time;     // arrival; the file of that (local) day receives the line
    int item = 0;       // the row, counted from 1 as in the operator's messages
    QString tool_name;  // display name
    QString address;
    QString value;      // the reading's text, as written into a cell
    LengthUnit unit = LengthUnit::Millimetre;
    QString workbook;   // full path; empty when there is none
    QString sheet;
    QString cell;
    ReadingFate fate = ReadingFate::NotRecorded;
    QString reason;     // why not saved or not recorded
    // What the station knew of the reading (part, operator, characteristic, verdict, gauge,
    // the value as sent); the journal's "context" (keys in journal/schema.sql), not a column
    // of the daily file.
    QJsonObject context;
};

// The operator's log of every reading received, recorded or not: one CSV file a day,
// "readings-YYYY-MM-DD.csv" in the given folder (the day of the reading's arrival), each
// line handed to the system as soon as it is appended. Opens cleanly in a spreadsheet
// (UTF-8 with a byte order mark, quoted fields, no formulas). When a file is started on a
// new day of the system's clock, files older than keep_days before that day and, past
// max_total_bytes, the oldest ones are deleted; never a file of that day or a later one,
// so a clock set wrong (or a reading stamped by it) deletes nothing it should not.
class ReadingLog final
{
    Q_DISABLE_COPY(ReadingLog)

public:
    explicit ReadingLog(const QString &folder, int keep_days = 366,
                        qint64 max_total_bytes = qint64(1) << 30);

    // false when the line could not be written; error() then says why. The next
    // append tries again.
    bool append(const LoggedReading &reading);
    QString error() const { return failure; }

    QString folder() const { return dir; }
    // The system's date, as pruning sees it (tests set another).
    void set_date_source_for_tests(QDate (*today)()) { system_date = today; }
    QString file_for(const QDate &day) const;

    // One CSV field: quoted when it holds a separator, a quote or a line break; text
    // that a spreadsheet would take for a formula gets a leading apostrophe.
    static QString csv_field(const QString &text);
    // The last column: "saved", "not saved: reason" or "not recorded: reason".
    static QString fate_text(ReadingFate fate, const QString &reason);

    // The local time now, as QDateTime::currentDateTime() gives it, without that looking up
    // the system's time zone each time (a file lookup, a fifth of a reading's intake): it is
    // looked up again at most once a second. The window's thread only.
    static QDateTime now();

private:
    bool open_day(const QDate &day);
    void prune(const QDate &today) const;
    QDate pruned_on;
    QDate (*system_date)() = &QDate::currentDate;

    QString dir;
    int keep_days;
    qint64 max_total_bytes;
    QFile file;
    QDate open_date;
    QString failure;
};
