#pragma once

#include "sheet/calc/office.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A private X display and office profile for tests that drive a real LibreOffice; every
// office started on that profile is ended with the fixture.
class OfficeFixture final
{
public:
    ~OfficeFixture();

    // Empty when ready; else why the tests must be skipped.
    QString start();

    const calc::OfficeOptions &options() const { return options_; }
    QString folder() const { return dir_.path(); }
    // Office processes on our profile; with `name`, only those whose program name ends so.
    QList<qint64> office_processes(const QByteArray &name = QByteArray()) const;
    void kill_offices();

private:
    QProcess xvfb_;
    QTemporaryDir dir_;
    calc::OfficeOptions options_;
};
