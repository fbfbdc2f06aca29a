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
QString engine_for(const QLocale &locale)
{
    const QStringList engines = QTextToSpeech::availableEngines();
    const QStringList preferred = locale.language() == QLocale::Chinese
        ? QStringList{QStringLiteral("speechd"), QStringLiteral("flite")}
        : QStringList{QStringLiteral("flite"), QStringLiteral("speechd")};
    for (const QString &name : preferred)
        if (engines.contains(name))
            return name;
    return engines.isEmpty() ? QString() : engines.first();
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
    requested_locale = locale;
    if (speech_off())
        return nullptr;
    const QString engine = engine_for(locale);
    if (engine.isEmpty())
        return nullptr;
    auto *speech = new QTextToSpeech(engine);
    speech->setProperty(engine_property, engine); // Qt 5 does not tell which engine it loaded
    if (speech->state() == QTextToSpeech::BackendError) {
        qDebug() << "speech: engine" << engine << "is not usable";
        delete speech;
        return nullptr;
    }
    apply_locale(speech, locale);
    return speech;
}

void set_speech_locale(QTextToSpeech *&speech, const QLocale &locale)
{
    requested_locale = locale;
    if (!speech)
        return;
    const QString engine = engine_for(locale);
    if (!engine.isEmpty() && engine != speech->property(engine_property).toString()) {
        delete speech;
        speech = create_speech(locale);
        return;
    }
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
