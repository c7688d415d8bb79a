#pragma once

#include "domain/video.h"
#include "features/lan_share/domain/import_branch.h"
#include "features/lan_share/domain/lan_share_error.h"
#include "features/lan_share/domain/receiver_state.h"
#include "features/lan_share/domain/transfer_manifest.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class LanReceivedFiles;
class LanShareRepository;
class StudyRepository;
class VideoRepository;

// The receiver's import after every digest matched: moves the verified files
// into the library folder and writes the library entry (a repair of an
// entry whose file was missing, or a new entry registered on the server).
// Its job holds everything it needs, so leaving the page cannot cut it
// short: its reports reach the receiver's state only while the receiver is
// alive. It stops at its next step once the services it was given are gone.
class ReceiverImport {
public:
    // What the import reads and writes (the receiver's own, passed on).
    struct Services {
        LanShareRepository* repository = nullptr;
        VideoRepository* videos = nullptr;
        // The server registration of a new entry and its subtitles (null:
        // the entry stays local).
        StudyRepository* study = nullptr;
        // The library list: one entry changed, or a data space to read again.
        std::function<void(const Video&)> upsertInLibrary;
        std::function<QCoro::Task<>(QString dataSpace)> reloadLibrary;
        // The library's folder of received files.
        std::function<QString()> libraryFolder;
        // False once the services above are gone; always there when empty.
        std::function<bool()> servicesAlive;
    };

    struct Job {
        Services deps;
        TransferManifest manifest;
        // Its hash, or the key that stands in for one (lan_import::receivedVideoKey).
        ReceivedVideoKey videoKey;
        ImportBranch branch = ImportBranch::b2FullImport;
        std::optional<qint64> profileId;
        QString videoPath;
        // Subtitle index -> received file, in arrival order.
        QList<QPair<int, QString>> subtitlePaths;
        std::shared_ptr<LanReceivedFiles> files;
        QString temporaryFolder;
        QString temporaryRoot;
        std::function<void(const ReceiverState::Changes&)> update;
        std::function<void(const LanShareError&)> fail;
        // Tells the sender, once, whether the video was kept: true once its
        // entry is written, false when the commit failed before that. The
        // sender hears "received" only from here.
        std::function<void(bool kept)> verdict;
    };

    static QCoro::Task<> run(Job job);

private:
    static QList<SubtitleTrack> moveReceivedSubtitles(const Job& job, qint64 timestamp, const QString& folder,
                                                      QStringList& moved);
    static void tellSender(Job& job, bool kept);
    static QCoro::Task<bool> registerOnServer(const Job& job, Video& entry, QList<SubtitleTrack> tracks);
    static void removeTemporaryFolder(const Job& job);
};

} // namespace parlowen
