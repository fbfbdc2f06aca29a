#include "ui/quellixreceiver.h"

#include "ui_quellixreceiver.h"

#include <QBrush>
#include <QColor>
#include <QTableWidget>

void QuellixReceiver::receive_data(QByteArray value) { intake.take(row_of_worker(sender()), value); }

void QuellixReceiver::show_reading(int r, const QString &text)
{
    QTableWidget *table = ui->tableWidget;
    if (QTableWidgetItem *shown = table->item(r, ReadingColumn)) {
        shown->setText(text);
    } else {
        auto *item = new QTableWidgetItem(text);
        item->setFlags(Qt::ItemIsEditable);
        table->setItem(r, ReadingColumn, item);
    }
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
    shown->setToolTip(tr("Not saved: %1").arg(reason));
}
