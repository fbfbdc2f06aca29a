#include "base/speechout.h"

#include "base/logging.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QSemaphore>
#include <QTextToSpeech>
#include <QThread>
#include <QVoice>

#include <memory>

// Every engine lives on a thread of its own. speech-dispatcher without an audio device
// can stay "speaking" for ever and then leave its clients waiting for answers; with the
// engine on its own thread that stalls the speech only, never a reading's intake.

namespace {

std::function<void(const QString &)> observer;
QLocale requested_locale(QLocale::English, QLocale::AnyCountry);

// Longest wait for an engine to come up; one that takes longer is given up (its
// daemon does not answer) and the program goes on without it.
constexpr int engine_start_wait_ms = 3000;
// The time a single reading may take to speak; an engine still "speaking" after this
// has lost its audio device and is cut off before the next reading.
constexpr qint64 stuck_after_ms = 10000;

QThread *speech_thread = nullptr; // never deleted while it may hang in an engine
QHash<QTextToSpeech *, QString> engine_names; // GUI thread only

bool speech_off() { return qgetenv("QLX_SPEECH") == "off"; }

QThread *thread_for_speech()
{
    if (!speech_thread) {
        speech_thread = new QThread;
        speech_thread->setObjectName(QStringLiteral("speech"));
        speech_thread->start();
    }
    return speech_thread;
}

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

bool voice_speaks_chinese(const QVoice &voice)
{
    const QString name = voice.name().toLower();
    return name.contains(QLatin1String("mandarin")) || name.contains(QLatin1String("chinese"))
           || name.startsWith(QLatin1String("cmn")) || name.startsWith(QLatin1String("zh"));
}

// On the speech thread.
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

// What the speech thread and the caller share while an engine starts.
struct EngineStart {
    QSemaphore done;
    QMutex lock; // guards the two below
    QTextToSpeech *speech = nullptr;
    bool abandoned = false;
};

// Starts the engine on the speech thread and waits a bounded time for it.
QTextToSpeech *make_engine(const QString &engine)
{
    auto start = std::make_shared<EngineStart>();
    QObject *context = new QObject;
    context->moveToThread(thread_for_speech());
    QMetaObject::invokeMethod(context, [start, engine, context] {
        auto *speech = new QTextToSpeech(engine);
        if (speech->state() == QTextToSpeech::BackendError) {
            qCInfo(lcApp) << "speech: engine" << engine << "is not usable";
            delete speech;
            speech = nullptr;
        }
        {
            QMutexLocker locked(&start->lock);
            if (start->abandoned)
                delete speech; // the caller has gone on without it
            else
                start->speech = speech;
        }
        start->done.release();
        delete context;
    }, Qt::QueuedConnection);

    const bool finished = start->done.tryAcquire(1, engine_start_wait_ms);
    QMutexLocker locked(&start->lock);
    if (!finished) {
        start->abandoned = true;
        qCInfo(lcApp) << "speech: engine" << engine << "does not start; going on without it";
    }
    QTextToSpeech *speech = start->speech;
    if (speech)
        engine_names.insert(speech, engine);
    return speech;
}

void run_on_speech_thread(QTextToSpeech *speech, std::function<void()> work)
{
    QMetaObject::invokeMethod(speech, std::move(work), Qt::QueuedConnection);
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
    const QString current = speech ? engine_names.value(speech) : QString();
    const QStringList engines = engines_for(locale);
    for (const QString &name : engines) {
        if (name == current)
            break;
        if (QTextToSpeech *better = make_engine(name)) {
            destroy_speech(speech);
            speech = better;
            break;
        }
    }
    if (speech) {
        QTextToSpeech *target = speech;
        run_on_speech_thread(target, [target, locale] { apply_locale(target, locale); });
    }
}

void speak(QTextToSpeech *speech, const QString &text)
{
    if (observer)
        observer(text);
    if (!speech)
        return;
    // Queued: the reading is written whether or not the engine answers.
    run_on_speech_thread(speech, [speech, text] {
        static QElapsedTimer since_last_say;
        if (speech->state() == QTextToSpeech::Speaking && since_last_say.isValid()
            && since_last_say.elapsed() > stuck_after_ms)
            speech->stop();
        speech->say(text);
        since_last_say.start();
    });
}

void destroy_speech(QTextToSpeech *&speech)
{
    if (!speech)
        return;
    engine_names.remove(speech);
    speech->deleteLater(); // on its own thread, after what it still has to do
    speech = nullptr;
    if (!engine_names.isEmpty() || !speech_thread)
        return;
    // The last engine is gone: end the thread, unless an engine still holds it.
    speech_thread->quit();
    if (speech_thread->wait(2000)) {
        delete speech_thread;
        speech_thread = nullptr;
    }
}

void set_speech_observer(std::function<void(const QString &)> new_observer)
{
    observer = std::move(new_observer);
}

QLocale current_speech_locale() { return requested_locale; }
