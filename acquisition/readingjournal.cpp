#include "acquisition/readingjournal.h"

ReadingJournal::ReadingJournal(const QString &file, QObject *parent) : QObject(parent)
{
    book.open(file);
}

qint64 ReadingJournal::arrive(JournalReading reading, const JudgedReading *judged)
{
    book.append(reading);
    if (judged)
        waiting.emplace_back(reading, *judged);
    post_flush();
    return reading.seq;
}

void ReadingJournal::record(JournalFate fate)
{
    written_waiting = written_waiting || fate.fate == QLatin1String("written");
    book.append(fate);
    post_flush();
}

void ReadingJournal::record(JournalEvent event)
{
    book.append(event);
    post_flush();
}

void ReadingJournal::post_flush()
{
    if (flush_posted)
        return;
    flush_posted = true;
    // Behind the notifications already queued: they share the commit.
    QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
}

bool ReadingJournal::make_written_durable() { return !written_waiting || make_durable(); }

bool ReadingJournal::make_durable()
{
    if (!book.uncommitted())
        return true;
    if (!book.commit()) {
        if (!failing_told) {
            failing_told = true;
            emit failing(book.path(), book.error());
        }
        return false;
    }
    failing_told = false;
    written_waiting = false;
    // Copied: a sink may append (and commit) fates of its own meanwhile.
    const std::vector<JournalFate> stored = book.committed_fates();
    for (const JournalFate &f : stored)
        for (ReadingSink *sink : sinks)
            sink->fate(f);
    return true;
}

void ReadingJournal::flush()
{
    flush_posted = false;
    if (dispatching) {
        // From a nested event loop inside a sink: the newer readings wait for the older.
        post_flush();
        return;
    }
    // A journal that cannot be written must not stop the readings: they go on to the
    // workbooks (the operator was told), and their rows wait in memory for a later commit.
    make_durable();
    const auto taking_now = std::move(waiting);
    waiting.clear();
    dispatching = true;
    for (const auto &[reading, judged] : taking_now) {
        emit taking(reading.item - 1);
        for (ReadingSink *sink : sinks)
            sink->take(reading, judged);
        emit taken(reading.item - 1);
    }
    if (!taking_now.empty())
        for (ReadingSink *sink : sinks)
            sink->turn_done();
    dispatching = false;
    // The fates the sinks appended wait for the next commit: the next turn's, or the one
    // before a save, whichever comes first (record() has posted the turn).
}
