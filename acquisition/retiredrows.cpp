#include "acquisition/retiredrows.h"

#include "acquisition/devicerow.h"

RetiredRows::~RetiredRows()
{
    for (DeviceRow *record : qAsConst(held)) {
        record->worker.wait();
        delete record;
    }
}

void RetiredRows::retire(DeviceRow *record)
{
    if (!record)
        return;
    held.append(record);
    reap();
}

void RetiredRows::reap()
{
    for (int i = held.size() - 1; i >= 0; --i) {
        DeviceRow *record = held.at(i);
        if (record->worker.isRunning())
            continue;
        record->worker.wait(); // returns at once; makes sure run() has fully returned
        held.removeAt(i);
        delete record;
    }
}
