#pragma once

#include <QCoreApplication>
#include <QString>

// The device table's columns, in the order the form lays them out.
enum DeviceColumn : int {
    NameColumn = 0,  // display name, editable
    AddressColumn,   // Bluetooth address
    StateColumn,     // "Connected" / "Not connected"
    BindColumn,      // the bind button
    ReadingColumn,   // "Reveive data": the last reading
    WorkbookColumn,  // workbook path, "..." for none
    SheetColumn,     // sheet selector
    PositionColumn,  // initial cell
    DirectionColumn, // direction selector
    SelectColumn,    // check box
    ColumnCount
};

// The direction selector's item texts in the current language; the selector's index (the
// stored value) is the direction.
inline QString direction_name(int direction)
{
    switch (direction) {
    case 0:
        return QCoreApplication::translate("QuellixReceiver", "up");
    case 1:
        return QCoreApplication::translate("QuellixReceiver", "down");
    case 2:
        return QCoreApplication::translate("QuellixReceiver", "left");
    default:
        return QCoreApplication::translate("QuellixReceiver", "right");
    }
}
