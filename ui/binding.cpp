#include "ui/quellixreceiver.h"

#include "acquisition/devicerow.h"
#include "ui_quellixreceiver.h"

#include <QBluetoothAddress>
#include <QPushButton>

void QuellixReceiver::click_bind()
{
    const int r = row_of_bind_button(qobject_cast<QWidget *>(sender()));
    if (r == -1)
        return;
    DeviceRow *row = rows.at(r);
    if (!row)
        return;
    // The button's text is the bind state: "Bind" means the next click binds.
    if (row->bind_button->text() == tr("Bind")) {
        row->bind_button->setEnabled(false);
        const QTableWidgetItem *mac = ui->tableWidget->item(r, AddressColumn);
        const QBluetoothAddress address(mac ? mac->text() : QString());
        // Addressed by its own advertised name, never by the display name of the name column.
        row->worker.init_bluetooth(address, row->true_name);
        row->worker.connect_device();
        show_waiting(row);
    } else {
        // Button and state cell change when the worker reports NotConnected.
        row->worker.disconnect_device();
    }
}

void QuellixReceiver::connect_state(ConnectState state)
{
    const int r = row_of_worker(sender());
    if (r == -1)
        return;
    DeviceRow *row = rows.at(r);
    if (!row)
        return;
    row->link_state = state;
    const bool bound = state == Connected;
    row->connected = bound;
    row->bind_button->setText(bound ? tr("Unbind") : tr("Bind"));
    row->bind_button->setEnabled(true);
    if (QTableWidgetItem *cell = ui->tableWidget->item(r, StateColumn))
        cell->setText(bound ? tr("Connected") : tr("Not connected"));
    // Whichever row or workbook load the overlay was shown for.
    take_waiting_down();
}

void QuellixReceiver::bind_time_out(void *st)
{
    if (!st)
        return; // the overlay of a workbook load
    auto *row = static_cast<DeviceRow *>(st);
    // The row may have been deleted while its bind was pending.
    if (!rows.contains(row))
        return;
    row->worker.disconnect_device();
    row->bind_button->setText(tr("Bind"));
    row->bind_button->setEnabled(true);
    row->connected = false;
    const int r = row_of_bind_button(row->bind_button);
    if (r != -1) {
        if (QTableWidgetItem *cell = ui->tableWidget->item(r, StateColumn))
            cell->setText(tr("Not connected"));
    }
}
