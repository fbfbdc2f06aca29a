#pragma once

#include "acquisition/characteristic.h"
#include "journal/journal.h"
#include "link/framedecoder.h"

#include <QObject>
#include <QString>

#include <utility>
#include <vector>

// A consumer of readings: the run (which writes them into workbooks), the daily CSV log, a
// delivery to the plant. It is fed from the journal: what it is given is on disk already.
class ReadingSink
{
public:
    virtual ~ReadingSink() = default;
    // A reading of the tool of row reading.item - 1, as the intake judged it at its arrival
    // (judged.written is what goes into a cell, judged.sent what the tool sent).
    virtual void take(const JournalReading &reading, const JudgedReading &judged)
    {
        Q_UNUSED(reading)
        Q_UNUSED(judged)
    }
    // Every reading that arrived with the ones taken has been taken.
    virtual void turn_done() {}
    // A later fate of a reading, in the journal's order.
    virtual void fate(const JournalFate &fate) { Q_UNUSED(fate) }
};

// The journal of the station's readings, and the way from it to the sinks. Readings and
// fates are appended as they come; at the end of the event loop's turn (or before a
// workbook save, through make_durable()) all of them are committed with one sync, and only
// then handed to the sinks: so every reading is on disk before it is shown, spoken or
// written, and a flood costs one sync per turn, not one per reading.
class ReadingJournal final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ReadingJournal)

public:
    // The journal file; one that cannot be opened is reported by failing() at the first
    // commit and tried again at each one.
    explicit ReadingJournal(const QString &file, QObject *parent = nullptr);

    Journal &journal() { return book; }
    // Sinks are fed in the order they were added.
    void add_sink(ReadingSink *sink) { sinks.push_back(sink); }

    // A reading arrives: journaled now, taken by the sinks once on disk when judged (a
    // reading, not a refused frame). Returns its seq.
    qint64 arrive(JournalReading reading, const JudgedReading *judged);
    // A fate, fed to the sinks once on disk.
    void record(JournalFate fate);
    // Something the station did that is no reading (a skip, a confirmation): committed with
    // the turn's readings.
    void record(JournalEvent event);
    // Commits now and feeds the sinks the fates it stored; what waits to be taken stays for
    // the end of the turn. false when the journal cannot be written (failing() told it).
    bool make_durable();
    // The same, only when a "written" fate waits: what must precede a workbook save.
    bool make_written_durable();
    // Commits and feeds the sinks every reading waiting (the end of a turn, now).
    void flush();

signals:
    // Around the sinks' take() of row's reading (a view can batch what they change).
    void taking(int row);
    void taken(int row);
    // The journal cannot be written; told again only after it worked once more.
    void failing(const QString &path, const QString &error);

private:
    void post_flush();

    Journal book;
    std::vector<ReadingSink *> sinks;
    std::vector<std::pair<JournalReading, JudgedReading>> waiting; // journaled, not yet taken
    bool flush_posted = false;
    bool failing_told = false;
    bool dispatching = false; // the sinks are taking a turn's readings
    bool written_waiting = false; // a "written" fate is not yet committed
};
