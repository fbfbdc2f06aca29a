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
    // A link released because the program ends was bound as the operator left it.
    if (state == Connected || !ending)
        set_rebind(r, state == Connected);
    emit link_changed(r);
}

void Binding::set_rebind(int r, bool on)
{
    DeviceRow *row = rows.at(r);
    if (!row || row->rebind == on)
        return;
    row->rebind = on;
    rows.save_soon();
}

void Binding::resume_all()
{
    for (int r = 0; r < rows.size(); ++r) {
        DeviceRow *row = rows.at(r);
        if (!row->rebind || row->connected)
            continue;
        row->worker.init_bluetooth(QBluetoothAddress(row->mac), row->true_name);
        row->worker.resume_bound();
        row->connected = true; // bound; its link is down until the tool is reached
        row->link_state = NotConnected;
        emit link_changed(r);
    }
}

void Binding::timed_out(int r)
{
    DeviceRow *row = rows.at(r);
    if (!row)
        return;
    row->worker.disconnect_device();
    row->connected = false;
    set_rebind(r, false);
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
