#include "app/speechout.h"

#include <QLocale>
#include <QTextToSpeech>

QTextToSpeech *create_speech(const QLocale &) { return nullptr; }
void set_speech_locale(QTextToSpeech *&, const QLocale &) {}
void speak(QTextToSpeech *, const QString &) {}
void set_speech_observer(std::function<void(const QString &)>) {}
