#include "link/framedecoder.h"

#include "base/config.h"
#include "base/logging.h"

#include <QVariant>

#include <cmath>

QString unit_symbol(LengthUnit unit)
{
    return unit == LengthUnit::Inch ? QStringLiteral("in") : QStringLiteral("mm");
}

QString refusal_text(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        break;
    case Refusal::CorruptFrame:
        return QStringLiteral("corrupt frame");
    case Refusal::AutomaticNotAllowed:
        return QStringLiteral("automatic reading not allowed");
    }
    return QString();
}

Reading decode_reading(const QByteArray &frame)
{
    Reading reading;
    reading.text = QString("");
    reading.refusal = Refusal::CorruptFrame;
    if (frame.size() != 5)
        return reading;

    const auto flags = static_cast<quint8>(frame.at(1));
    const int sign = (flags & 0x80) ? -1 : 1;

    // A nibble above 9 is no BCD digit: the frame is damaged, and taking the nibble at
    // face value would write a wrong number without anyone noticing.
    qint32 magnitude = 0;
    for (int i = 2; i <= 4; ++i) {
        const auto byte = static_cast<quint8>(frame.at(i));
        const int high = byte >> 4;
        const int low = byte & 0x0f;
        if (high > 9 || low > 9) {
            qCWarning(lcLink) << "corrupt frame, no reading:" << frame.toHex(' ');
            return reading;
        }
        magnitude = (magnitude * 10 + high) * 10 + low;
    }

    // Bit 5 clear marks an automatic reading; the setting is looked at only then, and
    // afresh each time, so editing config.ini takes effect from the next frame on.
    if (!(flags & 0x20)) {
        const int allowed = read_config(config_path(), "MAIN/allow_autodata", QVariant()).toInt();
        if (allowed == 0) {
            reading.refusal = Refusal::AutomaticNotAllowed;
            return reading;
        }
    }

    const int decimals = (flags & 0x03) + 2;
    // Signed as an integer first, so a zero with the sign bit set is plain 0, never -0.
    const qint32 signed_value = sign * magnitude;
    const double value = signed_value / std::pow(10.0, decimals);

    reading.unit = (flags & 0x40) ? LengthUnit::Inch : LengthUnit::Millimetre;
    reading.decimals = decimals;
    qCDebug(lcLink).noquote().nospace()
        << value << ' ' << (reading.unit == LengthUnit::Inch ? "inch" : "mm");
    reading.text = QString("%1").arg(value, 0, 'g', -1);
    reading.refusal = Refusal::None;
    return reading;
}

QString decode_frame(const QByteArray &frame) { return decode_reading(frame).text; }
