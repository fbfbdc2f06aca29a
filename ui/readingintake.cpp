#include "ui/quellixreceiver.h"

#include "ui/tableview.h"
#include "ui_quellixreceiver.h"

#include <QBrush>
#include <QColor>
#include <QTableWidget>

namespace {

QTableWidgetItem *reading_item(QTableWidget *table, int r)
{
    if (r < 0 || r >= table->rowCount())
        return nullptr;
    QTableWidgetItem *item = table->item(r, ReadingColumn);
    if (!item) {
        item = new tableview::ReadingItem(Qt::ItemIsEditable);
        table->setItem(r, ReadingColumn, item);
    }
    return item;
}

} // namespace

void QuellixReceiver::begin_reading_change(int r)
{
    // Shown, taken by the run, its next cell: one change for the view.
    reading_change = std::make_shared<tableview::ReadingItem::Batch>(reading_item(ui->tableWidget, r));
}

void QuellixReceiver::end_reading_change() { reading_change.reset(); }

void QuellixReceiver::show_reading(int r, const QString &text, LengthUnit unit)
{
    // Saving until the run reports on this very reading: at once for an engine that stores
    // in place, later for one that stores on its own thread. Shown before the run takes it.
    if (QTableWidgetItem *shown = reading_item(ui->tableWidget, r)) {
        shown->setText(text);
        shown->setData(tableview::WhereRole, QVariant());
        tableview::show_reading(shown, unit_symbol(unit), tableview::ReadingStatus::Saving,
                                tr("saving\u2026"));
    }
}

bool QuellixReceiver::shows_reading(int r, const QString &workbook, const QString &sheet,
                                    const QString &cell, bool or_unwritten) const
{
    const QTableWidgetItem *shown = ui->tableWidget->item(r, ReadingColumn);
    if (!shown)
        return false;
    const QVariant where = shown->data(tableview::WhereRole);
    if (where.isValid())
        return where.toStringList() == QStringList{workbook, sheet, cell};
    // Not written into a cell: only a failure told while the run takes it is its own.
    return or_unwritten
           && tableview::ReadingStatus(shown->data(tableview::StatusRole).toInt())
                  == tableview::ReadingStatus::Saving;
}

void QuellixReceiver::show_reading_status(int r, int status, const QString &why)
{
    if (QTableWidgetItem *shown = reading_item(ui->tableWidget, r)) {
        const tableview::ReadingItem::Batch batch(shown);
        tableview::show_reading(shown, shown->data(tableview::UnitRole).toString(),
                                tableview::ReadingStatus(status), why);
    }
}

void QuellixReceiver::show_next_cell(int r)
{
    if (QTableWidgetItem *shown = reading_item(ui->tableWidget, r))
        tableview::show_next_cell(shown, run.next_cell(r));
}

void QuellixReceiver::mark_reading(int r, bool failed, const QString &reason)
{
    QTableWidgetItem *shown = ui->tableWidget->item(r, ReadingColumn);
    if (!shown)
        return;
    const tableview::ReadingItem::Batch batch(shown);
    if (!failed) {
        shown->setData(Qt::BackgroundRole, QVariant());
        shown->setData(Qt::ForegroundRole, QVariant());
        if (tableview::ReadingStatus(shown->data(tableview::StatusRole).toInt())
            != tableview::ReadingStatus::Saving)
            shown->setToolTip(QString());
        return;
    }
    shown->setBackground(QBrush(QColor(255, 205, 205)));
    shown->setForeground(QBrush(QColor(160, 0, 0)));
    tableview::show_reading(shown, shown->data(tableview::UnitRole).toString(),
                            tableview::ReadingStatus::NotSaved, tr("Not saved: %1").arg(reason));
}
