#pragma once

#include "acquisition/readingjournal.h"
#include "link/framedecoder.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class DeviceRows;

// Every notification of a tool: decoded and journaled at once, refused frames with their
// reason; once on disk (ReadingJournal), a reading is spoken and shown in its row (this
// intake is the journal's first sink) and taken by the other sinks (the run writes it).
class ReadingIntake final : public QObject, public ReadingSink
{
    Q_OBJECT
    Q_DISABLE_COPY(ReadingIntake)

public:
    ReadingIntake(DeviceRows &rows, ReadingJournal &journal, QObject *parent = nullptr);

    // What the station knows of each reading at its arrival (part, operator): a JSON object
    // for the journal's context column, empty for none.
    void set_context_source(std::function<QString()> source) { context_ = std::move(source); }

    // Readings are spoken in Chinese ("负" for a minus sign) or as they read.
    void set_chinese(bool chinese) { chinese_ = chinese; }

    // A notification of row r's tool; r is -1 when it came from no row's worker, and is
    // then only spoken, not journaled (no bound tool sent it).
    void take(int r, const QByteArray &value);

    // What is spoken for a reading text.
    static QString spoken_form(const QString &text, bool chinese);

    void take(const JournalReading &reading, const Reading &decoded) override;

signals:
    void say(const QString &text);
    void reading_shown(int row, const QString &text, LengthUnit unit);

private:
    DeviceRows &rows;
    ReadingJournal &journal;
    bool chinese_ = false;
    std::function<QString()> context_;
};
