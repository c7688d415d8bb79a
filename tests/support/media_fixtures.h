#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>

namespace parlowen::test {

struct FixtureCue {
    std::chrono::milliseconds start;
    std::chrono::milliseconds end;
    QString text;
};

struct ToneSegment {
    std::chrono::milliseconds start;
    std::chrono::milliseconds end;
    int frequencyHz; // 0: silence
};

// Media clips made by ffmpeg on first use and kept in the build tree
// (PARLOWEN_TEST_FIXTURE_DIR, overridable by the environment variable of the
// same name), so later runs reuse them. Several test processes may ask at
// once: a lock file serialises generation and each clip is written under a
// temporary name and renamed into place, so a clip that exists is complete.
// A getter returns "" (and logs the ffmpeg output) when generation fails;
// callers should fail the test then, since the setup installs ffmpeg.
class MediaFixtures {
public:
    static constexpr std::chrono::milliseconds clipDuration{5000};
    static constexpr std::chrono::milliseconds solidColorDuration{2000};
    static constexpr int width = 320;
    static constexpr int height = 240;
    static constexpr int frameRate = 25;

    static QString directory();
    static QString ffmpegPath(); // the link beside the executables, else PATH
    static QString ffprobePath();

    // testsrc2 320x240 25 fps H.264 yuv420p + 440 Hz sine AAC, 5 s.
    static QString videoWithAudioMp4();
    // 440 Hz sine, AAC in .m4a, 5 s.
    static QString audioOnly();
    // testsrc2 H.264 in .mp4, no audio, 5 s.
    static QString videoOnly();
    // testsrc2 in the 16:9 shape (320x180) H.264 + 440 Hz sine AAC, 5 s.
    static QString wideVideo();
    // H.264 video; audio 1 "eng" (title "English", 440 Hz) and audio 2
    // "jpn" (title "Japanese", 660 Hz); subtitle 1 SubRip "eng" (title
    // "English subtitles", englishCues()); subtitle 2 ASS "jpn" (title
    // "Japanese subtitles", japaneseCues()). 5 s. The audio is FLAC: AAC's
    // encoder delay would make the Matroska muxer shift every stream, cues
    // included, by 23 ms.
    static QString mkvTwoAudioWithSubs();
    // Video + audio + one mov_text stream "eng" with englishCues(). 5 s.
    static QString mp4WithMovText();
    // 16-bit mono PCM WAV following toneSegments(); PCM keeps the change
    // times exact (AAC would add encoder delay).
    static QString toneChanges();
    // One colour (an ffmpeg colour: a name like "red" or "0x3366CC") for
    // frame grabs; 2 s, 320x240, H.264 yuv420p, so expect small deviations.
    static QString solidColorVideo(const QString& color = QStringLiteral("red"));

    // The subtitle sources, also usable as external subtitle files. The ASS
    // style uses the default font and size so a conversion to SRT gives the
    // plain cue texts.
    static QString englishSrt();
    static QString japaneseAss();
    static QList<FixtureCue> englishCues();
    static QList<FixtureCue> japaneseCues();

    static QList<ToneSegment> toneSegments();
    static QList<std::chrono::milliseconds> toneChangeTimes();

    // `ffprobe -show_streams -show_format` of a file as JSON; null when
    // ffprobe fails.
    static nlohmann::ordered_json probe(const QString& path);
    // Number of files this process generated (reuse leaves it unchanged).
    static int generationCount();
};

} // namespace parlowen::test
