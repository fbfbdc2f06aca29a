#pragma once

#include "link/blethread.h"

#include <QObject>

class DeviceRows;

// Binding and unbinding the rows' tools, and what their links report. The waiting overlay
// and the row's button belong to the window; this keeps the rows' link state.
class Binding final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Binding)

public:
    explicit Binding(DeviceRows &rows, QObject *parent = nullptr);

    // The row's bind button: an unbound row starts binding and true is returned (its state
    // follows); a bound row is released, and only its reported state changes it.
    bool click(int r);
    // The row's link reported a state.
    void state_reported(int r, ConnectState state);
    // No state came in time: the link is released and the row shown unbound, its last
    // reported state kept.
    void timed_out(int r);
    // The row's link dropped while bound: it stays bound while its worker reconnects.
    void link_lost(int r);
    // At start: every row whose tool was bound when the program ended is bound again in the
    // background, as after a drop: it reads bound at once and connects when the tool is
    // heard, however long that takes.
    void resume_all();
    // The program is ending: the links it releases now stay bound for the next start.
    void set_ending() { ending = true; }

signals:
    void link_changed(int r); // `connected` of the row changed or was confirmed

private:
    void set_rebind(int r, bool on);

    DeviceRows &rows;
    bool ending = false;
};
