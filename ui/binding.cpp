#include "ui/quellixreceiver.h"

#include "ui/qfullscreen.h"
#include "ui/tableview.h"
#include "ui_quellixreceiver.h"

#include <QPushButton>

void QuellixReceiver::click_bind()
{
    const int r = row_of_bind_button(qobject_cast<QWidget *>(sender()));
    if (r == -1)
        return;
    if (binding.click(r)) {
        if (auto *button = qobject_cast<QPushButton *>(ui->tableWidget->cellWidget(r, BindColumn)))
            button->setEnabled(false);
        show_waiting(rows.at(r));
    }
    // An unbind changes the row only when the worker reports NotConnected.
}

void QuellixReceiver::connect_state(ConnectState state)
{
    const int r = row_of_worker(sender());
    if (r == -1)
        return;
    binding.state_reported(r, state);
    // Whichever row or workbook load the overlay was shown for.
    take_waiting_down();
}

void QuellixReceiver::bind_time_out(void *st)
{
    if (!st)
        return; // the overlay of a workbook load
    // The row may have been deleted while its bind was pending.
    const int r = rows.index_of(static_cast<DeviceRow *>(st));
    if (r != -1)
        binding.timed_out(r);
}

void QuellixReceiver::show_link(int r)
{
    const DeviceRow *row = rows.at(r);
    if (!row)
        return;
    if (auto *button = qobject_cast<QPushButton *>(ui->tableWidget->cellWidget(r, BindColumn))) {
        button->setText(row->connected ? tr("Unbind") : tr("Bind"));
        button->setEnabled(true);
    }
    if (QTableWidgetItem *cell = ui->tableWidget->item(r, StateColumn)) {
        cell->setText(row->connected ? tr("Connected") : tr("Not connected"));
        tableview::show_link_state(cell, row->connected);
    }
}
