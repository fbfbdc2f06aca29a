#include "ui/quellixreceiver.h"

#include "base/config.h"
#include "sheet/engines.h"
#include "ui/stationview.h"
#include "ui/tableview.h"
#include "ui_quellixreceiver.h"

#include <QAction>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString view_key = QStringLiteral("/WINDOW/view");
// Keys a foot switch (or the keyboard) sends: one for "next part", one per row for "skip".
const QString next_part_key = QStringLiteral("/MAIN/next_part_key");
const QString skip_keys_key = QStringLiteral("/MAIN/skip_keys");
const QString default_next_part_key = QStringLiteral("F9");
const QString default_skip_keys = QStringLiteral("F1;F2;F3;F4;F5;F6;F7;F8");

QLabel *field_label(const QString &name, QWidget *buddy, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setBuddy(buddy);
    return label;
}

} // namespace

void QuellixReceiver::build_floor_view()
{
    // Above the views: what is measured and by whom, typed or scanned (a scanner types the
    // code and Enter into the focused field), and "next part".
    tableview::use_two_line_header(ui->tableWidget);
    auto *floor = new QWidget(this);
    auto *column = new QVBoxLayout(floor);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto *bar = new QHBoxLayout;
    part_edit = new QLineEdit(floor);
    part_edit->setObjectName(QStringLiteral("lineEdit_part"));
    part_edit->setClearButtonEnabled(true);
    operator_edit = new QLineEdit(floor);
    operator_edit->setObjectName(QStringLiteral("lineEdit_operator"));
    operator_edit->setClearButtonEnabled(true);
    operator_edit->setMaximumWidth(220);
    next_part_button = new QPushButton(floor);
    next_part_button->setObjectName(QStringLiteral("pushButton_next_part"));
    next_part_button->setFocusPolicy(Qt::NoFocus); // the part field keeps the scanner's typing
    bar->addWidget(field_label(QStringLiteral("label_part"), part_edit, floor));
    bar->addWidget(part_edit, 2);
    bar->addWidget(field_label(QStringLiteral("label_operator"), operator_edit, floor));
    bar->addWidget(operator_edit, 1);
    bar->addWidget(next_part_button);
    column->addLayout(bar);
    floor_notice = new QLabel(floor);
    floor_notice->setObjectName(QStringLiteral("label_floor_notice"));
    floor_notice->hide();
    column->addWidget(floor_notice);

    views = new QTabWidget(floor);
    views->setObjectName(QStringLiteral("tabWidget_views"));
    delete ui->horizontalLayout->replaceWidget(ui->tableWidget, floor); // the table's old layout item
    ui->horizontalLayout->setStretch(0, 1);
    views->addTab(ui->tableWidget, QString());
    station_view = new StationView(views);
    station_view->setObjectName(QStringLiteral("stationView"));
    station_view->follow(ui->tableWidget->model());
    views->addTab(station_view, QString());
    column->addWidget(views, 1);
    views->setCurrentIndex(
        read_config(config_path(), view_key, QString()).toString() == QLatin1String("station") ? 1 : 0);
    connect(views, &QTabWidget::currentChanged, this, [](int index) {
        write_config(config_path(), view_key, index == 1 ? QStringLiteral("station") : QStringLiteral("table"));
    });

    connect(part_edit, &QLineEdit::returnPressed, this, &QuellixReceiver::part_entered);
    connect(part_edit, &QLineEdit::editingFinished, this, [this] { run.set_part(part_edit->text()); });
    connect(operator_edit, &QLineEdit::returnPressed, this, &QuellixReceiver::operator_entered);
    connect(operator_edit, &QLineEdit::editingFinished, this,
            [this] { run.set_operator(operator_edit->text()); });
    connect(next_part_button, &QPushButton::clicked, this, &QuellixReceiver::next_part);
    connect(station_view, &StationView::skip_clicked, this, &QuellixReceiver::skip_row);
    connect(&run, &AcquisitionRun::skip_refused, this, [this](int r, const QString &reason) {
        tell_floor(tr("Item %1 was not skipped: %2.").arg(r + 1).arg(reason), true);
    });
    connect(&run, &AcquisitionRun::skipped, this,
            [this](int r, const QString &, const QString &, const QString &cell, const QJsonObject &) {
                tell_floor(tr("Item %1: %2 left empty.").arg(r + 1).arg(cell), false);
            });

    const QString next_key =
        read_config(config_path(), next_part_key, default_next_part_key).toString();
    auto *next = new QShortcut(QKeySequence(next_key), this);
    next->setObjectName(QStringLiteral("shortcut_next_part"));
    connect(next, &QShortcut::activated, this, &QuellixReceiver::next_part);
    const QStringList skip_keys = read_config(config_path(), skip_keys_key, default_skip_keys)
                                      .toString()
                                      .split(QLatin1Char(';'));
    for (int r = 0; r < skip_keys.size() && r < DeviceRows::max_rows; ++r) {
        if (skip_keys.at(r).trimmed().isEmpty())
            continue;
        auto *skip = new QShortcut(QKeySequence(skip_keys.at(r).trimmed()), this);
        skip->setObjectName(QStringLiteral("shortcut_skip_%1").arg(r + 1));
        connect(skip, &QShortcut::activated, this, [this, r] { skip_row(r); });
    }

    ui->tableWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->tableWidget, &QWidget::customContextMenuRequested, this, &QuellixReceiver::table_menu);
    connect(&run, &AcquisitionRun::state_changed, this, [this](RunState state) {
        floor_rows_changed();
        // What a run told (a skip, the next part) is past once it ended.
        if (state == Idle)
            floor_notice->hide();
        // The scanner's next code goes into the part field, whatever was clicked for the run.
        if (!qobject_cast<QLineEdit *>(focusWidget()))
            part_edit->setFocus();
    });
    // Clicked, a command button does not take the focus from the part field (a scanner types
    // into whatever has it); the keyboard still reaches them with Tab.
    for (QPushButton *button : {ui->pushButton_start, ui->pushButton_pause, ui->pushButton_stop,
                                ui->pushButton_add, ui->pushButton_delete, ui->pushButton_reload,
                                ui->pushButton_system_option})
        button->setFocusPolicy(Qt::TabFocus);

    rebind_action = new QAction(this);
    rebind_action->setObjectName(QStringLiteral("action_rebind"));
    rebind_action->setCheckable(true);
    rebind_action->setChecked(DeviceRows::resume_at_start());
    connect(rebind_action, &QAction::triggered, this, &QuellixReceiver::on_action_rebind_triggered);
}

void QuellixReceiver::floor_texts()
{
    findChild<QLabel *>(QStringLiteral("label_part"))->setText(tr("&Part / serial:"));
    findChild<QLabel *>(QStringLiteral("label_operator"))->setText(tr("&Operator:"));
    part_edit->setPlaceholderText(tr("scan or type, then Enter"));
    operator_edit->setPlaceholderText(tr("operator id"));
    const QString key = read_config(config_path(), next_part_key, default_next_part_key).toString();
    next_part_button->setText(tr("Next part (%1)").arg(key));
    next_part_button->setToolTip(
        tr("Tools without a reading for this part leave their cell empty, so that every tool "
           "goes on to the next part on the same line"));
    views->setTabText(0, tr("Table"));
    views->setTabText(1, tr("Station view"));
    rebind_action->setText(tr("Bind tools again at start"));
    rebind_action->setToolTip(
        tr("Tools bound when the program ended are bound again at start, and the Select ticks are "
           "kept"));
    // The tiles are made again in the new language.
    station_view->show_rows({});
    floor_rows_changed();
}

void QuellixReceiver::on_action_rebind_triggered(bool checked)
{
    DeviceRows::set_resume_at_start(checked);
}

void QuellixReceiver::floor_rows_changed()
{
    if (!station_view)
        return;
    // During a run the tools taking part; outside one the ticked ones, or every tool.
    QList<int> shown;
    for (int r = 0; r < rows.size(); ++r)
        if (rows.at(r)->checked)
            shown << r;
    if (shown.isEmpty() && run_state() == Idle)
        for (int r = 0; r < rows.size(); ++r)
            shown << r;
    station_view->show_rows(shown);
    for (int r : shown)
        if (StationTile *tile = station_view->tile_of(r))
            tile->skip_button()->setEnabled(run_state() != Idle);
    next_part_button->setEnabled(run_state() != Idle);
    update_run_line();
}

void QuellixReceiver::update_run_line()
{
    if (!station_view)
        return;
    switch (run_state()) {
    case Idle:
        station_view->set_run_line(tr("No run. Tick the tools that take part, then press Start."), false);
        break;
    case Paused:
        station_view->set_run_line(tr("Paused: readings are shown, not written. The workbooks can be "
                                      "edited; press Continue to go on."),
                                   true);
        break;
    case Running: {
        if (run.opening() || run.awaiting_answer()) {
            station_view->set_run_line(tr("Starting: the run writes nothing until its workbooks are open and "
                                          "the questions at Start are answered."),
                                       true);
            break;
        }
        QString text = tr("Running.");
        if (run.engine() == sheet::calc_engine())
            text += QLatin1Char(' ')
                    + tr("Typing into the workbooks is blocked while the run goes on; press Pause to "
                         "work in them.");
        station_view->set_run_line(text, false);
        break;
    }
    }
}

void QuellixReceiver::part_entered()
{
    run.set_part(part_edit->text());
    // The next scan replaces it.
    part_edit->selectAll();
    tell_floor(run.part().isEmpty() ? tr("No part number: readings are recorded without one.")
                                    : tr("Part %1: the following readings are recorded for it.").arg(run.part()),
               false);
}

void QuellixReceiver::operator_entered()
{
    run.set_operator(operator_edit->text());
    part_edit->setFocus();
    part_edit->selectAll();
}

void QuellixReceiver::next_part()
{
    if (run_state() == Idle) {
        tell_floor(tr("Next part works during a run."), true);
        return;
    }
    const int skipped = run.next_part();
    part_edit->clear();
    part_edit->setFocus();
    tell_floor(skipped > 0 ? tr("Next part: %1 tool(s) had no reading for the last part; their cells were "
                                "left empty.")
                                 .arg(skipped)
                           : tr("Next part: scan or type its number."),
               false);
}

void QuellixReceiver::skip_row(int r)
{
    if (!rows.at(r))
        return;
    run.skip(r); // told through skipped() or skip_refused()
}

void QuellixReceiver::tell_floor(const QString &text, bool warn)
{
    floor_notice->setText(text);
    floor_notice->setStyleSheet(warn ? QStringLiteral("color: rgb(170, 0, 0); font-weight: bold;")
                                     : QStringLiteral("color: rgb(0, 60, 150);"));
    floor_notice->show();
}

void QuellixReceiver::table_menu(const QPoint &at)
{
    const int r = ui->tableWidget->rowAt(at.y());
    if (!rows.at(r))
        return;
    QMenu menu(this);
    QAction *skip = menu.addAction(tr("Skip: leave this tool's next cell empty"));
    skip->setEnabled(run_state() != Idle);
    QAction *part = menu.addAction(tr("Part number into a column\u2026"));
    part->setEnabled(run_state() == Idle);
    QAction *quality = menu.addAction(tr("Characteristic..."));
    QAction *chosen = menu.exec(ui->tableWidget->viewport()->mapToGlobal(at));
    if (chosen == skip)
        skip_row(r);
    else if (chosen == part)
        ask_part_column(r);
    else if (chosen == quality)
        edit_quality(r);
}

void QuellixReceiver::ask_part_column(int r)
{
    bool ok = false;
    const QString column =
        QInputDialog::getText(this, tr("Prompt information"),
                              tr("Write the part number into this column of each reading's row (a "
                                 "letter such as A; empty for none):"),
                              QLineEdit::Normal, rows.at(r) ? rows.at(r)->part_column : QString(), &ok)
            .trimmed()
            .toUpper();
    if (!ok || !rows.at(r))
        return;
    if (!column.isEmpty() && !is_column_name(column)) {
        prompt_box.setText(tr("%1 is not a column: give its letters, from A to XFD.").arg(column));
        prompt_box.exec();
        return;
    }
    rows.set_part_column(r, column);
    save_table();
}

void QuellixReceiver::tell_no_tray_once()
{
    if (no_tray_told)
        return;
    no_tray_told = true;
    queue_run_notice(tr("This desktop has no system tray: the window was minimised instead of "
                        "hidden, and the program goes on running. Quit ends it (System Option, "
                        "Quit)."));
}
