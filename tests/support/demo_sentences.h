#pragma once

// The sentences of the bundled demo clip's subtitle, in order.

#include <QString>
#include <QStringList>

namespace parlowen::test {

inline const QStringList kDemoSentences = {
    QStringLiteral("Welcome to Parlowen."),
    QStringLiteral("Import a video together with its subtitles."),
    QStringLiteral("Each subtitle line becomes one sentence to practise."),
    QStringLiteral("Listen to a sentence, then say it yourself."),
    QStringLiteral("Loop it until it sounds natural."),
};

} // namespace parlowen::test
