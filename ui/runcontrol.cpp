#include "ui/quellixreceiver.h"

#include "sheet/engines.h"
#include "ui/placement.h"
#include "ui/qfullscreen.h"
#include "ui/tableview.h"
#include "ui_quellixreceiver.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QWindow>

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

void set_widget_enabled(QTableWidget *table, int r, int c, bool enabled)
{
    if (QWidget *w = table->cellWidget(r, c))
        w->setEnabled(enabled);
}

} // namespace

void QuellixReceiver::update_run_controls()
{
    const bool running = run_state() == Running;
    const bool paused = run_state() == Paused;
    const bool idle = run_state() == Idle;

    ui->pushButton_start->setEnabled(!running);
    ui->pushButton_stop->setEnabled(!idle);
    ui->pushButton_pause->setEnabled(running);
    ui->pushButton_add->setEnabled(idle);
    ui->pushButton_delete->setEnabled(idle);
    // A pause is when a workbook changed in another program is read again.
    ui->pushButton_reload->setEnabled(!running);
    engine_menu.setEnabled(idle); // a run keeps the engine it started with

    QTableWidget *table = ui->tableWidget;
    const Qt::ItemFlags flags = idle ? default_item_flags : Qt::ItemFlags(Qt::ItemIsEnabled);
    for (int r = 0; r < table->rowCount(); ++r) {
        set_widget_enabled(table, r, SheetColumn, !running);
        set_widget_enabled(table, r, DirectionColumn, !running);
        set_widget_enabled(table, r, SelectColumn, idle);
        // A flag change fires cellChanged, but it is no entry: were it taken for one, an
        // empty position cell would raise the entry-error box at Start, inside the start,
        // while readings are already arriving.
        const QSignalBlocker no_entry(table);
        for (const int c : {PositionColumn, NameColumn})
            if (QTableWidgetItem *item = table->item(r, c))
                item->setFlags(flags);
    }

    ui->pushButton_start->setText(paused ? tr("Continue") : tr("Start"));
}

void QuellixReceiver::on_pushButton_start_clicked()
{
    hand_placement(); // as the window stands now, should a move's hand-over still wait
    if (run_state() == Running)
        return;
    if (!confirmed(confirm_box, tr("Do you want to start?")))
        return;
    if (run_state() == Paused) {
        run.resume();
        return;
    }
    const AcquisitionRun::StartCheck check = run.check_start();
    if (!check.any_checked) {
        prompt_box.setText(tr("Please select!"));
        prompt_box.exec();
        return;
    }
    for (const int r : check.missing) {
        prompt_box.setText(tr("Item %1 EXCEL does not exist.").arg(r + 1));
        prompt_box.exec();
    }
    // Checked again: the boxes above ran the event loop.
    if (!check.missing.isEmpty() || refuse_overlaps(check.overlaps) || run_state() != Idle || run.closing())
        return;
    if (!check_calibration_at_start() || run_state() != Idle)
        return;
    begin_run();
}

bool QuellixReceiver::refuse_overlaps(const QList<AcquisitionRun::Overlap> &overlaps)
{
    if (overlaps.isEmpty())
        return false;
    QStringList lines;
    for (const AcquisitionRun::Overlap &o : overlaps)
        lines << tr("Items %1 and %2 write into one workbook and sheet (%3), and their cells meet "
                    "at %4.")
                     .arg(o.row_a + 1)
                     .arg(o.row_b + 1)
                     .arg(o.sheet, o.cell);
    prompt_box.setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n')
                       + tr("Their readings would be written over each other. Give one of them "
                            "another sheet, initial position or direction, or untick it."));
    prompt_box.exec();
    return true;
}

void QuellixReceiver::begin_run()
{
    // Until the start is complete (or refused) a held workbook is asked about, not told.
    starting = true;
    run.start();
    // An office opening the workbooks: the window waits with the overlay, not frozen;
    // started() goes on.
    if (run.opening())
        show_waiting(&run);
}

void QuellixReceiver::run_refused()
{
    starting = false;
    if (waiting && waiting->st == &run)
        take_waiting_down();
    QStringList lines;
    for (const AcquisitionRun::Unwritable &u : run.unwritable()) {
        const DeviceRow *row = rows.at(u.row);
        lines << tr("Item %1 (%2): %3").arg(u.row + 1).arg(row ? row->name : QString(), u.reason);
    }
    prompt_box.setText(tr("The run does not start: these items cannot be written. Put them "
                          "right or untick them.")
                       + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
    prompt_box.exec();
}

void QuellixReceiver::hand_placement()
{
    const QScreen *screen = windowHandle() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
    if (!screen || !isVisible() || isMinimized())
        return; // kept as last handed over
    const SpreadsheetArea where = spreadsheet_area(screen->availableGeometry(), frameGeometry());
    spreadsheet_beside = where.beside;
    run.set_placement(where.area);
}

void QuellixReceiver::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    placement_timer.start();
}

void QuellixReceiver::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placement_timer.start();
}

void QuellixReceiver::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placement_timer.start();
}

void QuellixReceiver::run_started()
{
    starting = false;
    if (!spreadsheet_beside) {
        // No room beside: the spreadsheet's windows stand behind this one.
        raise();
        activateWindow();
    }
    if (waiting && waiting->st == &run)
        take_waiting_down();
    update_run_line(); // opened: the questions, if any, come next
    if (!answer_held_workbooks())
        return;
    const QList<AcquisitionRun::FilledStart> filled = run.filled_starts();
    if (!filled.isEmpty())
        run.answer_filled(ask_about_filled(filled));
    update_run_line();
}

bool QuellixReceiver::answer_held_workbooks()
{
    const QList<AcquisitionRun::HeldStart> held = run.held_starts();
    if (held.isEmpty())
        return true;
    QStringList lines;
    for (const AcquisitionRun::HeldStart &h : held)
        lines << tr("Item %1: %2").arg(h.row + 1).arg(QDir::toNativeSeparators(h.path));
    const bool calc = sheet::engine_names().contains(sheet::calc_engine());
    QMessageBox box(QMessageBox::Warning, tr("Prompt information"),
                    tr("These workbooks are open in another program:") + QLatin1Char('\n')
                        + lines.join(QLatin1Char('\n')) + QLatin1Char('\n')
                        + tr("When that program saves them, it writes its own older copy over "
                             "the readings saved now. Close them there first."),
                    QMessageBox::NoButton, this);
    QPushButton *through_calc =
        calc ? box.addButton(tr("Write through LibreOffice Calc"), QMessageBox::AcceptRole) : nullptr;
    QPushButton *anyway = box.addButton(tr("Start anyway"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(tr("Cancel the start"), QMessageBox::RejectRole);
    box.setDefaultButton(through_calc ? through_calc : cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == anyway) {
        run.answer_held(AcquisitionRun::HeldChoice::StartAnyway);
        return true;
    }
    run.answer_held(AcquisitionRun::HeldChoice::Cancel);
    if (through_calc && box.clickedButton() == through_calc) {
        // The office writes into its own open document, so nothing is lost to its save.
        choose_engine(sheet::calc_engine());
        begin_run();
    }
    return false;
}

AcquisitionRun::FilledChoice
QuellixReceiver::ask_about_filled(const QList<AcquisitionRun::FilledStart> &filled)
{
    QStringList lines;
    for (const AcquisitionRun::FilledStart &f : filled) {
        const DeviceRow *row = rows.at(f.row);
        lines << tr("Item %1 (%2): sheet %3, cell %4 holds %5")
                     .arg(f.row + 1)
                     .arg(row ? row->name : QString(), f.sheet, f.cell, f.value);
    }
    QMessageBox box(QMessageBox::Question, tr("Prompt information"),
                    tr("The first cells of this run already hold values:") + QLatin1Char('\n')
                        + lines.join(QLatin1Char('\n')),
                    QMessageBox::NoButton, this);
    QPushButton *go_on = box.addButton(tr("Continue after them"), QMessageBox::AcceptRole);
    QPushButton *overwrite =
        box.addButton(tr("Overwrite from the initial cells"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(tr("Cancel the start"), QMessageBox::RejectRole);
    box.setDefaultButton(go_on);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == go_on)
        return AcquisitionRun::FilledChoice::ContinueAfter;
    if (box.clickedButton() == overwrite)
        return AcquisitionRun::FilledChoice::Overwrite;
    return AcquisitionRun::FilledChoice::Cancel;
}

void QuellixReceiver::on_pushButton_pause_clicked() { run.pause(); }

void QuellixReceiver::on_pushButton_stop_clicked()
{
    if (run_state() == Idle)
        return;
    if (!confirmed(confirm_box, tr("Do you want to stop?")))
        return;
    run.stop();
    if (run.closing())
        show_waiting(&run); // until closed(): the office stores and closes the workbooks
    else
        start_pending_loads();
}

void QuellixReceiver::close_excel(bool release_links) { run.close(release_links); }

void QuellixReceiver::connect_run_reports()
{
    connect(&run, &AcquisitionRun::state_changed, this, [this] { update_run_controls(); });
    connect(&run, &AcquisitionRun::started, this, &QuellixReceiver::run_started);
    connect(&run, &AcquisitionRun::start_refused, this, &QuellixReceiver::run_refused);
    connect(&run, &AcquisitionRun::closed, this, [this] {
        if (!waiting || waiting->st != &run)
            return; // closed in place
        take_waiting_down();
        start_pending_loads();
    });
    connect(&run, &AcquisitionRun::sheet_moved, this, [this](int r, const QString &sheet) {
        queue_run_notice(tr("Item %1: the sheet %2 is no longer where it was in the workbook. "
                            "Reload the workbook; until then its readings are shown but not "
                            "written.")
                             .arg(r + 1)
                             .arg(sheet));
    });
    connect(&run, &AcquisitionRun::held_elsewhere, this, [this](int r, const QString &path) {
        if (starting && run.engine() == sheet::xlsx_engine())
            return; // asked about as the run starts
        queue_run_notice(tr("Item %1: the workbook %2 is open in another program. Readings "
                            "saved now may be lost when that program saves it: close it there.")
                             .arg(r + 1)
                             .arg(QFileInfo(path).fileName()));
    });
    // A late report (an engine that stores on its own thread) may concern an earlier reading
    // than the one shown by then.
    connect(&run, &AcquisitionRun::reading_saving, this,
            [this](int r, const QString &, const QString &workbook, const QString &sheet,
                   const QString &cell) {
                if (QTableWidgetItem *shown = ui->tableWidget->item(r, ReadingColumn))
                    shown->setData(tableview::WhereRole, QStringList{workbook, sheet, cell});
            });
    connect(&run, &AcquisitionRun::reading_not_written, this,
            [this](int r, const QString &, const QString &reason, const QString &workbook,
                   const QString &sheet, const QString &cell) {
                if (shows_reading(r, workbook, sheet, cell, true))
                    mark_reading(r, true, reason);
            });
    connect(&run, &AcquisitionRun::reading_written, this,
            [this](int r, const QString &, const QString &workbook, const QString &sheet,
                   const QString &cell) {
                if (shows_reading(r, workbook, sheet, cell, false))
                    show_reading_status(r, int(tableview::ReadingStatus::Recorded), QString());
            });
    connect(&run, &AcquisitionRun::reading_not_recorded, this,
            [this](int r, const QString &, const QString &reason) {
                show_reading_status(r, int(tableview::ReadingStatus::NotRecorded),
                                    tr("Not recorded: %1").arg(reason));
            });
    connect(&run, &AcquisitionRun::next_cell_changed, this, &QuellixReceiver::show_next_cell);
    connect(&run, &AcquisitionRun::cell_kept, this,
            [this](int r, const QString &reading, const QString &sheet, const QString &reason) {
                queue_run_notice(tr("Item %1: the reading %2 was not written on sheet %3: %4. A "
                                    "formula, or a value this run did not write, is not written "
                                    "over; the row's next readings go on to the cells after it. "
                                    "Readings not written are kept in the reading log.")
                                     .arg(r + 1)
                                     .arg(reading, sheet, reason));
            });
    connect(&run, &AcquisitionRun::readings_rewritten, this,
            [this](int r, const QString &path, int count, const QString &by) {
                queue_run_notice(
                    tr("Item %1: %2 was saved in another program (by %3), which erased %4 "
                       "readings of this run from it. They have been written into it again.")
                        .arg(r + 1)
                        .arg(QFileInfo(path).fileName(), by.isEmpty() ? tr("an unknown user") : by)
                        .arg(count));
            });
    connect(&run, &AcquisitionRun::unit_changed, this, [this](int r, LengthUnit from, LengthUnit to) {
        queue_run_notice(tr("Item %1: the tool now sends readings in %2 instead of %3, so its "
                            "column mixes units. Check the tool's unit setting.")
                             .arg(r + 1)
                             .arg(unit_symbol(to), unit_symbol(from)));
    });
    connect(&station, &Station::reading_log_failing, this,
            [this](const QString &path, const QString &error) {
                queue_run_notice(tr("The reading log %1 cannot be written (%2). Readings still go "
                                    "into the workbooks.")
                                     .arg(QDir::toNativeSeparators(path), error));
            });
    connect(&station, &Station::journal_failing, this,
            [this](const QString &path, const QString &error) {
                queue_run_notice(tr("The reading journal %1 cannot be written (%2). Readings still "
                                    "go into the workbooks, but a crash now may lose their record.")
                                     .arg(QDir::toNativeSeparators(path), error));
            });
    connect(&run, &AcquisitionRun::writes_recovered, this,
            [this](int r) { mark_reading(r, false, QString()); });
    connect(&run, &AcquisitionRun::writes_failing, this,
            [this](int r, const QString &reading, const QString &reason) {
                queue_run_notice(tr("Item %1: the reading %2 could not be saved in the workbook "
                                    "(%3). The run goes on; readings are not saved until this "
                                    "is put right.")
                                     .arg(r + 1)
                                     .arg(reading, reason));
            });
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
