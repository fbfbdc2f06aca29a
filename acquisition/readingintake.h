#pragma once

#include "acquisition/characteristic.h"
#include "acquisition/readingjournal.h"
#include "link/framedecoder.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class AcquisitionRun;
class DeviceRows;

// Every notification of a tool: decoded, judged and journaled at once (refused frames with
// their reason); once on disk (ReadingJournal), a reading is spoken and shown in its row
// (this intake is the journal's first sink) and taken by the other sinks (the run writes it).
class ReadingIntake final : public QObject, public ReadingSink
{
    Q_OBJECT
    Q_DISABLE_COPY(ReadingIntake)

public:
    ReadingIntake(DeviceRows &rows, ReadingJournal &journal, AcquisitionRun &run, QObject *parent = nullptr);

    // Readings are spoken in Chinese ("负" for a minus sign) or as they read.
    void set_chinese(bool chinese) { chinese_ = chinese; }

    // A notification of row r's tool; r is -1 when it came from no row's worker, and is
    // then only spoken, not journaled (no bound tool sent it).
    void take(int r, const QByteArray &value);

    // What is spoken for a reading text.
    static QString spoken_form(const QString &text, bool chinese);

    void take(const JournalReading &reading, const JudgedReading &judged) override;

signals:
    void say(const QString &text);
    // text and unit as the row writes them (converted when the row's unit asks)...
    void reading_shown(int row, const QString &text, LengthUnit unit);
    // ...and its verdict and what the tool sent, told right after.
    void reading_judged(int row, const JudgedReading &judged);

private:
    DeviceRows &rows;
    ReadingJournal &journal;
    AcquisitionRun &run;
    bool chinese_ = false;
};
