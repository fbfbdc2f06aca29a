#pragma once

#include "acquisition/characteristic.h"

#include <QList>
#include <QString>

// The device table's stored form in config.ini: a compact JSON array, one object per
// row. No widgets here, so the rules for odd stored values can be tested on their own.

struct StoredSheet {
    QString sheet_name;
    QString position;
    int direction = 0;
    // "current_position": where the entry's last reading was written since its run
    // started, so that a run can go on after it even after a restart or a crash. Written
    // only when there is one; empty when absent.
    QString current_position;
};

struct StoredRow {
    QString true_name;  // "BluetoothTrueName"
    QString name;       // "BluetoothName"
    QString mac;        // "Mac"
    QString excel_path; // "ExcelPath"
    // Every row built by the table has a sheet selector; only then are "CurSheet" and
    // "Sheets" written.
    bool has_sheets = true;
    QString cur_sheet;  // "CurSheet"
    QList<StoredSheet> sheets; // "Sheets"
    RowQuality quality;        // "Quality", written only when it is not the default
    // Picking up where the program stopped; each written only when set.
    bool bound = false;      // "Bound": the tool was bound; it is bound again at start
    bool selected = false;   // "Selected": the "Select" box was ticked
    QString part_column;     // "PartColumn": the run's part number goes into this column
};

// The device table never holds more tools than this.
constexpr int max_table_rows = 8;

// "A" to "XFD" in capitals: a column the part number may go into.
bool is_column_name(const QString &letters);

// Compact JSON, members in name order; an empty table gives "[]".
QString table_to_json(const QList<StoredRow> &rows);

// Empty text, text that is not JSON and a top-level object all give no rows. Missing
// members or members of another type read as empty text, 0 for "direction" (also when
// it is not a whole number) and no sheets for "Sheets". At most max_table_rows rows are
// read, the first ones; ignored_rows (if given) gets how many were left out, so that a
// hand-edited file with thousands of rows neither takes minutes to restore nor goes
// unnoticed.
QList<StoredRow> table_from_json(const QString &text, int *ignored_rows = nullptr);
