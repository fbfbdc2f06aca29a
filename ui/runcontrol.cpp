#include "ui/quellixreceiver.h"

#include "acquisition/devicerow.h"
#include "sheet/engines.h"
#include "ui_quellixreceiver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTableWidget>

namespace {

constexpr Qt::ItemFlags default_item_flags = Qt::ItemIsSelectable | Qt::ItemIsEditable
    | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled | Qt::ItemIsUserCheckable
    | Qt::ItemIsEnabled;

// The confirmation box returns the index of the clicked custom button: 0 is "Ok".
bool confirmed(QMessageBox *box, const QString &text)
{
    box->setText(text);
    return box->exec() == 0;
}

bool row_checked(const QTableWidget *table, int r)
{
    const auto *box = qobject_cast<const QCheckBox *>(table->cellWidget(r, SelectColumn));
    return box && box->isChecked();
}

QString cell_text(const QTableWidget *table, int r, int c)
{
    const QTableWidgetItem *item = table->item(r, c);
    return item ? item->text() : QString();
}

void set_widget_enabled(QTableWidget *table, int r, int c, bool enabled)
{
    if (QWidget *w = table->cellWidget(r, c))
        w->setEnabled(enabled);
}

// Two spellings of one file must share one workbook object; two objects on the same
// file would each save their own copy and wipe the other's readings.
QString workbook_key(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

void QuellixReceiver::update_run_controls()
{
    const bool running = run_state == Running;
    const bool paused = run_state == Paused;
    const bool idle = run_state == Idle;

    ui->pushButton_start->setEnabled(!running);
    ui->pushButton_stop->setEnabled(!idle);
    ui->pushButton_pause->setEnabled(running);
    ui->pushButton_add->setEnabled(idle);
    ui->pushButton_delete->setEnabled(idle);
    ui->pushButton_reload->setEnabled(idle);

    QTableWidget *table = ui->tableWidget;
    const Qt::ItemFlags flags = idle ? default_item_flags : Qt::ItemFlags(Qt::ItemIsEnabled);
    // Flag changes fire cellChanged; with table_ready clear they store nothing. Restored
    // rather than set, so a call made while the table is still being built stays harmless.
    const bool was_ready = table_ready;
    for (int r = 0; r < table->rowCount(); ++r) {
        set_widget_enabled(table, r, SheetColumn, !running);
        set_widget_enabled(table, r, DirectionColumn, !running);
        set_widget_enabled(table, r, SelectColumn, idle);
        table_ready = false;
        for (const int c : {PositionColumn, NameColumn})
            if (QTableWidgetItem *item = table->item(r, c))
                item->setFlags(flags);
        table_ready = was_ready;
    }

    ui->pushButton_start->setText(paused ? tr("Continue") : tr("Start"));
}

void QuellixReceiver::on_pushButton_start_clicked()
{
    if (run_state == Running)
        return;
    if (!confirmed(confirm_box, tr("Do you want to start?")))
        return;

    if (run_state == Paused) {
        run_state = Running;
        if (excel_app)
            excel_app->set_interactive(false);
        update_run_controls();
        return;
    }

    QTableWidget *table = ui->tableWidget;
    bool any_checked = false;
    for (int r = 0; r < table->rowCount(); ++r)
        any_checked = any_checked || row_checked(table, r);
    if (!any_checked) {
        prompt_box.setText(tr("Please select!"));
        prompt_box.exec();
        return;
    }

    bool any_missing = false;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QString path = cell_text(table, r, WorkbookColumn);
        if (path == QLatin1String("...") || !QFile::exists(path)) {
            any_missing = true;
            prompt_box.setText(tr("Item %1 EXCEL does not exist.").arg(r + 1));
            prompt_box.exec();
        }
    }
    if (any_missing)
        return;

    run_state = Running;
    update_run_controls();

    excel_app = sheet::create_application(sheet::xlsx_engine()).release();
    excel_app->set_visible(true);
    excel_app->set_interactive(false);
    held_elsewhere_told.clear();

    // Problems are gathered and shown after every row is set up, so that no row waits
    // behind a message box.
    QStringList notices;
    QHash<QString, QString> refused; // path -> reason; the engine shares open workbooks itself
    for (int r = 0; r < table->rowCount() && r < rows.size(); ++r) {
        DeviceRow *d = rows[r];
        set_write_failed(r, false, QString(), QString()); // a new run, a new streak
        d->workbook_sheets.clear();
        d->current_sheet.clear();
        if (!row_checked(table, r)) {
            d->workbook = nullptr;
            continue;
        }

        const QString path = cell_text(table, r, WorkbookColumn);
        const QString key = workbook_key(path);
        d->workbook = refused.contains(key) ? nullptr : excel_app->open(path);
        if (!d->workbook && !refused.contains(key)) {
            QString reason = excel_app->last_error();
            if (reason.isEmpty())
                reason = tr("not a workbook that can be opened");
            refused.insert(key, reason);
        }
        for (SheetEntry &e : d->sheet_entries) {
            e.first_write = true;
            e.current_position = e.initial_position;
        }
        if (!d->workbook) {
            notices << tr("Item %1: the workbook %2 cannot be opened (%3). Its readings are "
                          "shown but not written.")
                           .arg(r + 1)
                           .arg(QFileInfo(path).fileName(), refused.value(key));
            continue;
        }

        d->workbook_sheets = d->workbook->sheet_names();
        const auto *selector = qobject_cast<const QComboBox *>(table->cellWidget(r, SheetColumn));
        const int s = selector ? selector->currentIndex() : -1;
        const bool placed = s >= 0 && s < d->workbook_sheets.size() && s < d->sheet_entries.size();
        const QString moved = placed ? moved_sheet_notice(r, s) : QString();
        if (!moved.isEmpty()) {
            notices << moved;
            continue;
        }
        if (!placed) {
            notices << tr("Item %1: no sheet is selected. Its readings are shown but not "
                          "written.")
                           .arg(r + 1);
            continue;
        }

        d->current_sheet_index = s;
        d->current_sheet = d->workbook_sheets.at(s);
        d->workbook->activate(d->current_sheet, d->sheet_entries[s].initial_position);
        warn_if_held_elsewhere(r, d->workbook);
    }

    for (const QString &notice : qAsConst(notices))
        queue_run_notice(notice);
}

void QuellixReceiver::on_pushButton_pause_clicked()
{
    if (run_state != Running)
        return;
    run_state = Paused;
    update_run_controls();
    if (excel_app)
        excel_app->set_interactive(true);
}

void QuellixReceiver::on_pushButton_stop_clicked()
{
    if (run_state == Idle)
        return;
    if (!confirmed(confirm_box, tr("Do you want to stop?")))
        return;
    run_state = Idle;
    update_run_controls();
    if (excel_app) {
        excel_app->set_interactive(true);
        close_excel(false);
    }
    start_pending_loads();
}

void QuellixReceiver::close_excel(bool release_links)
{
    for (DeviceRow *d : qAsConst(rows)) {
        if (release_links)
            d->worker.disconnect_device();
        if (d->workbook) {
            d->workbook->close(); // a shared workbook's second close does nothing
            d->workbook = nullptr;
        }
        d->workbook_sheets.clear();
        d->current_sheet.clear();
    }
    held_elsewhere_told.clear();
    if (excel_app) {
        excel_app->quit();
        delete excel_app;
        excel_app = nullptr;
    }
}

void QuellixReceiver::warn_if_held_elsewhere(int r, sheet::Workbook *workbook)
{
    if (!workbook || held_elsewhere_told.contains(workbook))
        return;
    if (!workbook->held_elsewhere())
        return;
    held_elsewhere_told << workbook;
    const QString name = QFileInfo(workbook->path()).fileName();
    queue_run_notice(tr("Item %1: the workbook %2 is open in another program. Readings saved "
                        "now may be lost when that program saves it: close it there.")
                         .arg(r + 1)
                         .arg(name));
}

QString QuellixReceiver::moved_sheet_notice(int r, int i) const
{
    // The sheet list was loaded earlier; if the workbook has changed since, the sheet at
    // this place is another one and readings would land on the wrong sheet.
    const DeviceRow *d = rows.value(r);
    if (!d || i < 0 || i >= d->workbook_sheets.size() || i >= d->sheet_entries.size())
        return QString();
    const QString name = d->sheet_entries[i].sheet_name;
    if (d->workbook_sheets.at(i) == name)
        return QString();
    return tr("Item %1: the sheet %2 is no longer where it was in the workbook. Reload the "
              "workbook; until then its readings are shown but not written.")
        .arg(r + 1)
        .arg(name);
}

void QuellixReceiver::queue_run_notice(const QString &text)
{
    pending_run_notices << text;
    if (!run_notice || !run_notice->isVisible())
        show_next_run_notice();
}

void QuellixReceiver::show_next_run_notice()
{
    if (pending_run_notices.isEmpty())
        return;
    if (!run_notice) {
        run_notice = new QMessageBox(QMessageBox::Warning, QString(), QString(),
                                     QMessageBox::Ok, this);
        connect(run_notice, &QMessageBox::finished, this,
                [this] { show_next_run_notice(); }, Qt::QueuedConnection);
    }
    run_notice->setWindowTitle(tr("Prompt information"));
    run_notice->setText(pending_run_notices.takeFirst());
    // open(), not exec(): no nested event loop, so intake goes on in arrival order.
    run_notice->open();
}
