#pragma once

#include "acquisition/readingjournal.h"
#include "acquisition/readinglog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

// The daily CSV files, written from the journal: one line for each fate but "written"
// (saved, not saved, not recorded), with the reading's id. Its cursor, the last fate it
// wrote (readings.cursor beside the files), lets the next start write what a crash or a
// power cut kept from the files; a line already there is not written twice.
class ReadingLogSink final : public QObject, public ReadingSink
{
    Q_OBJECT
    Q_DISABLE_COPY(ReadingLogSink)

public:
    ReadingLogSink(ReadingLog &log, Journal &journal, QObject *parent = nullptr);

    // Writes the lines of the journal's fates after the cursor (at start, and after a
    // failure). false when the log cannot be written (failing() told it).
    bool catch_up();
    qint64 cursor() const { return written_upto; }

    void fate(const JournalFate &fate) override;

    // The lines a CSV file holds for a fate: its result column and the reading's id.
    static QString line_key(const QString &reading_id, const QString &result);

signals:
    // The log cannot be written; told again only after it worked once more.
    void failing(const QString &path, const QString &error);

private:
    bool write(const JournalFate &fate, const QHash<QString, QSet<QString>> *already);
    void store_cursor(qint64 id);
    QString cursor_file() const;

    ReadingLog &log;
    Journal &journal;
    qint64 written_upto = 0;
    bool failing_ = false;
    QElapsedTimer retry;
    QFile cursor_out;
    // The reading of the last lines, as a fate rarely comes alone.
    JournalReading last_reading;
};
