/*
 * Wraps one QTextToSpeech engine that is chosen lazily. engine() is the single way in for every
 * coroutine: it tries the configured engine names in order once and keeps the result, or null, for
 * the object's whole life. setLanguage, setRate, stop and speak each answer false when no engine
 * started; otherwise they hand the request to Qt and complete without suspending. engineRate and
 * matchLocale are pure mappings that setRate and setLanguage use.
 */
#include "platform/qt_text_to_speech.h"

#include <QTextToSpeech>
#include <QVoice>

#include <algorithm>

namespace parlowen {

namespace {

// A candidate that is in the Error state or lists no locale is thrown away, and the next name is
// tried.
bool usable(const QTextToSpeech& engine)
{
    return engine.state() != QTextToSpeech::Error && !engine.availableLocales().isEmpty();
}

} // namespace

QtTextToSpeech::QtTextToSpeech(QStringList engines)
    : m_engines(std::move(engines))
{}

QtTextToSpeech::~QtTextToSpeech() = default;

QStringList QtTextToSpeech::preferredEngines()
{
    return {QStringLiteral("speechd"), QStringLiteral("flite"), QString()};
}

QTextToSpeech* QtTextToSpeech::engine()
{
    if (m_started)
        return m_engine.get();
    // The flag is set before the search, so a search that fails is never repeated: later calls
    // return the same null without probing again.
    m_started = true;
    const QStringList installed = QTextToSpeech::availableEngines();
    for (const QString& name : std::as_const(m_engines)) {
        // Named engines that are not installed are skipped before any object is built.
        if (!name.isEmpty() && !installed.contains(name))
            continue;
        // The empty name (Qt's default) is skipped only when no engine is installed at all.
        if (name.isEmpty() && installed.isEmpty())
            continue;
        auto candidate = name.isEmpty() ? std::make_unique<QTextToSpeech>() : std::make_unique<QTextToSpeech>(name);
        if (usable(*candidate)) {
            m_engine = std::move(candidate);
            break;
        }
    }
    return m_engine.get();
}

QCoro::Task<bool> QtTextToSpeech::setLanguage(QString tag)
{
    QTextToSpeech* tts = engine();
    if (!tts)
        co_return false;
    const std::optional<QLocale> locale = matchLocale(tts->availableLocales(), tag);
    if (!locale)
        co_return false;
    if (tts->locale() != *locale)
        tts->setLocale(*locale);
    // Engines keep a voice of the last language when the new one has others.
    const QList<QVoice> voices = tts->availableVoices();
    if (!voices.isEmpty() && !voices.contains(tts->voice()))
        tts->setVoice(voices.first());
    // The state is read after the locale and voice changes, so an error they raise turns into
    // false.
    co_return tts->state() != QTextToSpeech::Error;
}

QCoro::Task<bool> QtTextToSpeech::setRate(double rate)
{
    QTextToSpeech* tts = engine();
    if (!tts)
        co_return false;
    tts->setRate(engineRate(rate));
    co_return true;
}

QCoro::Task<bool> QtTextToSpeech::stop()
{
    QTextToSpeech* tts = engine();
    if (!tts)
        co_return false;
    tts->stop();
    co_return true;
}

QCoro::Task<bool> QtTextToSpeech::speak(QString text)
{
    QTextToSpeech* tts = engine();
    if (!tts)
        co_return false;
    tts->say(text);
    co_return true;
}

double QtTextToSpeech::engineRate(double rate)
{
    // For example, 0.75 maps to 0.5, 0 maps to -1, and 1.7 is clamped to 1 and maps to 1.
    return std::clamp(rate, 0.0, 1.0) * 2.0 - 1.0;
}

std::optional<QLocale> QtTextToSpeech::matchLocale(const QList<QLocale>& available, const QString& tag)
{
    const QLocale wanted(tag);
    // An empty tag, or one QLocale cannot read (language C), gives nullopt before any search.
    if (tag.isEmpty() || wanted.language() == QLocale::C)
        return std::nullopt;
    std::optional<QLocale> sameLanguage;
    for (const QLocale& locale : available) {
        if (locale.language() != wanted.language())
            continue;
        // An exact territory match wins even after a same-language locale was seen. With [en_US,
        // en_GB], "en-GB" gives en_GB while "en-AU" gives en_US.
        if (locale.territory() == wanted.territory())
            return locale;
        if (!sameLanguage)
            sameLanguage = locale;
    }
    return sameLanguage;
}

} // namespace parlowen
