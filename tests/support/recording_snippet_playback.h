#pragma once

// A snippet player that only records what it is asked to play and stop.

#include "playback/snippet_playback.h"

#include <QList>
#include <QString>

namespace parlowen::test {

class RecordingSnippetPlayback : public SnippetPlayback {
public:
    struct Play {
        QString videoId;
        std::chrono::microseconds start;
        std::chrono::microseconds end;
        double rate;
    };
    QList<Play> plays;
    int stops = 0;

    QCoro::Task<void> playFromBounds(Video video, std::chrono::microseconds start, std::chrono::microseconds end,
                                     double rate) override
    {
        plays.append({video.id, start, end, rate});
        co_return;
    }
    QCoro::Task<void> stop(std::optional<qint64>) override
    {
        ++stops;
        co_return;
    }
};

} // namespace parlowen::test
