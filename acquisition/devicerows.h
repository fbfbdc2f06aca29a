#pragma once

#include "acquisition/devicerow.h"
#include "acquisition/tablestore.h"

#include <QList>
#include <QObject>
#include <QTimer>

// The rows of the device table: one DeviceRow per measuring tool, in table order, and
// their stored form in config.ini ("/MAIN/table"). The window's table shows them and
// hands every edit over here; the run and the intake work on them.
class DeviceRows final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DeviceRows)

public:
    static constexpr int max_rows = max_table_rows;

    explicit DeviceRows(QObject *parent = nullptr);
    ~DeviceRows() override;

    int size() const { return rows_.size(); }
    bool isEmpty() const { return rows_.isEmpty(); }
    DeviceRow *at(int r) const { return rows_.value(r); } // null for no such row
    const QList<DeviceRow *> &list() const { return rows_; }
    int index_of(const DeviceRow *row) const;
    int row_of_worker(const QObject *worker) const; // -1 for no row's worker

    enum class AddResult { Added, TableFull, AlreadyThere };
    // A tool chosen by discovery. The address is compared exactly, letter case included.
    AddResult add(const QString &name, const QString &address);

    // Releases the row's link and discards it; nothing its worker still reports reaches
    // anyone.
    void remove(int r);

    // What the position and direction cells of a row show until the operator changes them.
    struct Shown {
        QString position;
        int direction = 0;
    };
    // Builds the rows from "/MAIN/table" at start-up (none for a stored text that is empty,
    // not JSON or not an array); one Shown per row. At most max_rows come back; ignored_rows (if
    // given) gets how many more the file held.
    QList<Shown> restore(int *ignored_rows = nullptr);
    // Writes "/MAIN/table" unless it already holds exactly this table, so the save after
    // every reading costs no disk write while a hand edit is still overwritten.
    void save() const;
    // The same within a second, once for any number of calls: where each run got to changes
    // with every reading, and rewriting (and syncing) config.ini each time would double the
    // cost of a reading. A crash loses at most that second of it, which the next run's walk
    // over the filled cells makes up for.
    void save_soon();
    QList<StoredRow> stored_form() const;

    // Edits from the table. Those on the selected sheet return its entry, null when the
    // row has no selected sheet.
    void set_name(int r, const QString &name);
    void set_checked(int r, bool checked);
    // What the row measures and how its readings are written (takes effect with the next
    // reading).
    void set_quality(int r, const RowQuality &quality);
    // Column letters ("A") that the run's part number goes into; empty for none.
    void set_part_column(int r, const QString &column);

    // Whether tools bound at the end are bound again at start and the "Select" ticks come
    // back ("/MAIN/rebind_at_start", on by default).
    static bool resume_at_start();
    static void set_resume_at_start(bool on);
    const SheetEntry *select_sheet(int r, int index);
    const SheetEntry *set_direction(int r, int direction);
    // A validated cell address: the run starts there, and the next reading goes there.
    const SheetEntry *set_initial_position(int r, const QString &position);
    // Another workbook chosen: its sheets are unknown until set_sheets().
    void set_workbook(int r, const QString &path);
    // The loader's answer: one fresh entry per sheet at "A1", "down"; the first selected.
    void set_sheets(int r, const QStringList &names);
    // A reload while a run is open: the sheets still there keep their entries (positions,
    // direction, where the run got to) and the selection, by name; new ones start fresh.
    void update_sheets(int r, const QStringList &names);

signals:
    void row_added(int r);
    // A row's record (and its link worker) was made: by add() or restore().
    void row_made(DeviceRow *row);
    void row_removed(int r);
    // What a next run would open changed: a row's tick, workbook or sheets, or the rows.
    void setup_changed();

private:
    DeviceRow *append(const StoredRow &content);

    QList<DeviceRow *> rows_;
    quint64 last_serial_ = 0;
    QTimer save_timer;
};
