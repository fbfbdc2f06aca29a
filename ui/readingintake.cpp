#include "ui/quellixreceiver.h"

#include "ui/tableview.h"
#include "ui_quellixreceiver.h"

#include <QBrush>
#include <QColor>
#include <QTableWidget>

void QuellixReceiver::receive_data(QByteArray value) { intake.take(row_of_worker(sender()), value); }

namespace {

QTableWidgetItem *reading_item(QTableWidget *table, int r)
{
    if (r < 0 || r >= table->rowCount())
        return nullptr;
    QTableWidgetItem *item = table->item(r, ReadingColumn);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEditable);
        table->setItem(r, ReadingColumn, item);
    }
    return item;
}

} // namespace

void QuellixReceiver::show_reading(int r, const QString &text, LengthUnit unit)
{
    // Shown as recorded until the run says otherwise, which it does before this returns
    // to the event loop.
    if (QTableWidgetItem *shown = reading_item(ui->tableWidget, r)) {
        shown->setText(text);
        tableview::show_reading(shown, unit_symbol(unit), tableview::ReadingStatus::Recorded,
                                QString());
    }
}

void QuellixReceiver::show_reading_status(int r, int status, const QString &why)
{
    if (QTableWidgetItem *shown = reading_item(ui->tableWidget, r))
        tableview::show_reading(shown, shown->data(tableview::UnitRole).toString(),
                                tableview::ReadingStatus(status), why);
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
    if (!failed) {
        shown->setData(Qt::BackgroundRole, QVariant());
        shown->setData(Qt::ForegroundRole, QVariant());
        shown->setToolTip(QString());
        return;
    }
    shown->setBackground(QBrush(QColor(255, 205, 205)));
    shown->setForeground(QBrush(QColor(160, 0, 0)));
    tableview::show_reading(shown, shown->data(tableview::UnitRole).toString(),
                            tableview::ReadingStatus::NotSaved, tr("Not saved: %1").arg(reason));
}
