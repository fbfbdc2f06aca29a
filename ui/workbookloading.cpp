#include "ui/quellixreceiver.h"

#include "acquisition/devicerow.h"
#include "sheet/mythread.h"
#include "ui/qfullscreen.h"
#include "ui_quellixreceiver.h"
#include "sheet/spreadsheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QSignalBlocker>

void QuellixReceiver::on_tableWidget_cellClicked(int row, int column)
{
    if (column != WorkbookColumn || run_state != Idle)
        return;
    const QString path = QFileDialog::getOpenFileName(this, tr("Select EXCEL File"), QString(),
                                                      QStringLiteral("Excel Files (*.xlsx *.xls)"));
    if (path.isNull())
        return;
    QTableWidget *table = ui->tableWidget;
    if (row < 0 || row >= table->rowCount())
        return;
    if (QTableWidgetItem *cell = table->item(row, WorkbookColumn))
        cell->setText(path);
    if (auto *sheets = qobject_cast<QComboBox *>(table->cellWidget(row, SheetColumn)))
        sheets->clear();
    LoadJob job;
    job.row = row;
    job.path = path;
    load_jobs.append(job);
    start_pending_loads();
}

void QuellixReceiver::on_pushButton_reload_clicked()
{
    confirm_box->setText(tr("Do you want to reload?"));
    if (confirm_box->exec() != 0)
        return;
    QTableWidget *table = ui->tableWidget;
    QStringList paths;
    bool any = false;
    for (int r = 0; r < table->rowCount(); ++r) {
        const auto *check = qobject_cast<const QCheckBox *>(table->cellWidget(r, SelectColumn));
        if (check && check->isChecked()) {
            const QTableWidgetItem *cell = table->item(r, WorkbookColumn);
            paths << (cell ? cell->text() : QString());
            if (auto *sheets = qobject_cast<QComboBox *>(table->cellWidget(r, SheetColumn)))
                sheets->clear();
            any = true;
        } else {
            paths << QString();
        }
    }
    if (!any) {
        prompt_box.setText(tr("Please select the items that need to be reloaded."));
        prompt_box.exec();
        return;
    }
    LoadJob job;
    job.reload_all = true;
    job.paths = paths;
    load_jobs.append(job);
    start_pending_loads();
}

namespace {

// The workbook the loader read for row. Its fields are not changed before load_end has
// been handled, so they still describe the job that sent the sheet list; the thread only
// reads them. A single job leaves paths empty.
QString path_loaded_for(const MyThread &loader, int row)
{
    if (!loader.paths.isEmpty())
        return loader.paths.value(row);
    return row == loader.row ? loader.path : QString();
}

} // namespace

void QuellixReceiver::get_excel_sheets(QStringList list, int row)
{
    QTableWidget *table = ui->tableWidget;
    if (row < 0 || row >= table->rowCount() || row >= rows.size() || !rows.at(row))
        return;
    // Rows deleted, or another workbook chosen, while a long load ran: the list belongs
    // to no row any more and must not land on whichever row now has that index.
    const QTableWidgetItem *path_cell = table->item(row, WorkbookColumn);
    if (!path_cell || path_cell->text() != path_loaded_for(*loader, row))
        return;
    DeviceRow *record = rows.at(row);
    record->sheet_entries.clear();
    if (auto *sheets = qobject_cast<QComboBox *>(table->cellWidget(row, SheetColumn))) {
        // Emptied again: two answers for one row (a load asked for again after its
        // overlay timed out) must not list the sheets twice. Filled without signals: a
        // list that arrives during a run must not switch the row's current sheet, which
        // the run set up at its start; in Idle the selector's signals do nothing here.
        const QSignalBlocker quiet(sheets);
        sheets->clear();
        sheets->addItems(list);
    }
    const bool was_ready = table_ready;
    table_ready = false;
    auto *directions = qobject_cast<QComboBox *>(table->cellWidget(row, DirectionColumn));
    for (const QString &name : qAsConst(list)) {
        SheetEntry entry;
        entry.current_position = QStringLiteral("A1");
        entry.initial_position = QStringLiteral("A1");
        entry.sheet_name = name;
        entry.first_write = true;
        entry.direction = 1;
        record->sheet_entries.append(entry);
        if (directions)
            directions->setCurrentIndex(1);
        if (QTableWidgetItem *cell = table->item(row, PositionColumn))
            cell->setText(QStringLiteral("A1"));
    }
    // Queued, so this may run inside another change's nested event loop (a delete's
    // question): its cleared flag stays cleared, and that change saves the table itself.
    table_ready = was_ready;
    save_table();
    apply_column_modes();
}

void QuellixReceiver::load_end(QString error)
{
    // load_end is the thread's last signal; let run() return before its fields are reused.
    loader->wait();
    loader_busy = false;
    take_waiting_down();
    apply_column_modes();
    if (!error.isEmpty()) {
        prompt_box.setText(tr("The following files do not exist:") + error);
        prompt_box.exec();
    }
    start_pending_loads();
}

void QuellixReceiver::start_pending_loads()
{
    // Workbooks are loaded only in Idle; a load still waiting when a run starts begins
    // once the run has stopped.
    if (load_jobs.isEmpty() || run_state != Idle)
        return;
    start_loader();
    show_waiting(nullptr);
}

void QuellixReceiver::sheet_changed(QString)
{
    auto *sheets = qobject_cast<QComboBox *>(sender());
    if (!sheets)
        return;
    const int i = sheets->currentIndex();
    if (i < 0)
        return;
    QTableWidget *table = ui->tableWidget;
    int r = -1;
    for (int k = 0; k < table->rowCount(); ++k) {
        if (table->cellWidget(k, SheetColumn) == sheets) {
            r = k;
            break;
        }
    }
    if (r < 0 || r >= rows.size() || !rows.at(r))
        return;
    DeviceRow *record = rows.at(r);
    QTableWidgetItem *position = table->item(r, PositionColumn);
    auto *directions = qobject_cast<QComboBox *>(table->cellWidget(r, DirectionColumn));
    if (i < record->sheet_entries.size() && position && directions) {
        const SheetEntry &entry = record->sheet_entries.at(i);
        const bool was_ready = table_ready;
        table_ready = false;
        position->setText(entry.initial_position);
        directions->setCurrentIndex(entry.direction);
        table_ready = was_ready;
        save_table();
    }
    if (record->workbook && i < record->workbook_sheets.size()) {
        // As at the start of the run: a sheet that no longer stands at this place in the
        // workbook takes no readings.
        const QString moved = moved_sheet_notice(r, i);
        record->current_sheet = moved.isEmpty() ? record->workbook_sheets.at(i) : QString();
        if (!moved.isEmpty()) {
            queue_run_notice(moved);
            return;
        }
        record->current_sheet_index = i;
        if (i < record->sheet_entries.size())
            record->workbook->activate(record->current_sheet,
                                       record->sheet_entries.at(i).current_position);
    }
}

void QuellixReceiver::start_loader()
{
    // The loader's fields are written only while it is not running; a request made while
    // it runs (its overlay timed out) waits in load_jobs and starts from load_end. Busy
    // lasts until load_end is handled, so no job starts between the thread's end and the
    // handling of its last signal.
    if (loader_busy || load_jobs.isEmpty())
        return;
    loader_busy = true;
    const LoadJob job = load_jobs.takeFirst();
    loader->reload_all = job.reload_all;
    loader->row = job.row;
    loader->path = job.path;
    loader->paths = job.paths;
    loader->start(QThread::InheritPriority);
}

void QuellixReceiver::show_waiting(void *st)
{
    // A held overlay here has timed out and is only hidden.
    if (waiting) {
        waiting->close();
        delete waiting;
        waiting = nullptr;
    }
    waiting = new QFullScreen(nullptr);
    waiting->st = st;
    connect(waiting, &QFullScreen::wait_time_out, this, &QuellixReceiver::bind_time_out);
    waiting->set_gif(QStringLiteral(":/waiting.gif"));
    waiting->show();
}

void QuellixReceiver::take_waiting_down()
{
    if (!waiting)
        return;
    waiting->close();
    delete waiting;
    waiting = nullptr;
}
