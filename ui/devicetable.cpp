#include "ui/quellixreceiver.h"

#include "sheet/cellposition.h"
#include "ui/adddevice.h"
#include "ui/qfullscreen.h"
#include "ui/tableview.h"
#include "ui_quellixreceiver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>

namespace {

constexpr int row_height = 40;

QTableWidgetItem *make_item(const QString &text, Qt::ItemFlags flags)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(flags);
    return item;
}

} // namespace

QComboBox *QuellixReceiver::make_direction_selector()
{
    auto *selector = new QComboBox(this);
    auto *edit = new QLineEdit(this);
    edit->setReadOnly(true);
    edit->setAlignment(Qt::AlignCenter);
    selector->setLineEdit(edit);
    selector->setIconSize(QSize(32, 32));
    selector->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    selector->addItem(QIcon(QStringLiteral(":/up.png")), direction_name(0), 0);
    selector->addItem(QIcon(QStringLiteral(":/down.png")), direction_name(1), 1);
    selector->addItem(QIcon(QStringLiteral(":/left.png")), direction_name(2), 2);
    selector->addItem(QIcon(QStringLiteral(":/right.png")), direction_name(3), 3);
    selector->setCurrentIndex(0);
    connect(selector, &QComboBox::currentTextChanged, this,
            [this, selector](const QString &) { direction_changed(selector); });
    return selector;
}

void QuellixReceiver::apply_column_modes()
{
    // Every column keeps the width the operator gives it (remembered with the window), but
    // never less than its contents need; the workbook column takes the rest.
    tableview::fit_columns(ui->tableWidget);
}

void QuellixReceiver::attach_row(int r)
{
    DeviceRow *row = rows.at(r);
    if (!row)
        return;
    connect(&row->worker, &BleThread::connect_state, this, &QuellixReceiver::connect_state);
    connect(&row->worker, &BleThread::link_lost, this, &QuellixReceiver::link_lost);
    connect(&row->worker, &BleThread::service_missing, this, &QuellixReceiver::service_missing);
    connect(&row->worker, &BleThread::battery_level, this, &QuellixReceiver::battery_level);
}

int QuellixReceiver::row_of_worker(QObject *worker) const { return rows.row_of_worker(worker); }

int QuellixReceiver::row_of_bind_button(QWidget *button) const
{
    return button ? row_of_cell_widget(BindColumn, button) : -1;
}

int QuellixReceiver::row_of_cell_widget(int column, const QObject *widget) const
{
    const QTableWidget *table = ui->tableWidget;
    for (int r = 0; r < table->rowCount() && r < rows.size(); ++r)
        if (table->cellWidget(r, column) == widget)
            return r;
    return -1;
}

void QuellixReceiver::save_table()
{
    if (table_ready)
        rows.save();
}

void QuellixReceiver::restore_table()
{
    table_ready = false;
    int ignored = 0;
    const QList<DeviceRows::Shown> shown = rows.restore(&ignored);
    if (ignored > 0) {
        // Told once the event loop runs: the window is still being built here.
        const QString text =
            tr("The settings list %1 devices, but the table holds at most %2. The first %2 "
               "were restored; the other %3 are ignored and dropped when the table is next "
               "saved.")
                .arg(rows.size() + ignored)
                .arg(max_table_rows)
                .arg(ignored);
        QTimer::singleShot(0, this, [this, text] {
            prompt_box.setText(text);
            prompt_box.exec();
        });
    }
    ui->tableWidget->setRowCount(rows.size());
    for (int r = 0; r < rows.size(); ++r)
        create_row_cells(r, shown.at(r).position, shown.at(r).direction);
    table_ready = true;
}

void QuellixReceiver::direction_changed(QComboBox *selector)
{
    if (table_ready) {
        const int r = row_of_cell_widget(DirectionColumn, selector);
        if (r >= 0)
            rows.set_direction(r, selector->currentIndex());
    }
    save_table();
}

void QuellixReceiver::create_row_cells(int r, const QString &position, int direction)
{
    QTableWidget *table = ui->tableWidget;
    // The row exists already; its half-built cells must not reach the edit handler.
    const QSignalBlocker building(table);
    const DeviceRow *row = rows.at(r);
    const Qt::ItemFlags shown_only = Qt::ItemIsEditable; // not selectable; its delegate draws it
    // Read from a distance: drawn enabled (never grey), but neither selectable nor editable.
    const Qt::ItemFlags readable = Qt::ItemIsEnabled;

    table->setItem(r, NameColumn, new QTableWidgetItem(row->name));
    table->setItem(r, AddressColumn, make_item(row->mac, readable));
    table->setItem(r, StateColumn, make_item(tr("Not connected"), readable));

    auto *bind = new QPushButton(tr("Bind"), this);
    connect(bind, &QPushButton::clicked, this, &QuellixReceiver::click_bind);
    table->setCellWidget(r, BindColumn, bind);

    table->setItem(r, ReadingColumn, new tableview::ReadingItem(shown_only));
    table->setItem(r, WorkbookColumn, make_item(row->excel_path, Qt::ItemIsEnabled));

    auto *sheets = new QComboBox(this);
    for (const SheetEntry &entry : row->sheet_entries)
        sheets->addItem(QIcon(), entry.sheet_name);
    if (row->selected_sheet >= 0)
        sheets->setCurrentIndex(row->selected_sheet);
    connect(sheets, &QComboBox::currentTextChanged, this, &QuellixReceiver::sheet_changed);
    table->setCellWidget(r, SheetColumn, sheets);

    table->setItem(r, PositionColumn, new QTableWidgetItem(position));

    QComboBox *directions = make_direction_selector();
    // A hand-edited direction outside 0..3 leaves the selector without a current item.
    directions->setCurrentIndex(direction);
    table->setCellWidget(r, DirectionColumn, directions);

    auto *check = new QCheckBox(this);
    check->setChecked(row->checked); // kept from the last session unless switched off
    connect(check, &QCheckBox::toggled, this, [this, check](bool on) {
        rows.set_checked(row_of_cell_widget(SelectColumn, check), on);
        save_table();
        floor_rows_changed();
    });
    table->setCellWidget(r, SelectColumn, check);

    apply_column_modes();
    attach_row(r);
    table->setRowHeight(r, row_height);
    floor_rows_changed();
}

void QuellixReceiver::on_pushButton_add_clicked()
{
    AddDevice dialog(nullptr);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Tested after the dialog, so it opens even when the table is full.
    switch (rows.add(dialog.device_name, dialog.device_address)) {
    case DeviceRows::AddResult::TableFull:
        prompt_box.setText(tr("Add up to 8 devices."));
        prompt_box.exec();
        return;
    case DeviceRows::AddResult::AlreadyThere:
        prompt_box.setText(tr("The device already exists."));
        prompt_box.exec();
        return;
    case DeviceRows::AddResult::Added:
        break;
    }
    table_ready = false;
    const int n = rows.size() - 1;
    ui->tableWidget->setRowCount(n + 1);
    create_row_cells(n, QStringLiteral("A1"), 1);
    table_ready = true;
    save_table();
}

void QuellixReceiver::on_pushButton_delete_clicked()
{
    QTableWidget *table = ui->tableWidget;
    table_ready = false;
    bool found = false;
    for (int r = table->rowCount() - 1; r >= 0; --r) {
        const auto *check = qobject_cast<const QCheckBox *>(table->cellWidget(r, SelectColumn));
        if (!check || check->checkState() != Qt::Checked)
            continue;
        found = true;
        const QTableWidgetItem *name = table->item(r, NameColumn);
        confirm_box->setText(tr("Are you sure delete") + QLatin1Char('"')
                             + (name ? name->text() : QString()) + QLatin1Char('"')
                             + QLatin1Char('?'));
        if (confirm_box->exec() != 0)
            continue;
        if (waiting && waiting->st == rows.at(r))
            waiting->st = nullptr; // its bind time-out has no row to reset any more
        table->removeRow(r);
        rows.remove(r);
    }
    table_ready = true;
    floor_rows_changed();
    if (found) {
        save_table();
    } else {
        prompt_box.setText(tr("Please check the device that needs to be deleted first."));
        prompt_box.exec();
    }
}

void QuellixReceiver::on_tableWidget_cellChanged(int row, int column)
{
    if (!rows.at(row))
        return;
    QTableWidget *table = ui->tableWidget;
    const QTableWidgetItem *cell = table->item(row, column);
    if (column == NameColumn) {
        if (cell)
            rows.set_name(row, cell->text());
        save_table();
        return;
    }
    if (column != PositionColumn || !cell)
        return;
    const QString t = cell->text();
    const QString u = t.toUpper();
    // Each rewrite of the cell comes back here and is checked as a new entry.
    if (!is_valid_position(u)) {
        prompt_box.setText(tr("The initial location format entered is incorrect."));
        prompt_box.exec();
        // The cell shows again what the row holds; nothing of the row changes (not even
        // where its last run got to), so no entry comes back here.
        const SheetEntry *entry = rows.at(row) ? rows.at(row)->selected_entry() : nullptr;
        if (QTableWidgetItem *again = table->item(row, PositionColumn)) {
            const QSignalBlocker quiet(table);
            again->setText(entry ? entry->initial_position : QStringLiteral("A1"));
        }
        return;
    }
    if (t != u) {
        table->item(row, PositionColumn)->setText(u);
        return;
    }
    if (table_ready && rows.set_initial_position(row, t))
        run.show_current_cell(row);
    save_table();
}
