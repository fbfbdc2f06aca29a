#pragma once

#include <functional>

class QObject;

// Asks the desktop's file associations whether they name a program for PDF files, so that
// the help documents can be shown, without waiting for the answer. `done` runs once, in
// `context`'s thread, with false when no program is named and true when one is or the
// associations cannot be asked (then the desktop's opener has the last word); not at all
// when `context` is deleted first.
void ask_pdf_viewer(QObject *context, std::function<void(bool known)> done);
