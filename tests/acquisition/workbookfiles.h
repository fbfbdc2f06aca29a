#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Workbooks for the run tests, made and read back by openpyxl rather than our own
// engine, so a fault in the engine cannot hide itself.

// Writes an .xlsx at path with the given sheets (in order), all empty.
bool make_workbook(const QString &path, const QStringList &sheets);

// Writes an .xlsx at path with one sheet holding cells ("A12" -> "=SUM(A2:A11)" or "3.5").
bool make_workbook_with(const QString &path, const QString &sheet, const QMap<QString, QString> &cells);

// Every non-empty cell of every sheet: sheet -> address -> "<type>:<value>", where type
// is openpyxl's data type ("n" number, "s" string). Empty map when the file is unreadable.
using WorkbookCells = QMap<QString, QMap<QString, QString>>;
WorkbookCells read_workbook(const QString &path);

// The 5-byte frame a tool sends for reading, e.g. "12.34", "-5.6", "0", "999.999".
QByteArray frame_for(const QString &reading);
