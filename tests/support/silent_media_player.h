#pragma once

#include "media/media_player.h"

namespace parlowen::test {

// Every command done at once and nothing reported: a test's scripted player
// derives from it and overrides only what it scripts.
class StubMediaPlayer : public MediaPlayer {
public:
    QCoro::Task<void> open(QString) override { co_return; }
    QCoro::Task<void> play() override { co_return; }
    QCoro::Task<void> pause() override { co_return; }
    QCoro::Task<void> seek(std::chrono::microseconds) override { co_return; }
    QCoro::Task<void> setRate(double) override { co_return; }
    QCoro::Task<void> setVolume(double) override { co_return; }
    QCoro::Task<void> setAudioTrack(QString) override { co_return; }
    QCoro::Task<void> setSubtitleTrack(QString) override { co_return; }
    bool isPlaying() const override { return false; }
    std::chrono::microseconds position() const override { return {}; }
    std::chrono::microseconds duration() const override { return {}; }
    double rate() const override { return 1.0; }
    QList<MediaTrack> trackList() const override { return {}; }
};

// Opens anything at once and reports nothing by itself: a test emits
// trackListChanged (or the other signals) by hand when it wants an answer.
class SilentMediaPlayer final : public StubMediaPlayer {};

} // namespace parlowen::test
