#pragma once

#include "acquisition/characteristic.h"
#include "link/blethread.h"
#include "link/framedecoder.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace sheet {
class Workbook;
}

// One sheet of a row's workbook, as far as positions go.
struct SheetEntry {
    QString current_position; // where the next reading of a run goes; never stored
    QString initial_position; // where a run starts; stored as "position"
    QString sheet_name;
    bool first_write = true; // next reading lands without stepping first; never stored
    int direction = 1;       // 0 up, 1 down, 2 left, 3 right
};

// One measuring tool of the device table: what its row shows and stores, its link, and
// what a run has set up for it. Kept by DeviceRows; the window's table mirrors it.
struct DeviceRow {
    quint64 serial = 0; // tells this row from one that later takes its place in the table

    // --- shown and stored (the table's columns)
    QString name;                               // display name, editable
    QString mac;                                // Bluetooth address
    QString excel_path = QStringLiteral("..."); // the workbook; "..." for none
    QList<SheetEntry> sheet_entries;            // one per item of the sheet selector
    int selected_sheet = -1;                    // the sheet selector's current index; -1: none
    QString true_name;                          // advertised name found by discovery
    bool checked = false;                       // the "Select" box: takes part in the next run
    QString loading_path; // a workbook chosen, its sheets being read: the row takes it once they are
    RowQuality quality;                         // characteristic, unit, verdict and time cells, gauge
    QString part_column; // column ("A") the run's part number is written into, on the reading's row; empty: none
    // The tool was bound when last seen (its link may be down meanwhile): bound again at the
    // next start. Set by a reported Connected, cleared by an unbind or a failed bind.
    bool rebind = false;

    // --- the link (binding)
    bool connected = false;
    ConnectState link_state = NotConnected;
    BleThread worker{nullptr};

    // --- during a run (AcquisitionRun); null/empty outside one and for rows not taking part
    sheet::Workbook *workbook = nullptr; // open workbook; its application owns it
    QString current_sheet;               // name of the sheet receiving the readings
    QStringList workbook_sheets;         // every sheet of `workbook` at start, in workbook order
    int current_sheet_index = 0;         // of current_sheet in workbook_sheets and sheet_entries
    bool write_failing = false;          // writes failed since the last success (told once)
    bool unit_seen = false;              // a reading was written in this run, in run_unit
    LengthUnit run_unit = LengthUnit::Millimetre;
    bool unit_change_told = false;       // the operator knows the unit changed in this run
    bool overwrite_values = false;       // the operator chose to write over values on its path
    bool kept_cell_told = false;         // told in this run of a cell it does not write over
    bool kept_cell_shown = false;        // its reading shown is one not written over a cell
    // The unit of the run's first written reading: the row's unit when neither its setting
    // nor its characteristic gives one.
    std::optional<LengthUnit> first_unit;
    // Set at each Start: the gauge's calibration is overdue and the operator kept it out of
    // the run, or let it take part (its readings then carry that in their journal context).
    bool calibration_held_out = false;
    bool calibration_confirmed = false;
    QString part_written;                // "sheet!cell=part" last written for part_column
    int part_steps = 0;                  // readings and skips since the current part began

    SheetEntry *selected_entry()
    {
        return selected_sheet >= 0 && selected_sheet < sheet_entries.size() ? &sheet_entries[selected_sheet]
                                                                            : nullptr;
    }
};
