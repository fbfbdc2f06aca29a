#pragma once

#include <QDate>
#include <QList>
#include <QString>

// A run's or a day's readings, read from the station's journal (journal/schema.sql) with what
// the station knew of each (characteristic, verdict, part, operator, gauge), written for a
// quality system: AQDEF (.dfq) or CSV. Only readings meant for a cell are exported; frames
// that gave no reading and readings shown outside a run are not measurements of a part.
namespace qualityexport {

// The journal's file in the records folder.
constexpr const char *journal_file_name = "journal.sqlite";

struct Selection {
    QString run; // the context's "run"; empty: by day
    QDate day;   // the local day of arrival, when no run is given
};

// One exported reading.
struct Row {
    QDateTime local;  // arrival, local time of the station then
    int item = 0;
    QString tool_name;
    QString value;
    QString unit;
    QString characteristic; // its name; the tool's name when it has none
    QString nominal, lower, upper;
    int decimals = -1;
    QString verdict, deviation;
    QString sent_value, sent_unit;
    QString part, operator_id, gauge, run;
    QString workbook, sheet, cell, fate; // its last fate
};

struct Result {
    QList<Row> rows;
    QString error; // empty on success
};

// The selected readings in journal order.
Result read_journal(const QString &journal_path, const Selection &selection);

// AQDEF: K1001/K1002 the part (part_number, part_description; K1001 falls back to the
// first reading's part), one characteristic per row item and characteristic name, then the
// values. Returns the file's text (CRLF lines); no field can start a line of its own.
QByteArray to_dfq(const QList<Row> &rows, const QString &part_number, const QString &part_description);
// UTF-8 with a byte order mark, a header line, fields quoted and safe from formulas.
QByteArray to_csv(const QList<Row> &rows);

// Writes text to path durably (beside it, flushed, renamed over it); the error or empty.
QString write_file(const QString &path, const QByteArray &text);

} // namespace qualityexport
