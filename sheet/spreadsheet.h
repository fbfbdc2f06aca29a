#pragma once

#include <QDateTime>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

// The seam between a run and a spreadsheet engine: an application with workbooks, sheets and
// cells. The built-in engine (.xlsx/.xlsm, no window) and a live office engine sit behind it;
// which one a run uses is chosen at run time (sheet/engines.h).
//
// Objects live on the thread that created them. Calls return at once; an engine that stores
// asynchronously reports through Workbook::saved(). Workbooks are owned by their application:
// a workbook object stays valid until its application is destroyed, also after close().
namespace sheet {

// What a write may replace besides an empty cell. A formula is never replaced.
enum class Overwrite { EmptyOnly, Values };

// The reason of a write refused for what its cell holds (`holds`: the value, or the formula
// with its "="), and the test for it.
inline QString kept_cell_reason(const QString &cell, const QString &holds)
{
    return QStringLiteral("the cell %1 already holds %2").arg(cell, holds);
}
inline bool is_kept_cell_reason(const QString &reason)
{
    return reason.startsWith(QLatin1String("the cell ")) && reason.contains(QLatin1String(" already holds "));
}

class Workbook : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Workbook)

public:
    using QObject::QObject;
    ~Workbook() override = default;

    // The file as opened (canonical path).
    virtual QString path() const = 0;

    // Every sheet in workbook order, chart sheets included. Sheets are addressed by name
    // below, so a write never lands on another sheet when the sheets were moved since
    // (by the operator during a pause, or in a file changed elsewhere).
    virtual QStringList sheet_names() const = 0;
    // False for sheets that take no cells (chart sheets, dialog sheets) and unknown names.
    virtual bool is_worksheet(const QString &sheet) const = 0;

    // Stores text into a cell ("B7"): a number text as a number, anything else as text; the
    // cell's format is kept. Returns the write's sequence number (from 1, rising), 0 on failure
    // (no such sheet, a refused address, a closed workbook; last_error() says why).
    // A cell holding a formula is never written, by any of the writes below; one holding a
    // value only with Overwrite::Values. The check is made where the cell is known exactly
    // (an engine storing on its own thread makes it there and refuses through
    // write_refused()); either way the reason is kept_cell_reason(), which
    // is_kept_cell_reason() tells from any other.
    virtual quint64 write_cell(const QString &sheet, const QString &cell, const QString &text,
                               Overwrite overwrite) = 0;
    // Stores a local date and time as a date-time value (the spreadsheet serial: days since
    // 1899-12-30). An engine that can gives a cell without a date format one; this default
    // writes the bare serial and keeps the cell's format. Returns as write_cell().
    virtual quint64 write_datetime(const QString &sheet, const QString &cell, const QDateTime &local,
                                   Overwrite overwrite)
    {
        return write_cell(sheet, cell, QString::number(datetime_serial(local), 'f', 8), overwrite);
    }
    // Stores text as write_cell() does and gives the cell a solid fill of this colour
    // (0xAARRGGBB), its other formatting kept. This default writes the text alone.
    virtual quint64 write_cell_filled(const QString &sheet, const QString &cell, const QString &text, quint32 argb,
                                      Overwrite overwrite)
    {
        Q_UNUSED(argb)
        return write_cell(sheet, cell, text, overwrite);
    }
    // For callers that own every cell they write (tests, benchmarks): values are replaced.
    quint64 write_cell(const QString &sheet, const QString &cell, const QString &text)
    {
        return write_cell(sheet, cell, text, Overwrite::Values);
    }
    quint64 write_datetime(const QString &sheet, const QString &cell, const QDateTime &local)
    {
        return write_datetime(sheet, cell, local, Overwrite::Values);
    }
    quint64 write_cell_filled(const QString &sheet, const QString &cell, const QString &text, quint32 argb)
    {
        return write_cell_filled(sheet, cell, text, argb, Overwrite::Values);
    }
    static double datetime_serial(const QDateTime &local)
    {
        return double(QDate(1899, 12, 30).daysTo(local.date())) +
               double(local.time().msecsSinceStartOfDay()) / 86400000.0;
    }
    // The current text or number of a cell as typed; empty when the cell is empty or unknown.
    virtual QString cell_text(const QString &sheet, const QString &cell) const = 0;
    // Whether the cell holds anything; engines that can tell without the cell's text (a
    // shared-string index, say) answer without reading it.
    virtual bool cell_filled(const QString &sheet, const QString &cell) const
    {
        return !cell_text(sheet, cell).isEmpty();
    }

    // Makes the sheet current and selects the cell (engines with a window show it). False for
    // an unknown sheet or a refused address.
    virtual bool activate(const QString &sheet, const QString &cell) = 0;

    // Asks that every write so far reach the disk durably. The outcome is reported by saved(),
    // synchronously before returning for engines that store in place, later for others.
    virtual void save() = 0;
    // Writes not yet durably on disk.
    virtual bool has_unsaved_writes() const = 0;

    // Another program holds the file open (a lock file of another spreadsheet program).
    virtual bool held_elsewhere() const = 0;

    // Ends the document; later calls fail, a second close() does nothing. Unsaved writes are
    // stored first (reported by saved(), later for engines that store asynchronously, at the
    // latest before their application's ended()); the engine may leave a document it did not
    // open itself (the operator's own) open.
    virtual void close() = 0;
    virtual bool is_closed() const = 0;

    // Why the last call failed; empty after a success.
    virtual QString last_error() const = 0;

signals:
    // Every write with a sequence number up to `upto` is durably on disk (ok), or was not
    // saved for `error` (such writes stay pending and a later save may still store them).
    void saved(quint64 upto, bool ok, const QString &error);
    // The write `seq`, accepted by write_cell(), was refused later (its sheet was removed
    // meanwhile) and can never be stored; told before any saved() that covers it, which
    // then does not speak for it. Engines that refuse at once return 0 instead.
    void write_refused(quint64 seq, const QString &error);
    // Another program replaced the file (its own save) since this workbook last read or wrote
    // it, and the engine has taken that file as the document: cells written and reported
    // saved before may be gone from it. `by` names who saved it when known (the owner in the
    // other program's lock file), else empty. Told once per change, after the engine has
    // replayed its pending writes onto the new file (refusals told by write_refused first).
    void changed_elsewhere(const QString &by);
};

class Application : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Application)

public:
    using QObject::QObject;
    ~Application() override = default;

    // Opens a workbook, or returns the already open one for the same file (another spelling
    // of its path included), so rows naming one file share one document. Null on failure,
    // with last_error() saying why in words an operator can act on. May wait for the engine
    // (an office loading the file): the window thread uses open_async().
    virtual Workbook *open(const QString &path) = 0;
    // Opens as open() does and returns at once; opened() tells the outcome, for every call
    // once. Engines that open in place tell it before returning.
    virtual void open_async(const QString &path)
    {
        Workbook *book = open(path);
        emit opened(path, book, book ? QString() : last_error());
    }

    // Engines with a window show it while visible; interactive false keeps operator input out
    // and, before returning, reads the sheet names again (the operator may have changed them).
    virtual void set_visible(bool visible) = 0;
    virtual bool visible() const = 0;
    virtual void set_interactive(bool interactive) = 0;
    virtual bool interactive() const = 0;
    // Where the engine's windows go, in screen coordinates: the part of the screen the
    // program's window leaves free, so that they stand beside it instead of over it. Null:
    // the engine's own choice. Engines without windows ignore it.
    virtual void set_placement(const QRect &area) { (void)area; }

    // Closes every workbook it opened and ends the engine.
    virtual void quit() = 0;
    // As quit(), returning at once; ended() tells when it is done, after the workbooks'
    // last saved() reports. Engines that end in place tell it before returning.
    virtual void quit_async()
    {
        quit();
        emit ended();
    }

    virtual QString last_error() const = 0;

signals:
    // The answer to open_async(path): the workbook, or null with the reason.
    void opened(const QString &path, sheet::Workbook *workbook, const QString &error);
    void ended();
};

} // namespace sheet
