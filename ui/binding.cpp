#include "ui/quellixreceiver.h"

#include "base/config.h"
#include "ui/qfullscreen.h"
#include "ui_quellixreceiver.h"

#include <QBrush>
#include <QColor>
#include <QPushButton>
#include <QTimer>

namespace {

// At or below this the tool should be charged or get a new battery soon.
const int low_battery_percent = 20;

} // namespace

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
    // The overlay of this row's bind, or of a workbook load. Another row's bind keeps its
    // own: a tool reconnecting by itself must not end that bind's time-out.
    if (!waiting || !waiting->st || waiting->st == rows.at(r))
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
    show_link_state(r);
}

// A bound tool whose link dropped stays bound ("Unbind") while its worker reconnects.
void QuellixReceiver::link_lost()
{
    const int r = row_of_worker(sender());
    if (r == -1)
        return;
    const DeviceRow *row = rows.at(r);
    if (!row)
        return;
    binding.link_lost(r);
    // Drops that come together (the adapter switched off) are told in one notice.
    if (lost_links.isEmpty())
        QTimer::singleShot(250, this, &QuellixReceiver::tell_lost_links);
    lost_links << link_name(r);
}

QString QuellixReceiver::link_name(int r) const
{
    const QTableWidgetItem *name = ui->tableWidget->item(r, NameColumn);
    const DeviceRow *row = rows.at(r);
    return tr("item %1 (%2)").arg(r + 1).arg(name ? name->text() : row ? row->true_name : QString());
}

// A reconnected tool that keeps coming back without its readings' service: the worker
// goes on trying, and the operator learns why the row stays "Not connected".
void QuellixReceiver::service_missing()
{
    const int r = row_of_worker(sender());
    if (r == -1)
        return;
    queue_run_notice(tr("The tool %1 answers again but does not offer its readings (its "
                        "measuring service is missing or incomplete). It is tried again by "
                        "itself; switch the tool off and on again, or unbind it.")
                         .arg(link_name(r)));
}

void QuellixReceiver::tell_lost_links()
{
    if (lost_links.isEmpty())
        return;
    const QString which = lost_links.join(QStringLiteral(", "));
    lost_links.clear();
    // A box without a nested event loop: readings of the other tools go on meanwhile.
    queue_run_notice(tr("The link to %1 was lost. It is made again by itself as soon as the "
                        "tool can be reached; readings sent meanwhile do not arrive.")
                         .arg(which));
}

// The state cell: its text, and a colour while the link is up (green) or lost while
// bound (red); an unbound row keeps the table's colours.
void QuellixReceiver::show_link_state(int r)
{
    const DeviceRow *row = rows.at(r);
    QTableWidgetItem *cell = ui->tableWidget->item(r, StateColumn);
    if (!row || !cell)
        return;
    const bool was_ready = table_ready;
    table_ready = false; // a programmatic cell change stores nothing
    const bool up = row->connected && row->link_state == Connected;
    cell->setText(up ? tr("Connected") : tr("Not connected"));
    if (up)
        cell->setForeground(QColor(0, 120, 0));
    else if (row->connected)
        cell->setForeground(QColor(190, 0, 0));
    else
        cell->setData(Qt::ForegroundRole, QVariant());
    table_ready = was_ready;
}

void QuellixReceiver::battery_level(int percent)
{
    const int r = row_of_worker(sender());
    if (r == -1)
        return;
    const bool low = percent <= low_battery_percent;
    const QString tip = low ? tr("Battery: %1% - low, charge or replace it soon").arg(percent)
                            : tr("Battery: %1%").arg(percent);
    const bool was_ready = table_ready;
    table_ready = false;
    for (int c : {int(NameColumn), int(StateColumn)}) {
        if (QTableWidgetItem *cell = ui->tableWidget->item(r, c)) {
            cell->setToolTip(tip);
            if (c == NameColumn)
                cell->setBackground(low ? QBrush(QColor(255, 224, 160)) : QBrush());
        }
    }
    table_ready = was_ready;
}

void QuellixReceiver::on_action_auto_reconnect_triggered(bool checked)
{
    write_config(config_path(), QStringLiteral("/MAIN/auto_reconnect"), checked);
}
