#pragma once

#include "sheet/mythread.h"

#include <QList>
#include <QObject>

// The loads asked for and the one loader that does them, one at a time. The loader's
// fields change only between jobs: a load asked for while one runs (its overlay timed out)
// waits here. A job counts as running until its load_end has been handled (finished()).
class LoadQueue final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LoadQueue)

public:
    explicit LoadQueue(QObject *parent = nullptr);

    MyThread &loader() { return loader_; }
    const MyThread &loader() const { return loader_; }

    void ask(const LoadJob &job) { waiting_.append(job); }
    bool has_waiting() const { return !waiting_.isEmpty(); }
    // Starts the first waiting job unless one is running.
    void start_next();
    // The running job's load_end has been handled.
    void finished();

    // The workbook the running (or last) job read for row; empty when it read none for it.
    QString path_loaded_for(int row) const;
    // Whether that job read `path` for the row that has `serial` and now the index `row`:
    // a sheet list is for that row only, not for one that took its index or its file later.
    bool loaded_for(int row, const QString &path, quint64 serial) const;

private:
    MyThread loader_;
    QList<LoadJob> waiting_;
    bool busy_ = false;
};
