#include "acquisition/readingintake.h"

#include "acquisition/acquisitionrun.h"
#include "acquisition/devicerows.h"
#include "acquisition/readinglog.h"
#include "link/framedecoder.h"

#include <QDateTime>

ReadingIntake::ReadingIntake(DeviceRows &rows, AcquisitionRun &run, QObject *parent)
    : QObject(parent), rows(rows), run(run)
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
    const QDateTime arrived = ReadingLog::now();
    const Reading reading = decode_reading(value);
    if (!reading.valid())
        return; // nothing spoken, shown, written or saved
    DeviceRow *row = rows.at(r);
    if (!row) {
        emit say(spoken_form(reading.text, chinese_));
        return;
    }
    // Converted into the unit of the row's column only when the reading goes into one: the
    // first written reading of a run fixes that unit where nothing else does.
    const bool takes = run.takes(r);
    const JudgedReading judged = judge_reading(row->quality, reading, takes ? row->first_unit : std::nullopt);
    if (takes && !row->first_unit)
        row->first_unit = judged.written.unit;
    emit say(spoken_verdict(judged, chinese_, &ReadingIntake::spoken_form));
    emit reading_shown(r, judged.written.text, judged.written.unit);
    emit reading_judged(r, judged);
    run.write(r, judged.written, arrived, &judged);
}
