#pragma once

// For tests of the server copy of edited subtitles (EditedSubtitleServerCopy
// and the player page over it) in a LibraryTestEnv: the server's two
// addresses of the video "srv-1", the copy it holds, the dependencies, and
// short cues with their texts.

#include "features/player/application/edited_subtitle_server_copy.h"
#include "features/library/domain/study_repository.h"
#include "features/library/library_providers.h"
#include "features/study/study_providers.h"
#include "support/library_test_env.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

namespace parlowen::test {

inline const QString kUpsertPath = StudyRepository::kVideosPath + QStringLiteral("srv-1/upsert_edited_subtitle/");
inline const QString kLatestPath = StudyRepository::kVideosPath + QStringLiteral("srv-1/latest_edited_subtitle/");
inline const QByteArray kServerSrt = "1\n00:00:01,000 --> 00:00:02,000\nFrom the server\n";

// The video whose copy the server holds, in profile 5's data space.
inline Video serverCopyVideo()
{
    return makeLibraryVideo(QStringLiteral("srv-1"), QStringLiteral("Lesson"), DataSpace::forProfile(5));
}

// The environment's study repository and session.
inline EditedSubtitleServerCopyDependencies serverCopyDependencies(LibraryTestEnv& env)
{
    EditedSubtitleServerCopyDependencies deps;
    deps.study = &env.providers->read(studyRepositoryProvider);
    deps.session = &env.session();
    deps.subtitleStore = &env.subtitleStore();
    return deps;
}

// The text an upload sent.
inline QString sentText(const RecordedRequest& upload)
{
    return QString::fromStdString(upload.json()["content_text"].get<std::string>());
}

// A cue of 0.8 s at `second`.
inline SubtitleCue cue(const QString& text, int second)
{
    SubtitleCue c;
    c.id = QStringLiteral("c") + QString::number(second);
    c.startTime = std::chrono::seconds(second);
    c.endTime = std::chrono::seconds(second) + std::chrono::milliseconds(800);
    c.text = text;
    return c;
}

inline QStringList texts(const QList<SubtitleCue>& cues)
{
    QStringList out;
    for (const SubtitleCue& c : cues)
        out << c.text;
    return out;
}

} // namespace parlowen::test
