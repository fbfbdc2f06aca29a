#include "acquisition/readingintake.h"

#include "acquisition/devicerows.h"
#include "acquisition/readinglog.h"
#include "link/framedecoder.h"

#include <QCoreApplication>

#include <chrono>

ReadingIntake::ReadingIntake(DeviceRows &rows, ReadingJournal &journal, QObject *parent)
    : QObject(parent), rows(rows), journal(journal)
{
    qRegisterMetaType<LengthUnit>();
}

QString ReadingIntake::spoken_form(const QString &text, bool chinese)
{
    if (!chinese)
        return text;
    const float f = text.toFloat();
    if (f < 0)
        return QStringLiteral("\u8d1f%1").arg(double(-f), 0, 'g', -1, QLatin1Char(' '));
    return QStringLiteral("%1").arg(double(f), 0, 'g', -1, QLatin1Char(' '));
}

void ReadingIntake::take(int r, const QByteArray &value)
{
    const Reading reading = decode_reading(value);
    const DeviceRow *row = rows.at(r);
    if (!row) {
        if (reading.valid())
            emit say(spoken_form(reading.text, chinese_));
        return;
    }
    JournalReading arrived;
    arrived.arrived = ReadingLog::now();
    arrived.monotonic_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    arrived.item = r + 1;
    arrived.tool_address = row->mac;
    arrived.tool_name = row->name;
    arrived.frame = value;
    if (context_)
        arrived.context = context_();
    if (reading.valid()) {
        arrived.value = reading.text;
        arrived.unit = unit_symbol(reading.unit);
    } else {
        arrived.refused = refusal_text(reading.refusal);
    }
    const qint64 seq = journal.arrive(arrived, reading);
    if (reading.valid())
        return;
    // Nothing spoken, shown or written; the log tells why.
    JournalFate fate;
    fate.seq = seq;
    fate.fate = QStringLiteral("not_recorded");
    fate.reason = reading.refusal == Refusal::AutomaticNotAllowed
        ? QCoreApplication::translate("QuellixReceiver", "automatic reading not allowed")
        : QCoreApplication::translate("QuellixReceiver", "corrupt frame");
    journal.record(fate);
}

void ReadingIntake::take(const JournalReading &reading, const Reading &decoded)
{
    emit say(spoken_form(decoded.text, chinese_));
    emit reading_shown(reading.item - 1, decoded.text, decoded.unit);
}
