/*
 * Runs the engine's steps in order (language, rate, stop, speak), awaiting each one, and ends the
 * call silently at the first refusal or exception.
 */
#include "playback/tts_service.h"

#include "platform/text_to_speech.h"

namespace parlowen {

TtsService::TtsService(TextToSpeech& engine)
    : m_engine(engine)
{}

QCoro::Task<void> TtsService::speakWord(QString text, std::optional<QString> language, double rate)
{
    // The frame holds the engine reference itself, so later steps do not read through this after a
    // suspension.
    TextToSpeech& engine = m_engine;
    try {
        if (language && !language->isEmpty()) {
            const bool taken = co_await engine.setLanguage(*language);
            if (!taken)
                co_return;
        }
        if (!co_await engine.setRate(rate))
            co_return;
        // Stopping first lets a newer call cut off older speech.
        if (!co_await engine.stop())
            co_return;
        co_await engine.speak(text);
    } catch (...) {
        // Speech is a nicety: without it the learner simply hears nothing.
    }
}

} // namespace parlowen
