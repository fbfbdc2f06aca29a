#include "sheet/loadqueue.h"

LoadQueue::LoadQueue(QObject *parent) : QObject(parent) {}

void LoadQueue::start_next()
{
    if (busy_ || waiting_.isEmpty())
        return;
    busy_ = true;
    const LoadJob job = waiting_.takeFirst();
    loader_.engine = job.engine;
    loader_.reload_all = job.reload_all;
    loader_.row = job.row;
    loader_.path = job.path;
    loader_.paths = job.paths;
    loader_.serial = job.serial;
    loader_.serials = job.serials;
    loader_.start(QThread::InheritPriority);
}

void LoadQueue::finished()
{
    // load_end is the thread's last signal; let run() return before its fields are reused.
    loader_.wait();
    busy_ = false;
}

bool LoadQueue::loaded_for(int row, const QString &path, quint64 serial) const
{
    const quint64 asked = loader_.paths.isEmpty() ? (row == loader_.row ? loader_.serial : 0)
                                                  : loader_.serials.value(row);
    return asked == serial && path_loaded_for(row) == path;
}

QString LoadQueue::path_loaded_for(int row) const
{
    // The fields still describe the job that sent a sheet list: they change only after its
    // load_end. A single job leaves paths empty.
    if (!loader_.paths.isEmpty())
        return loader_.paths.value(row);
    return row == loader_.row ? loader_.path : QString();
}
