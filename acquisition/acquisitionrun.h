#pragma once

#include "acquisition/characteristic.h"
#include "acquisition/readingjournal.h"
#include "acquisition/readinglog.h"
#include "link/framedecoder.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>

#include <memory>

class DeviceRows;
struct DeviceRow;
namespace sheet {
class Application;
class Workbook;
enum class Overwrite;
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
//
// It is a sink of the station's journal: it takes readings once they are on disk there,
// and appends what became of each (written, saved, not saved, refused, not recorded); a
// written reading's fate is on disk before any save that carries its cell.
class AcquisitionRun final : public QObject, public ReadingSink
{
    Q_OBJECT
    Q_DISABLE_COPY(AcquisitionRun)

public:
    explicit AcquisitionRun(DeviceRows &rows, QObject *parent = nullptr);
    ~AcquisitionRun() override;

    RunState state() const { return state_; }

    // The spreadsheet engine the next start uses (sheet/engines.h); "xlsx" by default.
    void set_engine(const QString &name);
    QString engine() const { return engine_; }
    // Where the engine's windows go (sheet::Application::set_placement), kept for the next
    // start too.
    void set_placement(const QRect &area);

    // Two checked rows whose paths (from the start cell in the row's direction to the edge
    // of the sheet) meet on one workbook and sheet, and the first cell they share.
    struct Overlap {
        int row_a = -1; // the earlier row
        int row_b = -1;
        QString sheet;
        QString cell;
    };
    // What stands in the way of a start: no row checked, rows (from 0, checked or not)
    // whose workbook is "..." or names no file, or checked rows that would write over each
    // other's readings.
    struct StartCheck {
        bool any_checked = false;
        QList<int> missing;
        QList<Overlap> overlaps;
        bool passed() const { return any_checked && missing.isEmpty() && overlaps.isEmpty(); }
    };
    StartCheck check_start() const;

    // A checked row that cannot take part: its workbook cannot be opened or written, or its
    // sheet is not there (reason in the operator's words).
    struct Unwritable {
        int row = -1;
        QString reason;
    };
    // From Idle, after a passed check: opens every checked row's workbook (once per file),
    // sets each row on its selected sheet at its initial position. The engine may answer
    // the opens later: started() tells when the start is complete (before start() returns
    // with an engine that opens in place). When a checked row cannot take part, nothing
    // starts: start_refused() instead, with every such row in unwritable().
    void start();
    QList<Unwritable> unwritable() const { return unwritable_; }
    void pause();  // Running -> Paused: the operator may work in the spreadsheet
    void resume(); // Paused -> Running, from the current cells
    void stop();   // -> Idle: every workbook closed, the application ended (closed() tells)
    // Closes the workbooks of all rows and ends the application; with release_links also
    // releases every tool's link first (the program is ending). closed() tells when the
    // application has ended and every reading's fate is known.
    void close(bool release_links);
    // Waiting for the engine: the start's opens, or the end of a stop.
    bool opening() const { return opening_ > 0 || issuing_opens_; }
    // Start waits for the operator (a held workbook, filled first cells): nothing is
    // written until answered, and where the next readings go is not known yet.
    bool awaiting_answer() const { return !filled_.isEmpty() || !held_.isEmpty(); }
    bool closing() const { return closing_ != nullptr; }

    // What became of every reading goes to this journal (not owned; none: nowhere).
    void set_journal(ReadingJournal *journal) { journal_ = journal; }

    // Takes reading seq of row r. While Running and the row takes part: steps its cell unless
    // this is its first write (at the edge of the sheet the reading is not written), writes;
    // the workbook is saved from the event loop (reading_written() then tells) and the table
    // stored. Otherwise it is only journaled, as not recorded.
    // `judged` (if given) is how the intake judged it: its verdict and, when the row's
    // settings ask, its time go into the cells beside the reading's.
    void write(int r, const Reading &reading, const QDateTime &arrived = QDateTime(),
               const JudgedReading *judged = nullptr, qint64 journal_seq = 0);
    // Whether a reading of row r now would be written into a cell.
    bool takes(int r) const;
    // What the journal keeps of a reading of row r at its arrival: the run's part and
    // operator, and what the row knew of it (characteristic, verdict, the value as sent).
    QJsonObject reading_context(int r, const JudgedReading *judged) const;

    // ReadingSink: a journaled reading is written; the turn's readings saved (one workbook
    // now, the others from the event loop).
    void take(const JournalReading &reading, const JudgedReading &judged) override;
    void turn_done() override;

    // The cell row r's next reading goes to, while the run holds one for it; empty when
    // none (no run, row not taking part, the edge of the sheet).
    QString next_cell(int r) const;

    // Rows whose first cell already held a value when start() opened them. Until
    // answer_filled() the run writes nothing.
    struct FilledStart {
        int row = -1;
        QString sheet;
        QString cell;
        QString value;
        QString reached; // where the row's last run had got to, if on its path; else empty
    };
    QList<FilledStart> filled_starts() const { return filled_; }
    enum class FilledChoice { ContinueAfter, Overwrite, Cancel };
    void answer_filled(FilledChoice choice);

    // Rows whose workbook another program holds open when start() opened them, with the
    // built-in engine: that program's next save would write its older copy over readings
    // saved now. Until answer_held() the run writes nothing.
    struct HeldStart {
        int row = -1;
        QString path;
    };
    QList<HeldStart> held_starts() const { return held_; }
    // Go on regardless, or stop (Cancel) -- the window stops to start again with another
    // engine too.
    enum class HeldChoice { StartAnyway, Cancel };
    void answer_held(HeldChoice choice);
    // The operator chose sheet i of row r while the run is open: later readings go there.
    void select_sheet(int r, int i);
    // The initial position of row r changed: select its current cell again.
    void show_current_cell(int r);

    // What the readings are taken for, as typed or scanned: the part (or serial number) and
    // who measures it. Each goes with every reading and skip from now on (context()).
    void set_part(const QString &part) { part_ = part.trimmed(); }
    void set_operator(const QString &id) { operator_ = id.trimmed(); }
    QString part() const { return part_; }
    QString operator_id() const { return operator_; }
    // The reading's context for its record: {"part": ..., "operator": ...}, the members set.
    QJsonObject context() const;

    // "Skip": row r's cell moves on one step as a reading would, without writing, so that
    // its next reading lands one cell further. Refused (false, skip_refused() says why)
    // outside a run, for a row taking no readings and at the edge of the sheet.
    bool skip(int r);
    // "Next part": every row taking part that has had no reading nor skip since the current
    // part began is skipped once, so that all rows go on to the next part on the same line;
    // then a new part begins (without a part number until one is set). Returns how many rows
    // were skipped.
    int next_part();

    // The workbooks (paths as opened) read ahead for the next start while Idle.
    QStringList read_ahead_files() const;

    // Tests that need a state without a real run.
    void set_state_for_tests(RunState state) { state_ = state; }

signals:
    void state_changed(RunState state);
    // The start has opened what it could (its reports told); filled_starts() is known now.
    void started();
    // Instead of started(): checked rows cannot be written (unwritable()); the run is Idle.
    void start_refused();
    // close() (and so stop()) is complete.
    void closed();

    // The sheet at the row's selected place is no longer the one its sheet list names.
    void sheet_moved(int row, const QString &sheet);
    // Another program holds the row's workbook open; told once per workbook and run.
    void held_elsewhere(int row, const QString &path);

    // Each reading written into its workbook (file path), sheet and cell, before its save is
    // known; then...
    void reading_saving(int row, const QString &reading, const QString &workbook, const QString &sheet,
                        const QString &cell);
    // ...once it is durably there...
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
    // A reading that is shown but not recorded, and why.
    void reading_not_recorded(int row, const QString &reading, const QString &reason);
    // Row r's tool now sends another unit than earlier in this run; told once per row and run.
    void unit_changed(int row, LengthUnit from, LengthUnit to);
    // Where row r's next reading goes changed.
    void next_cell_changed(int row);
    // A reading of row r was not written over what its cell holds (a formula, or a value
    // this run did not write); told once per row and run. Each such reading is also
    // reported by reading_not_written().
    void cell_kept(int row, const QString &reading, const QString &sheet, const QString &reason);
    // Another program's save (by `by`, when known) erased `count` readings this run had
    // saved in the workbook at path; they were written again (their saves are reported as
    // any other's).
    void readings_rewritten(int row, const QString &path, int count, const QString &by);
    // Row r's cell was left empty by a skip, with the run's context then.
    void skipped(int row, const QString &workbook, const QString &sheet, const QString &cell,
                 const QJsonObject &context);
    // Row r takes part although its gauge is overdue for calibration: the operator said so
    // at Start. Told once per row and run, with the run's context.
    void calibration_overdue_confirmed(int row, const QString &gauge, const QDate &due, const QJsonObject &context);
    void skip_refused(int row, const QString &reason);

private:
    // A reading written into its cell, waiting for the save that stores it.
    struct Pending {
        quint64 seq;
        int row;
        LoggedReading line; // where it went; the log line once its fate is known
        bool told;          // its failure was reported already
    };
    void set_state(RunState state);
    void on_opened(const QString &path, sheet::Workbook *book, const QString &error);
    void start_rows();
    void finish_close(bool release_links);
    void watch(sheet::Workbook *book);
    void save_soon(sheet::Workbook *book);
    void post_save_next();
    void save_next();
    void save_now(sheet::Workbook *book);
    void save_queued(sheet::Workbook *book);
    void save_all_now();
    void on_saved(sheet::Workbook *book, quint64 upto, bool ok, const QString &error);
    void on_refused(sheet::Workbook *book, quint64 seq, const QString &error);
    LoggedReading log_line(int r, const Reading &reading, const QDateTime &arrived) const;
    void journal_fate(const LoggedReading &line, const char *fate, const QString &reason);
    void write_beside(DeviceRow *row, const LoggedReading &line, const JudgedReading &judged);
    void not_recorded(int r, const LoggedReading &line, const QString &reason);
    // for_good: the reading can never be stored there (refused), else a later save may.
    void failed(int r, const LoggedReading &line, const QString &reason, bool for_good = false);
    void succeeded(int r, const LoggedReading &line);
    void go_on_after_filled(const FilledStart &filled);
    // start_rows()' steps of their own: look at what each checked row would write into, and
    // undo the start when a row cannot take part.
    bool check_rows();
    void refuse_start();
    // A reading not written over what its cell holds.
    void kept(int r, const LoggedReading &line, const QString &reason);
    sheet::Overwrite overwrite_of(const DeviceRow *row) const;
    // What this run has had saved, so that readings another program's save erased are found.
    void remember_saved(sheet::Workbook *book, const Pending &p);
    void rewrite_erased(sheet::Workbook *book, const QString &by);
    void check_held_elsewhere(int r);
    void write_part(int r, const QString &sheet, const QString &cell);
    bool sheet_in_place(int r, int i) const;
    // While Idle with the built-in engine: the ticked rows' workbooks open and their selected
    // sheets read in an application of their own, which the next start takes over, so that
    // neither the start nor its first reading waits for a whole sheet.
    void read_ahead();

    DeviceRows &rows;
    RunState state_ = Idle;
    QString engine_;
    QRect placement_;
    std::unique_ptr<sheet::Application> app;
    // The start's opens: workbook or refusal per file, and how many are still unanswered.
    struct Opened {
        sheet::Workbook *book = nullptr;
        QString error;
    };
    QHash<QString, Opened> opened_;
    int opening_ = 0;
    bool issuing_opens_ = false;
    // The application holding the next run's workbooks read ahead, and its books by file.
    std::unique_ptr<sheet::Application> ahead_;
    QHash<QString, sheet::Workbook *> ahead_books_;
    QTimer ahead_timer_; // the set-up's edits come in bursts: read ahead once after them
    // The application of a run that is closing, until it has ended.
    std::unique_ptr<sheet::Application> closing_;
    bool quitting_in_place_ = false;
    bool ended_in_place_ = false;
    QHash<sheet::Workbook *, QList<Pending>> pending; // writes not yet on disk, per workbook
    QList<sheet::Workbook *> held_told;               // reported as held elsewhere
    QHash<sheet::Workbook *, int> held_check;         // written by row r: looked at after its save
    QList<sheet::Workbook *> to_save;                 // written since their last save, oldest first
    bool save_posted = false;                         // save_next() is queued
    QList<FilledStart> filled_;                       // waiting for answer_filled()
    QList<HeldStart> held_;                           // waiting for answer_held()
    QList<Unwritable> unwritable_;                    // why the last start() did not start
    // Per workbook, "sheet!cell" -> the reading this run saved there, as logged.
    struct Saved {
        int row;
        LoggedReading line;
    };
    QHash<sheet::Workbook *, QHash<QString, Saved>> saved_cells;
    ReadingJournal *journal_ = nullptr;
    QString run_id_; // made at each start
    QString part_;
    QString operator_;
};
