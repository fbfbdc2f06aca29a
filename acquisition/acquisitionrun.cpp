#include "acquisition/acquisitionrun.h"

#include "acquisition/devicerows.h"
#include "base/logging.h"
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
    qRegisterMetaType<LengthUnit>();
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
    held_check.clear();
    pending.clear();
    filled_.clear();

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
        const int selected = row->selected_sheet;
        QString reached;
        if (selected >= 0 && selected < row->sheet_entries.size()) {
            const SheetEntry &e = row->sheet_entries.at(selected);
            if (!e.first_write && position_on_path(e.initial_position, e.direction, e.current_position))
                reached = e.current_position;
        }
        for (SheetEntry &e : row->sheet_entries) {
            e.first_write = true;
            e.current_position = e.initial_position;
        }
        row->unit_seen = false;
        row->unit_change_told = false;
        row->part_written.clear();
        row->part_steps = 0;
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
        const QString first = row->sheet_entries.at(s).initial_position;
        row->workbook->activate(row->current_sheet, first);
        // A first cell that holds a value would be overwritten without a word. Its text is
        // read only then, for the question.
        if (row->workbook->cell_filled(row->current_sheet, first))
            filled_.append({r, row->current_sheet, first, row->workbook->cell_text(row->current_sheet, first),
                            reached});
        check_held_elsewhere(r);
    }
    for (int r = 0; r < rows.size(); ++r)
        emit next_cell_changed(r);
}

void AcquisitionRun::answer_filled(FilledChoice choice)
{
    const QList<FilledStart> filled = filled_;
    filled_.clear();
    if (choice == FilledChoice::Cancel) {
        stop();
        return;
    }
    if (choice == FilledChoice::ContinueAfter)
        for (const FilledStart &f : filled)
            go_on_after_filled(f);
}

void AcquisitionRun::go_on_after_filled(const FilledStart &filled)
{
    DeviceRow *row = rows.at(filled.row);
    const int k = row ? row->current_sheet_index : -1;
    if (!row || !row->workbook || row->current_sheet.isEmpty() || k < 0 || k >= row->sheet_entries.size())
        return;
    SheetEntry &entry = row->sheet_entries[k];
    sheet::Workbook *book = row->workbook;
    const QString sheet = row->current_sheet;
    const auto filled_cell = [book, &sheet](const QString &cell) {
        return book->cell_filled(sheet, cell);
    };
    // From where the last run got to when it lies on the path and is still filled (gaps
    // left by readings that were not saved stay gaps), else from the first cell.
    const QString from =
        !filled.reached.isEmpty() && filled_cell(filled.reached) ? filled.reached : entry.initial_position;
    const QString free = first_empty_position(from, entry.direction, filled_cell);
    if (!free.isEmpty()) {
        entry.current_position = free;
        entry.first_write = true;
    } else {
        // Filled up to the edge: the next reading meets the edge and is not written.
        QString last = from;
        while (step_position_checked(last, entry.direction)) {
        }
        entry.current_position = last;
        entry.first_write = false;
    }
    book->activate(sheet, entry.current_position);
    emit next_cell_changed(filled.row);
}

QString AcquisitionRun::next_cell(int r) const
{
    const DeviceRow *row = rows.at(r);
    const int k = row ? row->current_sheet_index : -1;
    if (state_ == Idle || !row || !row->workbook || row->current_sheet.isEmpty() || k < 0 ||
        k >= row->sheet_entries.size())
        return QString();
    const SheetEntry &entry = row->sheet_entries.at(k);
    QString next = entry.current_position;
    if (entry.first_write)
        return next;
    return step_position_checked(next, entry.direction) ? next : QString();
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
    // The operator may have renamed, removed or moved sheets meanwhile: as at the start, a
    // row whose sheet is no longer in its place takes no readings.
    for (int r = 0; r < rows.size(); ++r) {
        DeviceRow *row = rows.at(r);
        if (!row->workbook || row->current_sheet.isEmpty())
            continue;
        row->workbook_sheets = row->workbook->sheet_names();
        if (!sheet_in_place(r, row->current_sheet_index)) {
            row->current_sheet.clear();
            emit sheet_moved(r, row->sheet_entries.value(row->current_sheet_index).sheet_name);
            emit next_cell_changed(r);
        }
    }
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
    held_check.clear();
    filled_.clear();
    if (app) {
        app->quit();
        app.reset();
    }
    // Writes whose save was not confirmed in time: the operator and the log learn so.
    const auto unconfirmed = std::move(pending);
    pending.clear();
    for (const QList<Pending> &writes : unconfirmed)
        for (const Pending &p : writes)
            if (!p.told)
                failed(p.row, p.line,
                       own_reason(QT_TRANSLATE_NOOP("QuellixReceiver",
                                                    "the workbook was closed before its save was confirmed")));
    if (release_links) {
        // The program is ending: give each link the moment it needs to be let go of.
        QList<const BleThread *> workers;
        for (const DeviceRow *row : rows.list())
            workers << &row->worker;
        wait_for_links_released(workers, 900);
    }
    rows.save(); // where each row got to, for a next run that goes on after it
    for (int r = 0; r < rows.size(); ++r)
        emit next_cell_changed(r);
}

void AcquisitionRun::watch(sheet::Workbook *book)
{
    if (pending.contains(book))
        return;
    pending.insert(book, {});
    connect(book, &sheet::Workbook::saved, this,
            [this, book](quint64 upto, bool ok, const QString &error) { on_saved(book, upto, ok, error); });
    connect(book, &sheet::Workbook::write_refused, this,
            [this, book](quint64 seq, const QString &error) { on_refused(book, seq, error); });
}

LoggedReading AcquisitionRun::log_line(int r, const Reading &reading, const QDateTime &arrived) const
{
    LoggedReading line;
    line.time = arrived.isValid() ? arrived : ReadingLog::now();
    line.item = r + 1;
    line.value = reading.text;
    line.unit = reading.unit;
    if (const DeviceRow *row = rows.at(r)) {
        line.tool_name = row->name;
        line.address = row->mac;
    }
    return line;
}

void AcquisitionRun::log(LoggedReading line, ReadingFate fate, const QString &reason)
{
    if (!log_)
        return;
    line.fate = fate;
    line.reason = reason;
    if (log_->append(line)) {
        log_failing_ = false;
        return;
    }
    if (log_failing_)
        return;
    log_failing_ = true;
    emit reading_log_failed(log_->file_for(line.time.date()), log_->error());
}

void AcquisitionRun::not_recorded(int r, const LoggedReading &line, const QString &reason)
{
    log(line, ReadingFate::NotRecorded, reason);
    emit reading_not_recorded(r, line.value, reason);
}

void AcquisitionRun::write(int r, const Reading &reading, const QDateTime &arrived)
{
    DeviceRow *row = rows.at(r);
    if (!row)
        return;
    LoggedReading line = log_line(r, reading, arrived);
    const QString &text = reading.text;
    if (state_ == Idle) {
        not_recorded(r, line, own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "no run")));
        return;
    }
    if (state_ == Paused) {
        not_recorded(r, line, own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "the run is paused")));
        return;
    }
    if (!filled_.isEmpty()) {
        not_recorded(
            r, line,
            own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "the start question is not answered yet")));
        return;
    }
    if (!row->checked) {
        not_recorded(
            r, line,
            own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "the row does not take part in the run")));
        return;
    }
    if (row->current_sheet.isEmpty() || !row->workbook) {
        not_recorded(r, line,
                     own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "its workbook or sheet is not open")));
        return;
    }
    line.workbook = row->workbook->path();
    line.sheet = row->current_sheet;
    if (row->current_sheet_index < 0 || row->current_sheet_index >= row->sheet_entries.size()) {
        save_queued(row->workbook);
        failed(r, line,
               own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "its sheet is no longer in the sheet list")));
        return;
    }

    // One column, one unit: a change is told once, and the reading is written as usual.
    if (row->unit_seen && row->run_unit != reading.unit && !row->unit_change_told) {
        row->unit_change_told = true;
        emit unit_changed(r, row->run_unit, reading.unit);
    }
    row->unit_seen = true;
    row->run_unit = reading.unit;

    SheetEntry &entry = row->sheet_entries[row->current_sheet_index];
    if (!entry.first_write) {
        // At the edge of the sheet the reading is not written over the last one.
        QString next = entry.current_position;
        if (!step_position_checked(next, entry.direction)) {
            save_queued(row->workbook);
            failed(r, line,
                   own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "the edge of the sheet is reached at %1"))
                       .arg(entry.current_position));
            return;
        }
        entry.current_position = next;
    }
    line.cell = entry.current_position;

    sheet::Workbook *book = row->workbook;
    book->activate(line.sheet, line.cell);
    const quint64 seq = book->write_cell(line.sheet, line.cell, text);
    QString refused;
    if (!seq) {
        // The grid A1:XFD1048576 is every engine's; a cell outside it gets our own reason.
        const bool on_grid = xlsx::parse_cell_ref(line.cell.toStdString()).has_value();
        refused = on_grid
            ? book->last_error()
            : own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "the cell %1 was refused")).arg(line.cell);
    }
    if (seq) {
        pending[book].append({seq, r, line, false});
        emit reading_saving(r, line.value, line.workbook, line.sheet, line.cell);
        save_soon(book);
    } else if (book->has_unsaved_writes()) {
        // Saved even when the value was refused: the workbook must not keep unsaved changes
        // of earlier readings, and their reports come before this refusal.
        save_now(book);
    }
    entry.first_write = false;
    ++row->part_steps;
    if (!seq)
        failed(r, line, refused);
    else
        write_part(r, line.sheet, line.cell);

    if (seq)
        held_check.insert(book, r); // once its save is reported, off the reading's way
    else
        check_held_elsewhere(r);
    rows.save_soon(); // only where the run got to has changed
    emit next_cell_changed(r);
}

QJsonObject AcquisitionRun::context() const
{
    QJsonObject c;
    if (!part_.isEmpty())
        c.insert(QStringLiteral("part"), part_);
    if (!operator_.isEmpty())
        c.insert(QStringLiteral("operator"), operator_);
    return c;
}

void AcquisitionRun::write_part(int r, const QString &sheet, const QString &cell)
{
    DeviceRow *row = rows.at(r);
    if (!row || part_.isEmpty() || row->part_column.isEmpty())
        return;
    const auto ref = xlsx::parse_cell_ref(cell.toStdString());
    if (!ref)
        return;
    const QString target = row->part_column + QString::number(ref->row);
    // Never over the reading itself; once per part and line.
    const QString key = sheet + QLatin1Char('!') + target + QLatin1Char('=') + part_;
    if (target == cell || key == row->part_written)
        return;
    if (row->workbook->write_cell(sheet, target, part_))
        row->part_written = key;
    else // the reading itself is not touched by this; the journal keeps the part with it
        qCInfo(lcRun).noquote() << "row" << r + 1 << "part" << part_ << "not written at" << target << ":"
                                << row->workbook->last_error();
}

bool AcquisitionRun::skip(int r)
{
    DeviceRow *row = rows.at(r);
    if (!row)
        return false;
    const int k = row->current_sheet_index;
    if (state_ == Idle || !row->checked || !row->workbook || row->current_sheet.isEmpty() || k < 0
        || k >= row->sheet_entries.size()) {
        emit skip_refused(r, own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "the row takes no readings now")));
        return false;
    }
    SheetEntry &entry = row->sheet_entries[k];
    QString left = entry.current_position;
    if (!entry.first_write && !step_position_checked(left, entry.direction)) {
        emit skip_refused(r, own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "the edge of the sheet is reached at %1"))
                                 .arg(entry.current_position));
        return false;
    }
    // The cell left empty becomes the last one taken: the next reading steps past it.
    entry.current_position = left;
    entry.first_write = false;
    ++row->part_steps;
    qCInfo(lcRun).noquote() << "row" << r + 1 << "skipped" << row->current_sheet << left;
    emit skipped(r, row->workbook->path(), row->current_sheet, left, context());
    rows.save_soon();
    emit next_cell_changed(r);
    return true;
}

int AcquisitionRun::next_part()
{
    int skipped_rows = 0;
    if (state_ != Idle) {
        for (int r = 0; r < rows.size(); ++r) {
            const DeviceRow *row = rows.at(r);
            if (row->checked && row->workbook && !row->current_sheet.isEmpty() && row->part_steps == 0
                && skip(r))
                ++skipped_rows;
        }
    }
    for (DeviceRow *row : rows.list())
        row->part_steps = 0;
    part_.clear();
    return skipped_rows;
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
}

void AcquisitionRun::save_now(sheet::Workbook *book)
{
    // The outcome comes back through saved(), at once for the built-in engine.
    to_save.removeOne(book);
    book->save();
    const auto check = held_check.find(book);
    if (check != held_check.end()) {
        const int r = *check;
        held_check.erase(check);
        check_held_elsewhere(r);
    }
}

void AcquisitionRun::save_queued(sheet::Workbook *book)
{
    // Before a later reading's failure is reported: the earlier ones' reports come first,
    // or a success would clear the row's failure mark.
    if (to_save.contains(book))
        save_now(book);
}

void AcquisitionRun::save_all_now()
{
    while (!to_save.isEmpty())
        save_now(to_save.first());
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
            succeeded(p.row, p.line);
        else
            failed(p.row, p.line, reason);
    }
}

void AcquisitionRun::on_refused(sheet::Workbook *book, quint64 seq, const QString &error)
{
    // That write alone is lost; the reports of the others are not touched. It is told even
    // when a failed save was told already: that one left hope for a later save, this is final.
    const auto it = pending.find(book);
    if (it == pending.end())
        return;
    QList<Pending> &writes = *it;
    for (int i = 0; i < writes.size(); ++i) {
        if (writes.at(i).seq != seq)
            continue;
        const Pending p = writes.takeAt(i);
        failed(p.row, p.line, error);
        return;
    }
}

void AcquisitionRun::failed(int r, const LoggedReading &line, const QString &reason)
{
    const QString &reading = line.value;
    qCInfo(lcRun).noquote() << "row" << r + 1 << "reading" << reading << "not written:" << reason;
    log(line, ReadingFate::NotSaved, reason);
    emit reading_not_written(r, reading, reason, line.workbook, line.sheet, line.cell);
    DeviceRow *row = rows.at(r);
    if (!row || row->write_failing)
        return;
    row->write_failing = true;
    emit writes_failing(r, reading, reason);
}

void AcquisitionRun::succeeded(int r, const LoggedReading &line)
{
    log(line, ReadingFate::Saved, QString());
    emit reading_written(r, line.value, line.workbook, line.sheet, line.cell);
    DeviceRow *row = rows.at(r);
    if (!row || !row->write_failing)
        return;
    row->write_failing = false;
    emit writes_recovered(r);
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
