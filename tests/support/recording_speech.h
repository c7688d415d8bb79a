#pragma once

#include "platform/text_to_speech.h"

#include <QStringList>

namespace parlowen::test {

// A speech engine that only writes down what it was asked to do, in order:
// "language:<tag>", "rate:<rate>", "stop", "speak:<text>".
class RecordingSpeech final : public TextToSpeech {
public:
    QStringList calls;
    QCoro::Task<bool> setLanguage(QString tag) override { return step(QStringLiteral("language:") + tag); }
    QCoro::Task<bool> setRate(double rate) override { return step(QStringLiteral("rate:") + QString::number(rate)); }
    QCoro::Task<bool> stop() override { return step(QStringLiteral("stop")); }
    QCoro::Task<bool> speak(QString text) override { return step(QStringLiteral("speak:") + text); }

private:
    QCoro::Task<bool> step(QString call)
    {
        calls.append(call);
        co_return true;
    }
};

} // namespace parlowen::test
