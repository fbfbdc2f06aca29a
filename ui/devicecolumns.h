#pragma once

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
