#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace parlowen {

class TextToSpeech;

// Speaks a word or a short text. Holds the engine and nothing else: the
// engine remembers the last language and rate, so a call without a language
// speaks in the last one set (or the engine's default).
class TtsService {
public:
    explicit TtsService(TextToSpeech& engine);

    // Sets the language (when one is given), the rate (0..1, 0.5 normal),
    // stops the speech in progress and speaks, waiting for the engine after
    // each. Completes when the engine has accepted the text. Never throws and
    // never reports: a failing step ends the call and the learner hears
    // nothing. A newer call cuts off the speech of an older one.
    QCoro::Task<void> speakWord(QString text, std::optional<QString> language = std::nullopt, double rate = 0.45);

private:
    TextToSpeech& m_engine;
};

} // namespace parlowen
