#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

class DeviceRows;
namespace sheet {
class Application;
class Workbook;
}

enum RunState { Running = 0, Paused = 1, Idle = 2 };
Q_DECLARE_METATYPE(RunState)

// An acquisition run: its state, the spreadsheet application and the workbooks it has
// open, writing and saving each reading at its row's current cell, and what went wrong,
// as signals. The window asks its questions and shows the reports; the run shows nothing.
//
// A reading is written into its cell at once; its workbook is saved from the event loop
// right after, together with every reading that arrived meanwhile. So a tool sending
// faster than durable saves can follow gets one save for all its waiting readings, and the
// window and timers keep running. Each reading is in the first save of its workbook after
// its arrival.
class AcquisitionRun final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AcquisitionRun)

public:
    explicit AcquisitionRun(DeviceRows &rows, QObject *parent = nullptr);
    ~AcquisitionRun() override;

    RunState state() const { return state_; }

    // The spreadsheet engine the next start uses (sheet/engines.h); "xlsx" by default.
    void set_engine(const QString &name) { engine_ = name; }
    QString engine() const { return engine_; }

    // What stands in the way of a start: no row checked, or rows (from 0, checked or not)
    // whose workbook is "..." or names no file.
    struct StartCheck {
        bool any_checked = false;
        QList<int> missing;
        bool passed() const { return any_checked && missing.isEmpty(); }
    };
    StartCheck check_start() const;

    // From Idle, after a passed check: opens every checked row's workbook (once per file),
    // sets each row on its selected sheet at its initial position. Rows that cannot take
    // part are reported and show their readings without writing them.
    void start();
    void pause();  // Running -> Paused: the operator may work in the spreadsheet
    void resume(); // Paused -> Running, from the current cells
    void stop();   // -> Idle: every workbook closed, the application ended
    // Closes the workbooks of all rows and ends the application; with release_links also
    // releases every tool's link first (the program is ending).
    void close(bool release_links);

    // Writes a reading of row r while Running and the row takes part: steps its cell unless
    // this is its first write, writes; the workbook is saved and the table stored from the
    // event loop (reading_written() then tells).
    void write(int r, const QString &text);
    // The operator chose sheet i of row r while the run is open: later readings go there.
    void select_sheet(int r, int i);
    // The initial position of row r changed: select its current cell again.
    void show_current_cell(int r);

    // Tests that need a state without a real run.
    void set_state_for_tests(RunState state) { state_ = state; }

signals:
    void state_changed(RunState state);

    // At start (reason as the engine gives it, may be empty).
    void workbook_not_opened(int row, const QString &path, const QString &reason);
    void no_sheet_selected(int row);
    // The sheet at the row's selected place is no longer the one its sheet list names.
    void sheet_moved(int row, const QString &sheet);
    // Another program holds the row's workbook open; told once per workbook and run.
    void held_elsewhere(int row, const QString &path);

    // Each reading once it is durably in its workbook (file path), sheet and cell...
    void reading_written(int row, const QString &reading, const QString &workbook, const QString &sheet,
                         const QString &cell);
    // ...or when it could not be written or saved (a later save may still store it, and
    // reading_written then follows).
    void reading_not_written(int row, const QString &reading, const QString &reason, const QString &workbook,
                             const QString &sheet, const QString &cell);
    // The first failure after a success (or the start): tell the operator once.
    void writes_failing(int row, const QString &reading, const QString &reason);
    // The row's writes succeed again, or a new run began.
    void writes_recovered(int row);

private:
    // One reading meant for a cell.
    struct Write {
        int row;
        QString reading;
        QString workbook, sheet, cell;
    };
    struct Pending {
        quint64 seq;
        Write write;
        bool told; // its failure was reported already
    };
    void set_state(RunState state);
    void watch(sheet::Workbook *book);
    void save_soon(sheet::Workbook *book);
    void post_save_next();
    void save_next();
    void save_now(sheet::Workbook *book);
    void save_all_now();
    void store_table();
    void on_saved(sheet::Workbook *book, quint64 upto, bool ok, const QString &error);
    void failed(const Write &w, const QString &reason);
    void succeeded(const Write &w);
    void check_held_elsewhere(int r);
    bool sheet_in_place(int r, int i) const;

    DeviceRows &rows;
    RunState state_ = Idle;
    QString engine_;
    std::unique_ptr<sheet::Application> app;
    QHash<sheet::Workbook *, QList<Pending>> pending; // writes not yet on disk, per workbook
    QList<sheet::Workbook *> held_told;               // reported as held elsewhere
    QList<sheet::Workbook *> to_save;                 // written since their last save, oldest first
    bool save_posted = false;                         // save_next() is queued
    bool table_dirty = false;                         // readings written since the table was stored
};
