#pragma once

#include "wincompat/windowmessages.h"

#include <QString>

// What a second launch looks for and sends: the native class of Qt's top-level windows
// that carry an icon, and the message that brings the running window back.
inline QString main_window_class() { return QStringLiteral("Qt5QWindowIcon"); }
constexpr unsigned int hand_off_message = WM_USER + 100;
