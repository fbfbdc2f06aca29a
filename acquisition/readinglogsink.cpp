#include "acquisition/readinglogsink.h"

#include "base/logging.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

// How far either side of the cursor the files are compared with the journal at a start:
// lines a power cut kept from the disk although the cursor had passed them, and lines
// written just before a kill that left the cursor behind them.
constexpr int look_back = 512;
constexpr qint64 tail_bytes = 512 * 1024;

ReadingFate fate_kind(const QString &fate)
{
    if (fate == QLatin1String("saved"))
        return ReadingFate::Saved;
    if (fate == QLatin1String("not_recorded"))
        return ReadingFate::NotRecorded;
    return ReadingFate::NotSaved; // not_saved, refused
}

// The keys of the lines at the end of a CSV file.
QSet<QString> tail_keys(const QString &path)
{
    QSet<QString> keys;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return keys;
    if (f.size() > tail_bytes)
        f.seek(f.size() - tail_bytes);
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &raw : lines) {
        // ...,result,reading id: the id never holds a comma or a quote.
        const QString line = QString::fromUtf8(raw).trimmed();
        const int id_at = line.lastIndexOf(QLatin1Char(','));
        if (id_at <= 0)
            continue;
        const QString id = line.mid(id_at + 1);
        QString rest = line.left(id_at);
        // The result is the last field before it, maybe quoted.
        QString result;
        if (rest.endsWith(QLatin1Char('"'))) {
            int at = rest.size() - 1;
            while (true) {
                const int quote = rest.lastIndexOf(QLatin1Char('"'), at - 1);
                if (quote < 0)
                    break;
                if (quote > 0 && rest.at(quote - 1) == QLatin1Char('"')) {
                    at = quote - 1;
                    continue;
                }
                result = rest.mid(quote + 1, rest.size() - quote - 2).replace(QStringLiteral("\"\""),
                                                                               QStringLiteral("\""));
                break;
            }
        } else {
            result = rest.mid(rest.lastIndexOf(QLatin1Char(',')) + 1);
        }
        keys.insert(ReadingLogSink::line_key(id, result));
    }
    return keys;
}

} // namespace

ReadingLogSink::ReadingLogSink(ReadingLog &log, Journal &journal, QObject *parent)
    : QObject(parent), log(log), journal(journal)
{
    // "station-id fate-id": a cursor of another journal (the file was replaced) counts for
    // nothing, else the new journal's first lines would be taken as written.
    QFile f(cursor_file());
    if (f.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = f.readAll().simplified().split(' ');
        if (parts.size() == 2 && QString::fromLatin1(parts.at(0)) == journal.station_id())
            written_upto = parts.at(1).toLongLong();
    }
}

QString ReadingLogSink::cursor_file() const { return QDir(log.folder()).filePath(QStringLiteral("readings.cursor")); }

QString ReadingLogSink::line_key(const QString &reading_id, const QString &result)
{
    return reading_id + QLatin1Char('\n') + result;
}

void ReadingLogSink::store_cursor(qint64 id)
{
    written_upto = id;
    // Rewritten in place, unsynced: a cursor behind the files only makes the next start
    // compare a few more lines.
    if (!cursor_out.isOpen()) {
        cursor_out.setFileName(cursor_file());
        if (!cursor_out.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
            return;
    }
    // Always the same length, so each is one write over the last.
    const QByteArray text =
        journal.station_id().toLatin1() + ' ' + QByteArray::number(id).leftJustified(20, ' ') + '\n';
    if (!cursor_out.seek(0) || cursor_out.write(text) != text.size())
        cursor_out.close(); // opened again by the next
    else if (cursor_out.size() > text.size())
        cursor_out.resize(text.size());
}

bool ReadingLogSink::write(const JournalFate &fate, const QHash<QString, QSet<QString>> *already)
{
    if (fate.fate == QLatin1String("written")) {
        store_cursor(fate.id);
        return true;
    }
    if (last_reading.seq != fate.seq && !journal.reading(fate.seq, &last_reading)) {
        last_reading = JournalReading();
        last_reading.seq = fate.seq;
    }
    const JournalReading &r = last_reading;
    LoggedReading line;
    line.seq = r.seq;
    line.reading_id = r.reading_id;
    line.time = r.arrived;
    line.item = r.item;
    line.tool_name = r.tool_name;
    line.address = r.tool_address;
    line.value = r.value;
    line.unit = r.unit == QLatin1String("in") ? LengthUnit::Inch : LengthUnit::Millimetre;
    line.workbook = fate.workbook;
    line.sheet = fate.sheet;
    line.cell = fate.cell;
    line.fate = fate_kind(fate.fate);
    line.reason = fate.reason;
    if (already) {
        const QString file = log.file_for(line.time.isValid() ? line.time.date() : QDate::currentDate());
        if (already->value(file).contains(line_key(r.reading_id, ReadingLog::fate_text(line.fate, line.reason)))) {
            store_cursor(fate.id);
            return true;
        }
    }
    if (!log.append(line)) {
        if (!failing_) {
            failing_ = true;
            emit failing(log.file_for(line.time.date()), log.error());
        }
        return false;
    }
    failing_ = false;
    store_cursor(fate.id);
    return true;
}

bool ReadingLogSink::catch_up()
{
    // The files the fates near the cursor (either side: it may be behind the files or, after
    // a power cut, ahead of them) went to, as they stand.
    const QList<JournalFate> near =
        journal.fates_after(std::max<qint64>(0, written_upto - look_back), 2 * look_back);
    QHash<QString, QSet<QString>> already;
    for (const JournalFate &f : near) {
        JournalReading r;
        if (!journal.reading(f.seq, &r))
            continue;
        const QString file = log.file_for(r.arrived.isValid() ? r.arrived.date() : QDate::currentDate());
        if (!already.contains(file))
            already.insert(file, tail_keys(file));
    }
    written_upto = std::max<qint64>(0, written_upto - look_back);
    while (true) {
        const QList<JournalFate> fates = journal.fates_after(written_upto, 1000);
        if (fates.isEmpty())
            return true;
        for (const JournalFate &f : fates) {
            const bool near_cursor = !near.isEmpty() && f.id <= near.last().id;
            if (!write(f, near_cursor ? &already : nullptr))
                return false;
        }
    }
}

void ReadingLogSink::fate(const JournalFate &fate)
{
    if (fate.id <= written_upto)
        return;
    // A line missed (the log failed, or fates came before the catch-up): from the journal,
    // tried again at most once a second while the log cannot be written.
    if (failing_ || fate.id != written_upto + 1) {
        if (failing_ && retry.isValid() && retry.elapsed() < 1000)
            return;
        retry.start();
        catch_up();
        return;
    }
    write(fate, nullptr);
}
