#include "link/framedecoder.h"

QString decode_frame(const QByteArray &) { return QString(""); }
