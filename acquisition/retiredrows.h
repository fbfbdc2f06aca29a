#pragma once

#include <QList>

struct DeviceRow;

// Records of deleted rows whose link thread was still running. A QThread must never be
// destroyed while it runs, and waiting for it on the GUI thread could block for as long
// as a connection attempt takes, so such records wait here until their thread is done.
class RetiredRows final
{
    Q_DISABLE_COPY(RetiredRows)

public:
    RetiredRows() = default;
    ~RetiredRows(); // waits for what is left: the program is ending

    // Takes the record; deletes it at once when its thread is not running.
    void retire(DeviceRow *record);

    // Deletes every held record whose thread has finished.
    void reap();

    int size() const { return held.size(); }

private:
    QList<DeviceRow *> held;
};
