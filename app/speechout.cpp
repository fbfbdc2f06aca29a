#include "app/speechout.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLocale>
#include <QTextToSpeech>
#include <QVoice>

namespace {

std::function<void(const QString &)> observer;
QLocale requested_locale(QLocale::English, QLocale::AnyCountry);

// The time a single reading may take to speak; an engine that is still "speaking"
// after this has lost its audio device and is cut off before the next reading.
constexpr qint64 stuck_after_ms = 10000;
QElapsedTimer since_last_say;

const char *const engine_property = "qlx_engine";

bool speech_off() { return qgetenv("QLX_SPEECH") == "off"; }

// flite needs no daemon and never stalls without audio, but speaks English only;
// Chinese voices come from speech-dispatcher with espeak-ng.
QStringList engines_for(const QLocale &locale)
{
    const QStringList installed = QTextToSpeech::availableEngines();
    QStringList order = locale.language() == QLocale::Chinese
        ? QStringList{QStringLiteral("speechd"), QStringLiteral("flite")}
        : QStringList{QStringLiteral("flite"), QStringLiteral("speechd")};
    for (const QString &name : installed)
        if (!order.contains(name))
            order << name;
    QStringList usable;
    for (const QString &name : order)
        if (installed.contains(name))
            usable << name;
    return usable;
}

QTextToSpeech *make_engine(const QString &engine)
{
    auto *speech = new QTextToSpeech(engine);
    if (speech->state() == QTextToSpeech::BackendError) {
        qDebug() << "speech: engine" << engine << "is not usable";
        delete speech;
        return nullptr;
    }
    speech->setProperty(engine_property, engine); // Qt 5 does not tell which engine it loaded
    return speech;
}

bool voice_speaks_chinese(const QVoice &voice)
{
    const QString name = voice.name().toLower();
    return name.contains(QLatin1String("mandarin")) || name.contains(QLatin1String("chinese"))
           || name.startsWith(QLatin1String("cmn")) || name.startsWith(QLatin1String("zh"));
}

void apply_locale(QTextToSpeech *speech, const QLocale &locale)
{
    speech->setLocale(locale);
    if (speech->locale().language() == locale.language() || locale.language() != QLocale::Chinese)
        return;
    // speech-dispatcher lists its Mandarin voices under the locale "C", so setLocale
    // above is ignored; pick the voice by name instead.
    const QVector<QVoice> voices = speech->availableVoices();
    for (const QVoice &voice : voices) {
        if (voice_speaks_chinese(voice)) {
            speech->setVoice(voice);
            return;
        }
    }
}

} // namespace

QTextToSpeech *create_speech(const QLocale &locale)
{
    QTextToSpeech *speech = nullptr;
    set_speech_locale(speech, locale);
    return speech;
}

void set_speech_locale(QTextToSpeech *&speech, const QLocale &locale)
{
    requested_locale = locale;
    if (speech_off())
        return;
    // The best engine for the language that actually works; the current one is kept
    // when nothing better can be had.
    const QString current = speech ? speech->property(engine_property).toString() : QString();
    const QStringList engines = engines_for(locale);
    for (const QString &name : engines) {
        if (name == current)
            break;
        if (QTextToSpeech *better = make_engine(name)) {
            delete speech;
            speech = better;
            break;
        }
    }
    if (speech)
        apply_locale(speech, locale);
}

void speak(QTextToSpeech *speech, const QString &text)
{
    if (observer)
        observer(text);
    if (!speech)
        return;
    // Never wait for the engine: a reading is written whether or not it could be spoken.
    if (speech->state() == QTextToSpeech::Speaking && since_last_say.isValid()
        && since_last_say.elapsed() > stuck_after_ms)
        speech->stop();
    speech->say(text);
    since_last_say.start();
}

void set_speech_observer(std::function<void(const QString &)> new_observer)
{
    observer = std::move(new_observer);
}

QLocale current_speech_locale() { return requested_locale; }
