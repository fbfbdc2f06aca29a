#include "acquisition/acquisitionrun.h"

#include "acquisition/devicerows.h"
#include "app/logging.h"
#include "sheet/cellposition.h"
#include "sheet/engines.h"
#include "sheet/xlsx/cellvalue.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

// Our own reasons, in the catalogue context of the window that shows them.
QString own_reason(const char *text) { return QCoreApplication::translate("QuellixReceiver", text); }

QString file_key(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

AcquisitionRun::AcquisitionRun(DeviceRows &rows, QObject *parent)
    : QObject(parent), rows(rows), engine_(sheet::xlsx_engine())
{
    qRegisterMetaType<RunState>();
}

AcquisitionRun::~AcquisitionRun()
{
    // The application closes (and so saves) what is still open; nobody is told any more,
    // the receivers are ending too.
    blockSignals(true);
    app.reset();
}

void AcquisitionRun::set_state(RunState state)
{
    state_ = state;
    emit state_changed(state);
}

AcquisitionRun::StartCheck AcquisitionRun::check_start() const
{
    StartCheck check;
    for (int r = 0; r < rows.size(); ++r) {
        const DeviceRow *row = rows.at(r);
        check.any_checked = check.any_checked || row->checked;
        if (row->excel_path == QLatin1String("...") || !QFile::exists(row->excel_path))
            check.missing << r;
    }
    return check;
}

void AcquisitionRun::start()
{
    if (state_ != Idle)
        return;
    set_state(Running);

    app = sheet::create_application(engine_);
    const QString no_engine = app ? QString() : QStringLiteral("no spreadsheet engine %1").arg(engine_);
    if (app) {
        app->set_visible(true);
        app->set_interactive(false);
    }
    held_told.clear();
    pending.clear();

    QHash<QString, QString> refused; // file -> reason; the engine shares open workbooks itself
    for (int r = 0; r < rows.size(); ++r) {
        DeviceRow *row = rows.at(r);
        if (row->write_failing) { // a new run, a new streak
            row->write_failing = false;
            emit writes_recovered(r);
        }
        row->workbook = nullptr;
        row->workbook_sheets.clear();
        row->current_sheet.clear();
        if (!row->checked)
            continue;

        const QString key = file_key(row->excel_path);
        if (!refused.contains(key)) {
            row->workbook = app ? app->open(row->excel_path) : nullptr;
            if (!row->workbook)
                refused.insert(key, app ? app->last_error() : no_engine);
        }
        for (SheetEntry &e : row->sheet_entries) {
            e.first_write = true;
            e.current_position = e.initial_position;
        }
        if (!row->workbook) {
            emit workbook_not_opened(r, row->excel_path, refused.value(key));
            continue;
        }
        watch(row->workbook);

        row->workbook_sheets = row->workbook->sheet_names();
        const int s = row->selected_sheet;
        if (s < 0 || s >= row->workbook_sheets.size() || s >= row->sheet_entries.size()) {
            emit no_sheet_selected(r);
            continue;
        }
        if (!sheet_in_place(r, s)) {
            emit sheet_moved(r, row->sheet_entries.at(s).sheet_name);
            continue;
        }
        row->current_sheet_index = s;
        row->current_sheet = row->workbook_sheets.at(s);
        row->workbook->activate(row->current_sheet, row->sheet_entries.at(s).initial_position);
        check_held_elsewhere(r);
    }
}

void AcquisitionRun::pause()
{
    if (state_ != Running)
        return;
    save_all_now(); // before the operator may work in the spreadsheet
    set_state(Paused);
    if (app)
        app->set_interactive(true);
}

void AcquisitionRun::resume()
{
    if (state_ != Paused)
        return;
    if (app)
        app->set_interactive(false);
    set_state(Running);
}

void AcquisitionRun::stop()
{
    if (state_ == Idle)
        return;
    save_all_now(); // every reading is reported before the run ends
    set_state(Idle);
    if (app) {
        app->set_interactive(true);
        close(false);
    }
}

void AcquisitionRun::close(bool release_links)
{
    save_all_now();
    for (DeviceRow *row : rows.list()) {
        if (release_links)
            row->worker.disconnect_device();
        if (row->workbook) {
            row->workbook->close(); // a shared workbook's second close does nothing
            row->workbook = nullptr;
        }
        row->workbook_sheets.clear();
        row->current_sheet.clear();
    }
    held_told.clear();
    if (app) {
        app->quit();
        app.reset();
    }
    pending.clear();
    if (release_links) {
        // The program is ending: give each link the moment it needs to be let go of.
        QList<const BleThread *> workers;
        for (const DeviceRow *row : rows.list())
            workers << &row->worker;
        wait_for_links_released(workers, 900);
    }
}

void AcquisitionRun::watch(sheet::Workbook *book)
{
    if (pending.contains(book))
        return;
    pending.insert(book, {});
    connect(book, &sheet::Workbook::saved, this,
            [this, book](quint64 upto, bool ok, const QString &error) { on_saved(book, upto, ok, error); });
}

void AcquisitionRun::write(int r, const QString &text)
{
    if (state_ != Running)
        return;
    DeviceRow *row = rows.at(r);
    if (!row || row->current_sheet.isEmpty() || !row->workbook)
        return;
    sheet::Workbook *book = row->workbook;
    if (row->current_sheet_index < 0 || row->current_sheet_index >= row->sheet_entries.size()) {
        if (book->has_unsaved_writes())
            save_now(book); // earlier readings are reported first
        failed({r, text, book->path(), row->current_sheet, QString()},
               own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "its sheet is no longer in the sheet list")));
        return;
    }

    SheetEntry &entry = row->sheet_entries[row->current_sheet_index];
    if (!entry.first_write)
        step_position(entry.current_position, entry.direction);

    const Write w{r, text, book->path(), row->current_sheet, entry.current_position};
    book->activate(w.sheet, w.cell);
    const quint64 seq = book->write_cell(w.sheet, w.cell, text);
    QString refused;
    if (!seq) {
        // The grid A1:XFD1048576 is every engine's; a cell outside it gets our own reason.
        const bool on_grid = xlsx::parse_cell_ref(w.cell.toStdString()).has_value();
        refused = on_grid ? book->last_error()
                          : own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "the cell %1 was refused")).arg(w.cell);
    }
    if (seq) {
        pending[book].append({seq, w, false});
        save_soon(book);
    } else if (book->has_unsaved_writes()) {
        // Saved even when the value was refused: the workbook must not keep unsaved changes
        // of earlier readings, and their reports come before this refusal.
        save_now(book);
    }
    entry.first_write = false;
    if (!seq)
        failed(w, refused);

    check_held_elsewhere(r);
    table_dirty = true;
}

void AcquisitionRun::save_soon(sheet::Workbook *book)
{
    if (!to_save.contains(book))
        to_save.append(book);
    post_save_next();
}

void AcquisitionRun::post_save_next()
{
    if (save_posted)
        return;
    save_posted = true;
    // Queued behind the readings that are already waiting: they are written first and
    // share the save, and the event loop runs its timers before it.
    QMetaObject::invokeMethod(this, [this] { save_next(); }, Qt::QueuedConnection);
}

void AcquisitionRun::save_next()
{
    save_posted = false;
    // One workbook per pass, so that eight tools' saves do not add up to one long stall.
    if (!to_save.isEmpty())
        save_now(to_save.first());
    if (!to_save.isEmpty())
        post_save_next();
    else
        store_table();
}

void AcquisitionRun::save_now(sheet::Workbook *book)
{
    // The outcome comes back through saved(), at once for the built-in engine.
    to_save.removeOne(book);
    book->save();
}

void AcquisitionRun::save_all_now()
{
    while (!to_save.isEmpty())
        save_now(to_save.first());
    store_table();
}

void AcquisitionRun::store_table()
{
    if (!table_dirty)
        return;
    table_dirty = false;
    rows.save();
}

void AcquisitionRun::on_saved(sheet::Workbook *book, quint64 upto, bool ok, const QString &error)
{
    auto it = pending.find(book);
    if (it == pending.end())
        return;
    QList<Pending> &writes = *it;
    const QString reason =
        error.isEmpty() ? own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "the workbook could not be saved"))
                        : error;
    // Taken out before the reports: a report's receiver may write again.
    QList<Pending> done;
    for (int i = 0; i < writes.size();) {
        Pending &p = writes[i];
        if (p.seq > upto) {
            ++i;
        } else if (ok) {
            done.append(writes.takeAt(i));
        } else {
            if (!p.told)
                done.append(p);
            p.told = true;
            ++i;
        }
    }
    for (const Pending &p : qAsConst(done)) {
        if (ok)
            succeeded(p.write);
        else
            failed(p.write, reason);
    }
}

void AcquisitionRun::failed(const Write &w, const QString &reason)
{
    qCInfo(lcRun).noquote() << "row" << w.row + 1 << "reading" << w.reading << "not written:" << reason;
    emit reading_not_written(w.row, w.reading, reason, w.workbook, w.sheet, w.cell);
    DeviceRow *row = rows.at(w.row);
    if (!row || row->write_failing)
        return;
    row->write_failing = true;
    emit writes_failing(w.row, w.reading, reason);
}

void AcquisitionRun::succeeded(const Write &w)
{
    emit reading_written(w.row, w.reading, w.workbook, w.sheet, w.cell);
    DeviceRow *row = rows.at(w.row);
    if (!row || !row->write_failing)
        return;
    row->write_failing = false;
    emit writes_recovered(w.row);
}

void AcquisitionRun::check_held_elsewhere(int r)
{
    sheet::Workbook *book = rows.at(r) ? rows.at(r)->workbook : nullptr;
    if (!book || held_told.contains(book) || !book->held_elsewhere())
        return;
    held_told << book;
    emit held_elsewhere(r, book->path());
}

bool AcquisitionRun::sheet_in_place(int r, int i) const
{
    // The sheet list was loaded earlier; if the workbook has changed since, the sheet at
    // this place is another one and readings would land on the wrong sheet.
    const DeviceRow *row = rows.at(r);
    return row && i >= 0 && i < row->workbook_sheets.size() && i < row->sheet_entries.size() &&
           row->workbook_sheets.at(i) == row->sheet_entries.at(i).sheet_name;
}

void AcquisitionRun::select_sheet(int r, int i)
{
    DeviceRow *row = rows.at(r);
    if (!row || !row->workbook || i < 0)
        return;
    row->workbook_sheets = row->workbook->sheet_names();
    if (i >= row->workbook_sheets.size())
        return;
    // As at the start: a sheet that no longer stands at this place takes no readings.
    if (i < row->sheet_entries.size() && !sheet_in_place(r, i)) {
        row->current_sheet.clear();
        emit sheet_moved(r, row->sheet_entries.at(i).sheet_name);
        return;
    }
    row->current_sheet = row->workbook_sheets.at(i);
    row->current_sheet_index = i;
    if (i < row->sheet_entries.size())
        row->workbook->activate(row->current_sheet, row->sheet_entries.at(i).current_position);
}

void AcquisitionRun::show_current_cell(int r)
{
    DeviceRow *row = rows.at(r);
    const int k = row ? row->current_sheet_index : -1;
    if (row && row->workbook && !row->current_sheet.isEmpty() && k >= 0 && k < row->sheet_entries.size())
        row->workbook->activate(row->current_sheet, row->sheet_entries.at(k).current_position);
}
