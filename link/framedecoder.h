#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// The unit a tool measures in, as its frame's flag byte tells.
enum class LengthUnit { Millimetre, Inch };
Q_DECLARE_METATYPE(LengthUnit)

// The short form shown beside a reading and written to the reading log: "mm" or "in".
QString unit_symbol(LengthUnit unit);

// Why a frame gave no reading.
enum class Refusal {
    None,
    CorruptFrame,        // wrong length, or a digit that is no decimal digit
    AutomaticNotAllowed, // an automatic reading, and config.ini does not let those through
};

// The journal's words for a refusal: "corrupt frame", "automatic reading not allowed";
// empty for none.
QString refusal_text(Refusal refusal);

// One decoded measurement. text is what goes into the cell: the bare number, without
// its unit; empty when the frame holds no acceptable reading, and refusal then says why.
struct Reading {
    QString text;
    LengthUnit unit = LengthUnit::Millimetre;
    int decimals = -1; // the places the tool sends (text drops trailing zeros); -1: as text has
    Refusal refusal = Refusal::None;

    bool valid() const { return !text.isEmpty(); }
};

// Turns one 5-byte measurement frame into a reading. A frame of another length, one
// with a digit that is no decimal digit, and an automatic reading that the settings do
// not let through give no reading.
Reading decode_reading(const QByteArray &frame);

// The reading's text alone (empty, never null, when there is none).
QString decode_frame(const QByteArray &frame);
