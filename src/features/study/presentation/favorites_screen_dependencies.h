#pragma once

#include "domain/video.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace parlowen {

class AnalyticsService;
class AudioSnippetPlayer;
class FavoritesRepository;
class PreferencesStore;
class SessionNotifier;
class SubtitleEditorService;
class TtsService;
class VideoRepository;

// Points a video whose file is gone at another file (the library's relink
// question and picker); the updated video, or nothing.
using RelinkFileFlow = std::function<QCoro::Task<std::optional<Video>>(QWidget* context, Video video)>;

// What the relink picker reads: the data space whose videos it lists and
// the favorites of the missing video.
struct RelinkPickerDependencies {
    VideoRepository* videos = nullptr;
    FavoritesRepository* favorites = nullptr;
    // "profile:<id>" while signed in with a current profile, else "anon".
    std::function<QString()> dataSpace;
};

// Lets the learner choose the library entry for favorites whose video id
// `missingVideoId` is no longer in the library (showRelinkVideoEntryPickerDialog
// over RelinkPickerDependencies); the chosen video, or nothing.
using RelinkVideoPicker = std::function<QCoro::Task<std::optional<Video>>(QWidget* context, QString missingVideoId,
                                                                          std::optional<QString> extra)>;

// The services of the favorites pages ("/favorites", "/archives") and the
// favorites test ("/favorites-test"), from the study feature's registration.
struct FavoritesScreenDependencies {
    FavoritesRepository* favorites = nullptr;
    VideoRepository* videos = nullptr;
    // The shared snippet player, made on the first play.
    std::function<AudioSnippetPlayer*()> snippetPlayer;
    // The working copies a snippet finds its cue in; no snippet plays without it.
    const SubtitleEditorService* subtitleStore = nullptr;
    TtsService* tts = nullptr;
    // The learner's fast-play speed (1.25, 1.5 or 2.0).
    std::function<double()> fastPlaySpeed;
    // Watched for sign-in changes; its state's token tells whether the
    // learner is signed in.
    SessionNotifier* session = nullptr;
    // The relink overrides of the favorites page, kept per data space
    // ("profile:<id>" while signed in with a current profile, else "anon").
    PreferencesStore* preferences = nullptr;
    std::function<QString()> dataSpace;
    RelinkVideoPicker pickVideo;
    RelinkFileFlow relinkFile;
    AnalyticsService* analytics = nullptr; // null: nothing is reported
};

} // namespace parlowen
