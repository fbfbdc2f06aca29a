#include "ui/quellixreceiver.h"

#include "base/config.h"
#include "sheet/engines.h"
#include "ui/qfullscreen.h"
#include "ui_quellixreceiver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSignalBlocker>

void QuellixReceiver::on_tableWidget_cellClicked(int row, int column)
{
    if (column != WorkbookColumn || run_state() != Idle)
        return;
    // Opens where the operator last chose a workbook: the row's own folder, else the last one
    // used, else the home folder (never the program's own folder).
    const QString last_folder_key = QStringLiteral("/MAIN/last_folder");
    QString folder;
    if (rows.at(row) && rows.at(row)->excel_path != QLatin1String("..."))
        folder = QFileInfo(rows.at(row)->excel_path).absolutePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = read_config(config_path(), last_folder_key, QString()).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Select EXCEL File"), folder, workbook_filter());
    if (path.isNull() || !rows.at(row))
        return;
    write_config(config_path(), last_folder_key, QFileInfo(path).absolutePath());
    if (!sheet::engine_writes(run.engine(), path)) {
        // Refused before anything of the row changes: its workbook, sheet, position and
        // direction stay as they were.
        const QStringList patterns = sheet::workbook_patterns(run.engine());
        prompt_box.setText(tr("%1 cannot be used: readings can be written only into %2 files.")
                               .arg(QFileInfo(path).fileName(), patterns.join(QStringLiteral(", "))));
        prompt_box.exec();
        return;
    }
    // The row takes the workbook once its sheets are read: one that cannot be read leaves
    // the row as it was, sheets, positions and where its last run got to included.
    rows.at(row)->loading_path = path;
    if (QTableWidgetItem *cell = ui->tableWidget->item(row, WorkbookColumn))
        cell->setText(path);
    LoadJob job;
    job.engine = run.engine();
    job.row = row;
    job.path = path;
    job.serial = rows.at(row)->serial;
    loads.ask(job);
    start_pending_loads();
}

void QuellixReceiver::on_pushButton_reload_clicked()
{
    confirm_box->setText(tr("Do you want to reload?"));
    if (confirm_box->exec() != 0)
        return;
    QStringList paths;
    bool any = false;
    QList<quint64> serials;
    for (int r = 0; r < rows.size(); ++r) {
        serials << rows.at(r)->serial;
        // The row keeps its sheets until the answer: a workbook that cannot be read then
        // changes nothing.
        if (rows.at(r)->checked) {
            paths << rows.at(r)->excel_path;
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
    job.engine = run.engine();
    job.reload_all = true;
    job.paths = paths;
    job.serials = serials;
    loads.ask(job);
    start_pending_loads();
}

void QuellixReceiver::get_excel_sheets(QStringList list, int row)
{
    // Rows deleted, or another workbook chosen, while a long load ran: the list belongs
    // to no row any more and must not land on whichever row now has that index, even one
    // showing the same workbook (its sheet, position and direction would be reset).
    DeviceRow *record = rows.at(row);
    if (!record || !loads.loaded_for(row, awaited_path(row), record->serial))
        return;
    if (loads.loader().paths.isEmpty()) { // a workbook chosen: the row takes it now
        rows.set_workbook(row, awaited_path(row));
        record->loading_path.clear();
    }
    // During a pause the run goes on with the sheets still there, from where it got to.
    if (run_state() == Idle)
        rows.set_sheets(row, list);
    else
        rows.update_sheets(row, list);
    // Queued, so this may run inside another change's nested event loop (a delete's
    // question): its cleared flag stays cleared, and that change saves the table itself.
    const bool was_ready = table_ready;
    table_ready = false;
    show_sheets(row);
    table_ready = was_ready;
    save_table();
    apply_column_modes();
}

void QuellixReceiver::show_sheets(int r)
{
    const DeviceRow *row = rows.at(r);
    QTableWidget *table = ui->tableWidget;
    if (auto *sheets = qobject_cast<QComboBox *>(table->cellWidget(r, SheetColumn))) {
        // Filled without signals: a list that arrives during a run must not switch the
        // row's current sheet, which the run set up at its start.
        const QSignalBlocker quiet(sheets);
        sheets->clear();
        for (const SheetEntry &entry : row->sheet_entries)
            sheets->addItem(entry.sheet_name);
        sheets->setCurrentIndex(row->selected_sheet);
    }
    const SheetEntry *selected = rows.at(r)->selected_entry();
    if (!selected)
        return;
    if (auto *directions = qobject_cast<QComboBox *>(table->cellWidget(r, DirectionColumn)))
        directions->setCurrentIndex(selected->direction);
    if (QTableWidgetItem *cell = table->item(r, PositionColumn))
        cell->setText(selected->initial_position);
}

QString QuellixReceiver::awaited_path(int r) const
{
    // A single load reads the workbook chosen for the row; a reload the row's own.
    const DeviceRow *row = rows.at(r);
    if (!row)
        return QString();
    return loads.loader().paths.isEmpty() && !row->loading_path.isEmpty() ? row->loading_path : row->excel_path;
}

void QuellixReceiver::sheets_unreadable(int row, QString reason)
{
    DeviceRow *record = rows.at(row);
    const QString path = awaited_path(row);
    if (!record || !loads.loaded_for(row, path, record->serial))
        return;
    const QString name = QFileInfo(path).fileName();
    if (loads.loader().paths.isEmpty()) {
        record->loading_path.clear();
        if (QTableWidgetItem *cell = ui->tableWidget->item(row, WorkbookColumn))
            cell->setText(record->excel_path);
        load_refusals << tr("%1 cannot be used: it cannot be read as a workbook (%2). The row keeps "
                            "its workbook.")
                             .arg(name, reason);
    } else {
        load_refusals << tr("Item %1: the workbook %2 cannot be read (%3). The row keeps its "
                            "sheets and where it got to.")
                             .arg(row + 1)
                             .arg(name, reason);
    }
}

void QuellixReceiver::load_end(QString error)
{
    loads.finished();
    take_waiting_down();
    apply_column_modes();
    if (!error.isEmpty()) {
        prompt_box.setText(tr("The following files do not exist:") + error);
        prompt_box.exec();
    }
    if (!load_refusals.isEmpty()) {
        prompt_box.setText(load_refusals.join(QLatin1Char('\n')));
        load_refusals.clear();
        prompt_box.exec();
    }
    start_pending_loads();
}

void QuellixReceiver::start_pending_loads()
{
    // Workbooks are not loaded while a run writes into them; a load still waiting when a
    // run starts begins once the run is paused or stopped.
    if (!loads.has_waiting() || run_state() == Running)
        return;
    loads.start_next();
    show_waiting(nullptr);
}

void QuellixReceiver::sheet_changed(QString)
{
    auto *sheets = qobject_cast<QComboBox *>(sender());
    const int i = sheets ? sheets->currentIndex() : -1;
    if (i < 0)
        return;
    const int r = row_of_cell_widget(SheetColumn, sheets);
    if (r < 0)
        return;
    if (const SheetEntry *entry = rows.select_sheet(r, i)) {
        QTableWidget *table = ui->tableWidget;
        QTableWidgetItem *position = table->item(r, PositionColumn);
        auto *directions = qobject_cast<QComboBox *>(table->cellWidget(r, DirectionColumn));
        if (position && directions) {
            const bool was_ready = table_ready;
            table_ready = false;
            position->setText(entry->initial_position);
            directions->setCurrentIndex(entry->direction);
            table_ready = was_ready;
            save_table();
        }
    }
    run.select_sheet(r, i);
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
