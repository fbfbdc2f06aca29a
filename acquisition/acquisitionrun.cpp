#include "acquisition/acquisitionrun.h"

#include "acquisition/devicerows.h"
#include "base/logging.h"
#include "sheet/cellposition.h"
#include "sheet/engines.h"
#include "sheet/xlsx/cellvalue.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>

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
    ahead_timer_.setSingleShot(true);
    ahead_timer_.setInterval(100);
    connect(&ahead_timer_, &QTimer::timeout, this, &AcquisitionRun::read_ahead);
    connect(&rows, &DeviceRows::setup_changed, &ahead_timer_, qOverload<>(&QTimer::start));
}

void AcquisitionRun::set_engine(const QString &name)
{
    if (name == engine_)
        return;
    engine_ = name;
    read_ahead(); // what another engine read ahead is let go now
}

QStringList AcquisitionRun::read_ahead_files() const
{
    QStringList files;
    for (const sheet::Workbook *book : ahead_books_)
        files << book->path();
    files.sort();
    return files;
}

void AcquisitionRun::read_ahead()
{
    if (state_ != Idle || closing_)
        return; // a run holds its workbooks itself; after it, they are read again
    QHash<QString, sheet::Workbook *> books;
    if (engine_ == sheet::xlsx_engine()) {
        for (const DeviceRow *row : rows.list()) {
            const QString key = file_key(row->excel_path);
            if (!row->checked || books.contains(key) || !QFile::exists(row->excel_path)
                || !sheet::engine_writes(engine_, row->excel_path))
                continue;
            if (!ahead_)
                ahead_ = sheet::create_application(engine_);
            // The one already read comes back, unless its file changed meanwhile.
            if (sheet::Workbook *book = ahead_ ? ahead_->open(row->excel_path) : nullptr)
                books.insert(key, book);
        }
    }
    // Workbooks no row wants any more are freed; with none left, the whole application.
    for (auto it = ahead_books_.cbegin(); it != ahead_books_.cend(); ++it)
        if (!books.contains(it.key()) || books.value(it.key()) != it.value())
            it.value()->close();
    ahead_books_ = books;
    if (books.isEmpty()) {
        ahead_.reset();
        return;
    }
    // The selected sheets read ahead, off this thread; activate() also has the engine read
    // one again soon after another program saved it.
    for (DeviceRow *row : rows.list()) {
        sheet::Workbook *book = row->checked ? books.value(file_key(row->excel_path)) : nullptr;
        const SheetEntry *entry = book ? row->selected_entry() : nullptr;
        if (entry && book->is_worksheet(entry->sheet_name))
            book->activate(entry->sheet_name, entry->initial_position);
    }
}

AcquisitionRun::~AcquisitionRun()
{
    // The application closes (and so saves) what is still open; nobody is told any more,
    // the receivers are ending too. What was written is in the journal before.
    blockSignals(true);
    if (journal_)
        journal_->make_durable();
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
    // Two rows whose paths meet would write over each other's readings (or, refused, lose
    // them): the same file however its path is spelt, the same sheet.
    for (int a = 0; a < rows.size(); ++a) {
        DeviceRow *row_a = rows.at(a);
        const SheetEntry *entry_a = row_a->checked ? row_a->selected_entry() : nullptr;
        if (!entry_a)
            continue;
        for (int b = a + 1; b < rows.size(); ++b) {
            DeviceRow *row_b = rows.at(b);
            const SheetEntry *entry_b = row_b->checked ? row_b->selected_entry() : nullptr;
            if (!entry_b || entry_a->sheet_name != entry_b->sheet_name
                || file_key(row_a->excel_path) != file_key(row_b->excel_path))
                continue;
            const QString cell = first_shared_cell(entry_a->initial_position, entry_a->direction,
                                                   entry_b->initial_position, entry_b->direction);
            if (!cell.isEmpty())
                check.overlaps.append({a, b, entry_a->sheet_name, cell});
        }
    }
    return check;
}

void AcquisitionRun::start()
{
    if (state_ != Idle || closing_)
        return;
    run_id_ = QUuid::createUuid().toString(QUuid::WithoutBraces); // the journal's "run"
    set_state(Running);
    // The operator's word at Start for a gauge overdue for calibration goes on record.
    for (int r = 0; r < rows.size(); ++r) {
        const DeviceRow *row = rows.at(r);
        if (row->checked && row->calibration_confirmed) {
            QJsonObject c = context();
            c.insert(QStringLiteral("run"), run_id_);
            emit calibration_overdue_confirmed(r, row->quality.gauge_id, row->quality.calibration_due, c);
        }
    }

    // The workbooks read ahead for this start are its own now; it opens the rest.
    ahead_timer_.stop();
    ahead_books_.clear();
    app = engine_ == sheet::xlsx_engine() && ahead_ ? std::move(ahead_) : sheet::create_application(engine_);
    ahead_.reset();
    const QString no_engine = app ? QString() : QStringLiteral("no spreadsheet engine %1").arg(engine_);
    if (app) {
        app->set_placement(placement_);
        app->set_visible(true);
        app->set_interactive(false);
    }
    held_told.clear();
    held_check.clear();
    pending.clear();
    saved_cells.clear();
    filled_.clear();
    held_.clear();
    unwritable_.clear();

    // Every checked row's file once; the engine answers each open when it can (an office
    // may take seconds), and the rows are set up once all have answered.
    opened_.clear();
    opening_ = 0;
    QStringList paths;
    for (const DeviceRow *row : rows.list()) {
        const QString key = file_key(row->excel_path);
        if (!row->checked || opened_.contains(key))
            continue;
        opened_.insert(key, {nullptr, no_engine});
        paths << row->excel_path;
    }
    if (app) {
        connect(app.get(), &sheet::Application::opened, this, &AcquisitionRun::on_opened);
        opening_ = paths.size();
        issuing_opens_ = true;
        for (const QString &path : qAsConst(paths))
            app->open_async(path);
        issuing_opens_ = false;
    }
    if (opening_ == 0)
        start_rows();
}

void AcquisitionRun::on_opened(const QString &path, sheet::Workbook *book, const QString &error)
{
    const auto it = opened_.find(file_key(path));
    if (opening_ == 0 || it == opened_.end())
        return; // the run was stopped meanwhile
    *it = {book, book ? QString() : error};
    if (--opening_ == 0 && !issuing_opens_)
        start_rows();
}

bool AcquisitionRun::check_rows()
{
    for (int r = 0; r < rows.size(); ++r) {
        DeviceRow *row = rows.at(r);
        if (!row->checked || row->calibration_held_out)
            continue;
        const Opened opened = opened_.value(file_key(row->excel_path));
        if (!opened.book) {
            unwritable_.append({r, own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "the workbook %1 cannot be opened (%2)"))
                                       .arg(QFileInfo(row->excel_path).fileName(),
                                            opened.error.isEmpty() ? own_reason(QT_TRANSLATE_NOOP(
                                                                         "QuellixReceiver", "not a workbook that can be opened"))
                                                                   : opened.error)});
            continue;
        }
        row->workbook_sheets = opened.book->sheet_names();
        const int s = row->selected_sheet;
        if (s < 0 || s >= row->workbook_sheets.size() || s >= row->sheet_entries.size()) {
            unwritable_.append({r, own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "no sheet is selected"))});
        } else if (!sheet_in_place(r, s)) {
            unwritable_.append(
                {r, own_reason(QT_TRANSLATE_NOOP("QuellixReceiver",
                                                 "the sheet %1 is no longer where it was in the workbook: reload it"))
                        .arg(row->sheet_entries.at(s).sheet_name)});
        } else if (!opened.book->is_worksheet(row->workbook_sheets.at(s))) {
            unwritable_.append({r, own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "the sheet %1 takes no cells (a chart sheet)"))
                                       .arg(row->workbook_sheets.at(s))});
        }
    }
    return unwritable_.isEmpty();
}

void AcquisitionRun::refuse_start()
{
    // Nothing was written: the workbooks close as they were, and the rows keep where their
    // last run got to.
    opened_.clear();
    for (DeviceRow *row : rows.list()) {
        row->workbook = nullptr;
        row->workbook_sheets.clear();
        row->current_sheet.clear();
    }
    stop();
    emit start_refused();
}

void AcquisitionRun::start_rows()
{
    if (!check_rows()) {
        refuse_start();
        return;
    }
    for (int r = 0; r < rows.size(); ++r) {
        DeviceRow *row = rows.at(r);
        if (row->write_failing || row->kept_cell_shown) { // a new run, a new streak
            row->write_failing = false;
            row->kept_cell_shown = false;
            emit writes_recovered(r);
        }
        row->overwrite_values = false;
        row->kept_cell_told = false;
        row->workbook = nullptr;
        row->workbook_sheets.clear();
        row->current_sheet.clear();
        if (!row->checked || row->calibration_held_out)
            continue;

        row->workbook = opened_.value(file_key(row->excel_path)).book;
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
        row->first_unit.reset();
        row->unit_change_told = false;
        row->part_written.clear();
        row->part_steps = 0;
        watch(row->workbook);

        // check_rows() found the sheet in its place.
        row->workbook_sheets = row->workbook->sheet_names();
        const int s = row->selected_sheet;
        row->current_sheet_index = s;
        row->current_sheet = row->workbook_sheets.at(s);
        const QString first = row->sheet_entries.at(s).initial_position;
        row->workbook->activate(row->current_sheet, first);
        // A first cell that holds a value would be overwritten without a word. Its text is
        // read only then, for the question.
        if (row->workbook->cell_filled(row->current_sheet, first))
            filled_.append({r, row->current_sheet, first, row->workbook->cell_text(row->current_sheet, first),
                            reached});
        // Another program's next save of it would erase what is saved now: the operator
        // decides before anything is written (an office engine writes through that program).
        const bool held = engine_ == sheet::xlsx_engine() && row->workbook->held_elsewhere();
        if (held && std::none_of(held_.begin(), held_.end(), [&](const HeldStart &h) {
                return h.path == row->workbook->path();
            }))
            held_.append({r, row->workbook->path()});
        check_held_elsewhere(r);
    }
    opened_.clear();
    for (int r = 0; r < rows.size(); ++r)
        emit next_cell_changed(r);
    emit started();
}

void AcquisitionRun::answer_held(HeldChoice choice)
{
    held_.clear();
    if (choice == HeldChoice::Cancel) {
        stop();
        return;
    }
    if (!awaiting_answer())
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
    for (const FilledStart &f : filled) {
        if (choice == FilledChoice::ContinueAfter)
            go_on_after_filled(f);
        else if (DeviceRow *row = rows.at(f.row))
            row->overwrite_values = true; // values on its path, never formulas
    }
    // Where each row's next reading goes is known now.
    for (int r = 0; r < rows.size(); ++r)
        emit next_cell_changed(r);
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
    if (state_ == Idle || opening() || awaiting_answer() || !row || !row->workbook || row->current_sheet.isEmpty()
        || k < 0 || k >= row->sheet_entries.size())
        return QString();
    const SheetEntry &entry = row->sheet_entries.at(k);
    QString next = entry.current_position;
    if (entry.first_write)
        return next;
    return step_position_checked(next, entry.direction) ? next : QString();
}

void AcquisitionRun::set_placement(const QRect &area)
{
    if (area == placement_)
        return;
    placement_ = area;
    if (app)
        app->set_placement(area);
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
    // row whose sheet is no longer in its place takes no readings. One that lost its sheet
    // earlier takes them again once a reload during the pause has put its list right.
    for (int r = 0; r < rows.size(); ++r) {
        DeviceRow *row = rows.at(r);
        if (!row->workbook)
            continue;
        const bool had_sheet = !row->current_sheet.isEmpty();
        const int s = had_sheet ? row->current_sheet_index : row->selected_sheet;
        if (s < 0 || s >= row->sheet_entries.size())
            continue;
        row->workbook_sheets = row->workbook->sheet_names();
        if (!sheet_in_place(r, s)) {
            row->current_sheet.clear();
            emit sheet_moved(r, row->sheet_entries.at(s).sheet_name);
        } else if (!had_sheet) {
            row->current_sheet_index = s;
            row->current_sheet = row->workbook_sheets.at(s);
            row->workbook->activate(row->current_sheet, row->sheet_entries.at(s).current_position);
        } else {
            continue;
        }
        emit next_cell_changed(r);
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
    opening_ = 0; // opens still under way are answered to an application that is ending
    opened_.clear();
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
    held_.clear();
    saved_cells.clear();
    if (!app || closing_) {
        finish_close(release_links);
        return;
    }
    // The last saves' reports come before ended(), at once from an engine that ends in
    // place, later from one that waits for an office; the rest is done then.
    closing_ = std::move(app);
    ended_in_place_ = false;
    quitting_in_place_ = true;
    connect(closing_.get(), &sheet::Application::ended, this, [this, release_links] {
        if (quitting_in_place_)
            ended_in_place_ = true;
        else // not inside the application's own signal, which ends it
            QMetaObject::invokeMethod(this, [this, release_links] { finish_close(release_links); },
                                      Qt::QueuedConnection);
    });
    closing_->quit_async();
    quitting_in_place_ = false;
    if (ended_in_place_)
        finish_close(release_links);
}

void AcquisitionRun::finish_close(bool release_links)
{
    closing_.reset();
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
    ahead_timer_.start(); // the next run's workbooks, as this one left them
    if (journal_)
        journal_->make_durable(); // the run's last fates on disk and in the log at once
    for (int r = 0; r < rows.size(); ++r)
        emit next_cell_changed(r);
    emit closed();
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
    connect(book, &sheet::Workbook::changed_elsewhere, this,
            [this, book](const QString &by) { rewrite_erased(book, by); });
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

void AcquisitionRun::journal_fate(const LoggedReading &line, const char *fate, const QString &reason)
{
    if (!journal_ || !line.seq)
        return;
    JournalFate f;
    f.seq = line.seq;
    f.fate = QLatin1String(fate);
    f.workbook = line.workbook;
    f.sheet = line.sheet;
    f.cell = line.cell;
    f.reason = reason;
    journal_->record(f);
}

void AcquisitionRun::take(const JournalReading &reading, const JudgedReading &judged)
{
    const int r = reading.item - 1;
    const DeviceRow *row = rows.at(r);
    if (!row || row->mac != reading.tool_address) {
        // The rows changed between the reading's arrival and now: it is no longer this row's.
        LoggedReading line = log_line(r, judged.written, reading.arrived);
        line.seq = reading.seq;
        journal_fate(line, "not_recorded",
                     own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "its tool's row was removed")));
        return;
    }
    write(r, judged.written, reading.arrived, &judged, reading.seq);
}

void AcquisitionRun::turn_done()
{
    // Every reading of the turn is written: one save stores them all.
    if (!to_save.isEmpty())
        save_next();
}

void AcquisitionRun::not_recorded(int r, const LoggedReading &line, const QString &reason)
{
    journal_fate(line, "not_recorded", reason);
    emit reading_not_recorded(r, line.value, reason);
}

bool AcquisitionRun::takes(int r) const
{
    const DeviceRow *row = rows.at(r);
    return state_ == Running && filled_.isEmpty() && row && row->checked && row->workbook &&
           !row->current_sheet.isEmpty();
}

QJsonObject AcquisitionRun::reading_context(int r, const JudgedReading *judged) const
{
    // The run, its part and operator, then what the row knew of the reading.
    QJsonObject c = context();
    if (state_ != Idle && !run_id_.isEmpty())
        c.insert(QStringLiteral("run"), run_id_);
    const DeviceRow *row = rows.at(r);
    if (!row)
        return c;
    if (judged) {
        const QJsonObject quality = ::reading_context(row->quality, *judged);
        for (auto it = quality.begin(); it != quality.end(); ++it)
            c.insert(it.key(), it.value());
    }
    if (row->calibration_confirmed)
        c.insert(QStringLiteral("calibration_overdue_confirmed"), true);
    return c;
}

void AcquisitionRun::write(int r, const Reading &reading, const QDateTime &arrived, const JudgedReading *judged,
                           qint64 journal_seq)
{
    DeviceRow *row = rows.at(r);
    if (!row)
        return;
    LoggedReading line = log_line(r, reading, arrived);
    line.seq = journal_seq;
    const QString &text = reading.text;
    if (state_ == Idle) {
        not_recorded(r, line, own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "no run")));
        return;
    }
    if (state_ == Paused) {
        not_recorded(r, line, own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "the run is paused")));
        return;
    }
    if (opening()) {
        not_recorded(r, line,
                     own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "the run is still opening its workbooks")));
        return;
    }
    if (awaiting_answer()) {
        not_recorded(
            r, line,
            own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "the start question is not answered yet")));
        return;
    }
    if (row->checked && row->calibration_held_out) {
        not_recorded(r, line,
                     own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "its gauge is overdue for calibration")));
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
               own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "its sheet is no longer in the sheet list")), true);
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
                       .arg(entry.current_position),
                   true);
            return;
        }
        entry.current_position = next;
    }
    line.cell = entry.current_position;

    sheet::Workbook *book = row->workbook;
    book->activate(line.sheet, line.cell);
    // The verdict as the cell's fill, in the same write: the cell never shows a reading
    // with the colour of the one before.
    const bool filled = judged && row->quality.verdict_cell == VerdictCell::Fill &&
                        judged->verdict.kind != VerdictKind::None;
    const sheet::Overwrite overwrite = overwrite_of(row);
    const quint64 seq = filled
        ? book->write_cell_filled(line.sheet, line.cell, text, verdict_fill(judged->verdict.kind), overwrite)
        : book->write_cell(line.sheet, line.cell, text, overwrite);
    QString refused;
    if (!seq) {
        // The grid A1:XFD1048576 is every engine's; a cell outside it gets our own reason.
        const bool on_grid = xlsx::parse_cell_ref(line.cell.toStdString()).has_value();
        refused = on_grid
            ? book->last_error()
            : own_reason(QT_TRANSLATE_NOOP("QuellixReceiver", "the cell %1 was refused")).arg(line.cell);
    }
    if (seq) {
        journal_fate(line, "written", QString());
        if (judged)
            write_beside(row, line, *judged);
        pending[book].append({seq, r, line, false});
        emit reading_saving(r, line.value, line.workbook, line.sheet, line.cell);
        save_soon(book);
    } else if (book->has_unsaved_writes()) {
        // Saved even when the value was refused: the workbook must not keep unsaved changes
        // of earlier readings, and their reports come before this refusal.
        save_now(book);
    }
    // A cell not written over still takes its reading's place on the path: the readings
    // after it land where they would have, never one cell early on another part's cell.
    entry.first_write = false;
    ++row->part_steps;
    if (!seq && sheet::is_kept_cell_reason(refused))
        kept(r, line, refused);
    else if (!seq)
        failed(r, line, refused, true);
    else
        write_part(r, line.sheet, line.cell);

    if (seq)
        held_check.insert(book, r); // once its save is reported, off the reading's way
    else
        check_held_elsewhere(r);
    rows.save_soon(); // only where the run got to has changed
    emit next_cell_changed(r);
}

void AcquisitionRun::write_beside(DeviceRow *row, const LoggedReading &line, const JudgedReading &judged)
{
    // In the same save as the reading, so that the workbook never holds one without the other;
    // under the row's rules, so a template's formula or value beside it stays.
    const RowQuality &q = row->quality;
    const auto beside = [&](const CellOffset &offset, const char *what, auto &&put) {
        const QString cell = offset_cell(line.cell, offset);
        if (cell.isEmpty() || cell == line.cell || !put(cell))
            qCWarning(lcRun).noquote() << "row" << line.item << what << "not written beside" << line.cell
                                       << (cell.isEmpty() ? QStringLiteral("(off the sheet)") : cell)
                                       << row->workbook->last_error();
    };
    if (q.verdict_cell == VerdictCell::Neighbour && judged.verdict.kind != VerdictKind::None)
        beside(q.verdict_offset, "verdict", [&](const QString &cell) {
            return row->workbook->write_cell(line.sheet, cell, judged.verdict_word(), overwrite_of(row)) != 0;
        });
    if (q.time_cell)
        beside(q.time_offset, "time", [&](const QString &cell) {
            return row->workbook->write_datetime(line.sheet, cell, line.time, overwrite_of(row)) != 0;
        });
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
    // Tools on one line share its part cell: one of them has written it already. Otherwise
    // the cell is written under the row's rules, so a template's value or formula stays.
    for (const DeviceRow *other : rows.list())
        if (other->workbook == row->workbook && other->part_written == key) {
            row->part_written = key;
            return;
        }
    // As text whatever it looks like: a serial "00123" is no number 123.
    if (row->workbook->write_cell(sheet, target, QLatin1Char('\'') + part_, overwrite_of(row)))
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
    QJsonObject c = context();
    c.insert(QStringLiteral("run"), run_id_);
    emit skipped(r, row->workbook->path(), row->current_sheet, left, c);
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
    // No cell reaches the disk that the journal does not explain.
    if (journal_)
        journal_->make_written_durable();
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
        if (ok) {
            remember_saved(book, p);
            succeeded(p.row, p.line);
        } else {
            failed(p.row, p.line, reason);
        }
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
        if (sheet::is_kept_cell_reason(error))
            kept(p.row, p.line, error);
        else
            failed(p.row, p.line, error, true);
        return;
    }
}

void AcquisitionRun::failed(int r, const LoggedReading &line, const QString &reason, bool for_good)
{
    const QString &reading = line.value;
    qCInfo(lcRun).noquote() << "row" << r + 1 << "reading" << reading << "not written:" << reason;
    journal_fate(line, for_good ? "refused" : "not_saved", reason);
    emit reading_not_written(r, reading, reason, line.workbook, line.sheet, line.cell);
    DeviceRow *row = rows.at(r);
    if (!row || row->write_failing)
        return;
    row->write_failing = true;
    emit writes_failing(r, reading, reason);
}

void AcquisitionRun::succeeded(int r, const LoggedReading &line)
{
    journal_fate(line, "saved", QString());
    emit reading_written(r, line.value, line.workbook, line.sheet, line.cell);
    DeviceRow *row = rows.at(r);
    if (!row || !(row->write_failing || row->kept_cell_shown))
        return;
    row->write_failing = false;
    row->kept_cell_shown = false;
    emit writes_recovered(r);
}

sheet::Overwrite AcquisitionRun::overwrite_of(const DeviceRow *row) const
{
    return row && row->overwrite_values ? sheet::Overwrite::Values : sheet::Overwrite::EmptyOnly;
}

void AcquisitionRun::kept(int r, const LoggedReading &line, const QString &reason)
{
    // Not a failing save: the row's later readings are written as usual, and the operator
    // is told once per run, not once per streak.
    qCInfo(lcRun).noquote() << "row" << r + 1 << "reading" << line.value << "not written:" << reason;
    journal_fate(line, "refused", reason); // never to be stored there
    DeviceRow *row = rows.at(r);
    if (row)
        row->kept_cell_shown = true;
    emit reading_not_written(r, line.value, reason, line.workbook, line.sheet, line.cell);
    if (!row || row->kept_cell_told)
        return;
    row->kept_cell_told = true;
    emit cell_kept(r, line.value, line.sheet, reason);
}

void AcquisitionRun::remember_saved(sheet::Workbook *book, const Pending &p)
{
    saved_cells[book].insert(p.line.sheet + QLatin1Char('!') + p.line.cell, {p.row, p.line});
}

namespace {

// The same reading, whichever program wrote the file last: a number may come back spelt
// otherwise ("12.340" as 12.34).
bool same_value(const QString &now, const QString &recorded)
{
    if (now == recorded)
        return true;
    bool a = false, b = false;
    const double x = now.toDouble(&a), y = recorded.toDouble(&b);
    return a && b && x == y;
}

} // namespace

void AcquisitionRun::rewrite_erased(sheet::Workbook *book, const QString &by)
{
    const auto it = saved_cells.find(book);
    if (it == saved_cells.end() || state_ == Idle)
        return;
    // Looked at cell by cell in the file as the other program saved it; what is missing is
    // written again as recorded, under the policy the row writes with.
    const QHash<QString, Saved> saved = *it;
    int rewritten = 0;
    int first_row = -1;
    for (auto s = saved.begin(); s != saved.end(); ++s) {
        const Saved &was = s.value();
        if (same_value(book->cell_text(was.line.sheet, was.line.cell), was.line.value))
            continue;
        saved_cells[book].remove(s.key()); // until its new save is reported
        const quint64 seq =
            book->write_cell(was.line.sheet, was.line.cell, was.line.value, overwrite_of(rows.at(was.row)));
        if (!seq) {
            // Saved once, gone now and not to be put back: its last word is that it is lost.
            const QString why = book->last_error();
            if (sheet::is_kept_cell_reason(why))
                kept(was.row, was.line, why);
            else
                failed(was.row, was.line,
                       own_reason(QT_TRANSLATE_NOOP("QuellixReceiver",
                                                    "another program's save erased it and it cannot be written again (%1)"))
                           .arg(why));
            continue;
        }
        pending[book].append({seq, was.row, was.line, false});
        ++rewritten;
        if (first_row < 0 || was.row < first_row)
            first_row = was.row;
    }
    if (!rewritten)
        return;
    save_now(book);
    emit readings_rewritten(first_row, book->path(), rewritten, by);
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
