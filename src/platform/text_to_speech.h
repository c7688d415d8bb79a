#pragma once

#include <QCoroTask>
#include <QString>

namespace parlowen {

// The platform's speech synthesis. Each call completes once the engine has
// taken the request (a spoken text is accepted, not finished) and answers
// whether it did; a failing engine may also throw.
class TextToSpeech {
public:
    virtual ~TextToSpeech() = default;

    // A language tag such as "en-US" or "zh-CN". False when the engine has no
    // voice for the language.
    virtual QCoro::Task<bool> setLanguage(QString tag) = 0;
    // From 0 (slowest) to 1 (fastest); 0.5 is the normal speaking rate.
    virtual QCoro::Task<bool> setRate(double rate) = 0;
    // Cuts off the speech in progress, if any.
    virtual QCoro::Task<bool> stop() = 0;
    virtual QCoro::Task<bool> speak(QString text) = 0;
};

} // namespace parlowen
