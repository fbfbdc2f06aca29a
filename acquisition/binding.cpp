#include "acquisition/binding.h"

#include "acquisition/devicerows.h"

#include <QBluetoothAddress>

Binding::Binding(DeviceRows &rows, QObject *parent) : QObject(parent), rows(rows) {}

bool Binding::click(int r)
{
    DeviceRow *row = rows.at(r);
    if (!row)
        return false;
    if (row->connected) {
        row->worker.disconnect_device();
        return false;
    }
    // Addressed by its own advertised name, never by the display name of the name column.
    row->worker.init_bluetooth(QBluetoothAddress(row->mac), row->true_name);
    row->worker.connect_device();
    return true;
}

void Binding::state_reported(int r, ConnectState state)
{
    DeviceRow *row = rows.at(r);
    if (!row)
        return;
    row->link_state = state;
    row->connected = state == Connected;
    emit link_changed(r);
}

void Binding::timed_out(int r)
{
    DeviceRow *row = rows.at(r);
    if (!row)
        return;
    row->worker.disconnect_device();
    row->connected = false;
    emit link_changed(r);
}

void Binding::link_lost(int r)
{
    DeviceRow *row = rows.at(r);
    if (!row)
        return;
    row->link_state = NotConnected;
    emit link_changed(r);
}
