#include "ui/quellixreceiver.h"

#include "acquisition/devicerow.h"
#include "sheet/cellposition.h"
#include "ui_quellixreceiver.h"
#include "sheet/spreadsheet.h"

#include <QComboBox>

void QuellixReceiver::on_tableWidget_cellChanged(int row, int column)
{
    if (row < 0 || row >= rows.size() || !rows.at(row))
        return;
    if (column == NameColumn) {
        save_table();
        return;
    }
    if (column != PositionColumn)
        return;
    QTableWidget *table = ui->tableWidget;
    const QTableWidgetItem *cell = table->item(row, PositionColumn);
    if (!cell)
        return;
    const QString t = cell->text();
    const QString u = t.toUpper();
    // Each rewrite of the cell comes back here and is checked as a new entry.
    if (!is_valid_position(u)) {
        prompt_box.setText(tr("The initial location format entered is incorrect."));
        prompt_box.exec();
        if (QTableWidgetItem *again = table->item(row, PositionColumn))
            again->setText(QStringLiteral("A1"));
        return;
    }
    if (t != u) {
        table->item(row, PositionColumn)->setText(u);
        return;
    }
    DeviceRow *record = rows.at(row);
    const auto *sheets = qobject_cast<const QComboBox *>(table->cellWidget(row, SheetColumn));
    const int i = sheets ? sheets->currentIndex() : -1;
    if (table_ready && i >= 0 && i < record->sheet_entries.size()) {
        SheetEntry &entry = record->sheet_entries[i];
        entry.initial_position = t;
        entry.current_position = t;
        entry.first_write = true;
        const int k = record->current_sheet_index;
        if (record->workbook && !record->current_sheet.isEmpty() && k >= 0
            && k < record->sheet_entries.size())
            record->workbook->activate(record->current_sheet,
                                       record->sheet_entries.at(k).current_position);
    }
    save_table();
}
