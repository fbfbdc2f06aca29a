#pragma once

#include "link/blethread.h"

#include <QList>
#include <QString>
#include <QStringList>

class QPushButton;
namespace sheet {
class Workbook;
}

// One sheet of a row's workbook, as far as positions go.
struct SheetEntry {
    QString current_position; // where the next reading of a run goes; never stored
    QString initial_position; // where a run starts; stored as "position"
    QString sheet_name;
    bool first_write = true;  // next reading lands without stepping first; never stored
    int direction = 1;        // 0 up, 1 down, 2 left, 3 right
};

// The record kept beside each device-table row, at the same index in `rows`.
struct DeviceRow {
    bool connected = false;
    sheet::Workbook *workbook = nullptr; // open workbook during a run; its application owns it
    QString current_sheet;               // name of the sheet receiving the readings; empty: none
    QStringList workbook_sheets;         // every sheet of `workbook` at start, in workbook order
    int current_sheet_index = 0;
    QList<SheetEntry> sheet_entries;     // one per item of the sheet selector
    QString true_name;                   // advertised name found by discovery
    QPushButton *bind_button = nullptr;  // owned by the table
    BleThread worker{nullptr};
    ConnectState link_state = NotConnected;

    // Writing this row's readings failed since the last success (operator already told).
    bool write_failing = false;
};
