#pragma once

#include "features/lan_share/application/receiver_notifier.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

// The receiver's import after every digest matched: moves the verified files
// into the library folder and writes the library entry (a repair of an
// entry whose file was missing, or a new entry registered on the server).
// Its job holds everything it needs, so leaving the page cannot cut it
// short: its reports reach the receiver's state only while the receiver is
// alive. It stops at its next step once the services it was given are gone.
class ReceiverImport {
public:
    struct Job {
        ReceiverNotifier::Dependencies deps;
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
    };

    static QCoro::Task<> run(Job job);

private:
    static QList<SubtitleTrack> moveReceivedSubtitles(const Job& job, qint64 timestamp, const QString& folder);
    static QCoro::Task<bool> registerOnServer(const Job& job, Video& entry, QList<SubtitleTrack> tracks);
    static void removeTemporaryFolder(const Job& job);
};

} // namespace parlowen
