#include "acquisition/readingintake.h"

#include "acquisition/acquisitionrun.h"
#include "acquisition/devicerows.h"
#include "acquisition/readinglog.h"
#include "link/framedecoder.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

namespace {

QString json_text(const QJsonObject &object)
{
    return object.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

ReadingIntake::ReadingIntake(DeviceRows &rows, ReadingJournal &journal, AcquisitionRun &run, QObject *parent)
    : QObject(parent), rows(rows), journal(journal), run(run)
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
    DeviceRow *row = rows.at(r);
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
    if (reading.valid()) {
        // Converted into the unit of the row's column only when the reading goes into one: the
        // first written reading of a run fixes that unit where nothing else does.
        const bool takes = run.takes(r);
        const JudgedReading judged = judge_reading(row->quality, reading, takes ? row->first_unit : std::nullopt);
        if (takes && !row->first_unit)
            row->first_unit = judged.written.unit;
        arrived.value = judged.written.text;
        arrived.unit = unit_symbol(judged.written.unit);
        arrived.context = json_text(run.reading_context(r, &judged));
        journal.arrive(arrived, &judged);
        return;
    }
    arrived.refused = refusal_text(reading.refusal);
    arrived.context = json_text(run.reading_context(r, nullptr));
    JournalFate fate;
    fate.seq = journal.arrive(arrived, nullptr);
    // Nothing spoken, shown or written; the log tells why.
    fate.fate = QStringLiteral("not_recorded");
    fate.reason = reading.refusal == Refusal::AutomaticNotAllowed
        ? QCoreApplication::translate("QuellixReceiver", "automatic reading not allowed")
        : QCoreApplication::translate("QuellixReceiver", "corrupt frame");
    journal.record(fate);
}

void ReadingIntake::take(const JournalReading &reading, const JudgedReading &judged)
{
    const int r = reading.item - 1;
    emit say(spoken_verdict(judged, chinese_, &ReadingIntake::spoken_form));
    emit reading_shown(r, judged.written.text, judged.written.unit);
    emit reading_judged(r, judged);
}
