#pragma once

#include <QString>
#include <functional>

class QTextToSpeech;
class QLocale;

// All speech goes through here: tests observe what would be spoken without audio,
// and the engine is always chosen by name (Qt picks one at random otherwise).

// Creates the speech object with an explicitly named engine that suits locale,
// or returns nullptr when no usable engine is installed or speech is switched off
// (QLX_SPEECH=off).
QTextToSpeech *create_speech(const QLocale &locale);

// Sets the speech locale; may replace the engine by one that speaks the language.
// The engine lives on a thread of its own: callers never touch the object itself.
void set_speech_locale(QTextToSpeech *&speech, const QLocale &locale);

// Ends the speech object (on its own thread) and sets speech to nullptr.
void destroy_speech(QTextToSpeech *&speech);

// Speaks text (nothing when speech is null) and tells the observer, if any.
void speak(QTextToSpeech *speech, const QString &text);

// The locale speech was last set to, engine or not (tests check it with speech off).
QLocale current_speech_locale();

// Tests: receive every text that would be spoken.
void set_speech_observer(std::function<void(const QString &)> observer);
