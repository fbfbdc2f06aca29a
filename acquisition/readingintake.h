#pragma once

#include "acquisition/characteristic.h"
#include "link/framedecoder.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class AcquisitionRun;
class DeviceRows;

// Every notification of a tool: decoded, spoken, shown in its row and, while a run is
// Running and the row takes part, written by the run. Each is handled completely before
// take() returns.
class ReadingIntake final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ReadingIntake)

public:
    ReadingIntake(DeviceRows &rows, AcquisitionRun &run, QObject *parent = nullptr);

    // Readings are spoken in Chinese ("负" for a minus sign) or as they read.
    void set_chinese(bool chinese) { chinese_ = chinese; }

    // A notification of row r's tool; r is -1 when it came from no row's worker, and is
    // then only spoken.
    void take(int r, const QByteArray &value);

    // What is spoken for a reading text.
    static QString spoken_form(const QString &text, bool chinese);

signals:
    void say(const QString &text);
    // text and unit as the row writes them (converted when the row's unit asks)...
    void reading_shown(int row, const QString &text, LengthUnit unit);
    // ...and its verdict and what the tool sent, told right after.
    void reading_judged(int row, const JudgedReading &judged);

private:
    DeviceRows &rows;
    AcquisitionRun &run;
    bool chinese_ = false;
};
