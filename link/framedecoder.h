#pragma once

#include <QByteArray>
#include <QString>

// Turns one 5-byte measurement frame into the reading's text; empty when the frame
// holds no acceptable reading.
QString decode_frame(const QByteArray &frame);
