#include "link/framedecoder.h"

#include "app/config.h"
#include "app/logging.h"

#include <QVariant>

#include <cmath>

QString decode_frame(const QByteArray &frame)
{
    if (frame.size() != 5)
        return QString("");

    const auto flags = static_cast<quint8>(frame.at(1));
    const int sign = (flags & 0x80) ? -1 : 1;

    // Bit 5 clear marks an automatic reading; the setting is looked at only then, and
    // afresh each time, so editing config.ini takes effect from the next frame on.
    if (!(flags & 0x20)) {
        const int allowed = read_config(config_path(), "MAIN/allow_autodata", QVariant()).toInt();
        if (allowed == 0)
            return QString("");
    }

    const int decimals = (flags & 0x03) + 2;

    // Nibbles are taken at face value: a nibble above 9 simply counts that many times
    // its weight, as the tools' firmware never sends one.
    qint32 magnitude = 0;
    for (int i = 2; i <= 4; ++i) {
        const auto byte = static_cast<quint8>(frame.at(i));
        magnitude = magnitude * 10 + (byte >> 4);
        magnitude = magnitude * 10 + (byte & 0x0f);
    }

    // Signed as an integer first, so a zero with the sign bit set is plain 0, never -0.
    const qint32 signed_value = sign * magnitude;
    const double value = signed_value / std::pow(10.0, decimals);

    qCDebug(lcLink).noquote().nospace() << value << ' ' << ((flags & 0x40) ? "inch" : "mm");
    return QString("%1").arg(value, 0, 'g', -1);
}
