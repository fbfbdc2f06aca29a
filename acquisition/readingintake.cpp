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
    emit say(spoken_form(reading.text, chinese_));
    if (!rows.at(r))
        return;
    emit reading_shown(r, reading.text, reading.unit);
    run.write(r, reading, arrived);
}
