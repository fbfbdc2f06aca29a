#include "ui/quellixreceiver.h"

#include "acquisition/devicerow.h"
#include "acquisition/tablestore.h"
#include "app/config.h"
#include "ui/adddevice.h"
#include "ui/qfullscreen.h"
#include "ui_quellixreceiver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

namespace {

constexpr int max_rows = 8;
constexpr int row_height = 40;

QString cell_text(const QTableWidget *table, int r, int c)
{
    const QTableWidgetItem *item = table->item(r, c);
    return item ? item->text() : QString();
}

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
    QHeaderView *header = ui->tableWidget->horizontalHeader();
    const int columns = ui->tableWidget->columnCount();
    for (int c = 0; c < columns; ++c)
        header->setSectionResizeMode(c, c == WorkbookColumn ? QHeaderView::Interactive
                                               : QHeaderView::ResizeToContents);
}

void QuellixReceiver::attach_row(DeviceRow *row)
{
    if (!row)
        return;
    connect(&row->worker, &BleThread::receive_data, this, &QuellixReceiver::receive_data);
    connect(&row->worker, &BleThread::connect_state, this, &QuellixReceiver::connect_state);
    rows.append(row);
}

int QuellixReceiver::row_of_worker(QObject *worker) const
{
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i) && &rows.at(i)->worker == worker)
            return i;
    return -1;
}

int QuellixReceiver::row_of_bind_button(QWidget *button) const
{
    if (!button)
        return -1;
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i) && rows.at(i)->bind_button == button)
            return i;
    return -1;
}

void QuellixReceiver::save_table()
{
    if (!table_ready)
        return;
    const QTableWidget *table = ui->tableWidget;
    QList<StoredRow> stored;
    for (int r = 0; r < table->rowCount(); ++r) {
        const DeviceRow *record = r < rows.size() ? rows.at(r) : nullptr;
        StoredRow row;
        row.true_name = record ? record->true_name : QString();
        row.name = cell_text(table, r, NameColumn);
        row.mac = cell_text(table, r, AddressColumn);
        row.excel_path = cell_text(table, r, WorkbookColumn);
        const auto *sheets = qobject_cast<const QComboBox *>(table->cellWidget(r, SheetColumn));
        row.has_sheets = sheets != nullptr;
        if (sheets) {
            row.cur_sheet = sheets->currentText();
            if (record) {
                for (const SheetEntry &entry : record->sheet_entries)
                    row.sheets.append({entry.sheet_name, entry.initial_position, entry.direction, QString()});
            }
        }
        stored.append(row);
    }
    // The table is saved after every written reading, yet a reading changes nothing that
    // is stored; rewriting and flushing an identical file would double each reading's
    // disk work. What the file holds is compared, so a hand edit is still overwritten.
    const QString path = config_path();
    const QString text = table_to_json(stored);
    if (read_config(path, QStringLiteral("/MAIN/table"), QVariant()) == QVariant(text))
        return;
    write_config(path, QStringLiteral("/MAIN/table"), text);
}

void QuellixReceiver::restore_table()
{
    table_ready = false;
    int ignored = 0;
    const QList<StoredRow> stored = table_from_json(
        read_config(config_path(), QStringLiteral("/MAIN/table"), QString()).toString(), &ignored);
    if (ignored > 0) {
        // Told once the event loop runs: the window is still being built here.
        const QString text =
            tr("The settings list %1 devices, but the table holds at most %2. The first %2 "
               "were restored; the other %3 are ignored and dropped when the table is next "
               "saved.")
                .arg(stored.size() + ignored)
                .arg(max_table_rows)
                .arg(ignored);
        QTimer::singleShot(0, this, [this, text] {
            prompt_box.setText(text);
            prompt_box.exec();
        });
    }
    ui->tableWidget->setRowCount(stored.size());
    for (int r = 0; r < stored.size(); ++r) {
        const StoredRow &content = stored.at(r);
        auto *record = new DeviceRow;
        // The last sheet of the stored name gives the position and the direction; with none,
        // the position stays empty and the selector keeps "up".
        QString position;
        int direction = 0;
        for (const StoredSheet &sheet : content.sheets) {
            SheetEntry entry;
            entry.current_position = sheet.position;
            entry.initial_position = sheet.position;
            entry.sheet_name = sheet.sheet_name;
            entry.first_write = true;
            entry.direction = sheet.direction;
            record->sheet_entries.append(entry);
            if (sheet.sheet_name == content.cur_sheet) {
                position = sheet.position;
                direction = sheet.direction;
            }
        }
        create_row_cells(r, record, content, position, direction);
    }
    table_ready = true;
}

void QuellixReceiver::direction_changed(QComboBox *selector)
{
    if (table_ready) {
        const QTableWidget *table = ui->tableWidget;
        for (int r = 0; r < table->rowCount(); ++r) {
            if (table->cellWidget(r, DirectionColumn) != selector)
                continue;
            const auto *sheets = qobject_cast<const QComboBox *>(table->cellWidget(r, SheetColumn));
            DeviceRow *record = r < rows.size() ? rows.at(r) : nullptr;
            if (sheets && record) {
                const int s = sheets->currentIndex();
                if (s >= 0 && s < record->sheet_entries.size())
                    record->sheet_entries[s].direction = selector->currentIndex();
            }
            break;
        }
    }
    save_table();
}

void QuellixReceiver::create_row_cells(int r, DeviceRow *record, const StoredRow &content,
                                       const QString &position, int direction)
{
    QTableWidget *table = ui->tableWidget;
    const Qt::ItemFlags shown_only = Qt::ItemIsEditable; // drawn disabled, not selectable

    table->setItem(r, NameColumn, new QTableWidgetItem(content.name));
    table->setItem(r, AddressColumn, make_item(content.mac, shown_only));
    table->setItem(r, StateColumn, make_item(tr("Not connected"), shown_only));

    auto *bind = new QPushButton(tr("Bind"), this);
    connect(bind, &QPushButton::clicked, this, &QuellixReceiver::click_bind);
    table->setCellWidget(r, BindColumn, bind);

    table->setItem(r, ReadingColumn, make_item(QString(), shown_only));
    table->setItem(r, WorkbookColumn, make_item(content.excel_path, Qt::ItemIsEnabled));

    auto *sheets = new QComboBox(this);
    for (const SheetEntry &entry : qAsConst(record->sheet_entries))
        sheets->addItem(QIcon(), entry.sheet_name);
    const int current = sheets->findText(content.cur_sheet);
    if (current >= 0)
        sheets->setCurrentIndex(current);
    connect(sheets, &QComboBox::currentTextChanged, this, &QuellixReceiver::sheet_changed);
    table->setCellWidget(r, SheetColumn, sheets);

    table->setItem(r, PositionColumn, new QTableWidgetItem(position));

    QComboBox *directions = make_direction_selector();
    // A hand-edited direction outside 0..3 leaves the selector without a current item.
    directions->setCurrentIndex(direction);
    table->setCellWidget(r, DirectionColumn, directions);

    table->setCellWidget(r, SelectColumn, new QCheckBox(this));

    apply_column_modes();
    record->bind_button = bind;
    record->true_name = content.true_name;
    attach_row(record);
    table->setRowHeight(r, row_height);
}

void QuellixReceiver::discard_row(DeviceRow *record)
{
    if (!record)
        return;
    // Nothing the worker still reports may reach the window for a record that is gone.
    disconnect(&record->worker, nullptr, this, nullptr);
    if (waiting && waiting->st == record)
        waiting->st = nullptr; // its bind time-out has no row to reset any more
    delete record; // its worker tells BlueZ to disconnect as it goes
}

void QuellixReceiver::on_pushButton_add_clicked()
{
    AddDevice dialog(nullptr);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QTableWidget *table = ui->tableWidget;
    // Tested after the dialog, so it opens even when the table is full.
    if (table->rowCount() >= max_rows) {
        prompt_box.setText(tr("Add up to 8 devices."));
        prompt_box.exec();
        return;
    }
    for (int r = 0; r < table->rowCount(); ++r) {
        if (cell_text(table, r, AddressColumn) == dialog.device_address) {
            prompt_box.setText(tr("The device already exists."));
            prompt_box.exec();
            return;
        }
    }

    table_ready = false;
    const int n = table->rowCount();
    table->setRowCount(n + 1);
    StoredRow content;
    content.true_name = dialog.device_name;
    content.name = dialog.device_name;
    content.mac = dialog.device_address;
    content.excel_path = QStringLiteral("...");
    create_row_cells(n, new DeviceRow, content, QStringLiteral("A1"), 1);
    table_ready = true;
    save_table();
}

void QuellixReceiver::on_pushButton_delete_clicked()
{
    QTableWidget *table = ui->tableWidget;
    table_ready = false;
    int n = table->rowCount();
    bool found = false;
    for (int r = n - 1; r >= 0; --r) {
        const auto *check = qobject_cast<const QCheckBox *>(table->cellWidget(r, SelectColumn));
        if (!check || check->checkState() != Qt::Checked)
            continue;
        found = true;
        confirm_box->setText(tr("Are you sure delete") + QLatin1Char('"') + cell_text(table, r, NameColumn)
                             + QLatin1Char('"') + QLatin1Char('?'));
        if (confirm_box->exec() != 0)
            continue;
        table->removeRow(r);
        if (r < rows.size())
            discard_row(rows.takeAt(r));
        --n;
    }
    table_ready = true;
    if (found) {
        table->setRowCount(n);
        save_table();
    } else {
        prompt_box.setText(tr("Please check the device that needs to be deleted first."));
        prompt_box.exec();
    }
}
