#pragma once

// Where the receiver writes the files of one transfer: a single temporary
// folder, file names from the peer reduced to a plain name inside it, each
// file's SHA-256 computed while it is appended.

#include "core/utils/atomic_file.h"
#include "core/utils/sha256.h"

#include <QByteArrayView>
#include <QFile>
#include <QLockFile>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace parlowen {

class LanReceivedFiles {
public:
    // `folder` is the transfer's own temporary folder; it is made on first use
    // and removed whole by cleanup(). `inUse` (markInUse) is held as long as
    // this object lives, which the import's job keeps until it is done.
    explicit LanReceivedFiles(QString folder, std::unique_ptr<QLockFile> inUse = {});

    // The folder of a transfer named `name` in the private temporary `root`
    // (made and kept 0700 and this user's), marked in use and made empty.
    // Throws AppError when the root is not a plain folder of this user's, the
    // name would lead out of it, or a running receive holds the folder.
    static std::shared_ptr<LanReceivedFiles> createInPrivateRoot(const QString& root, const QString& name);
    // Marks the folder of a transfer in use by this process (a lock beside
    // it), before the folder is made; null when a running receive holds it.
    static std::unique_ptr<QLockFile> markInUse(const QString& folder);
    // At the start: removes the transfer folders under the temporary `root`
    // that no running receive holds (the application was killed during one).
    // Only folders named as receives name them (a session id, else a time).
    // Answers how many went. Touches the disk: off the UI thread.
    static int removeLeftovers(const QString& root);

    // A received file copied into the library folder from another file
    // system is written under a partial name first: hidden, so no name the
    // commit gives a finished file ("<time>_<index>_<name>") is ever one.
    static QString partialPathFor(const QString& target);
    // Marks a partial copy in use by this process (a lock in the private
    // temporary `root`) before it is written; null when a running commit
    // holds it or the lock cannot be made; `held` as lockInUse's.
    static std::unique_ptr<QLockFile> markPartialInUse(const QString& root, const QString& partialPath,
                                                       bool* held = nullptr);
    // At the start: removes the partial copies in `libraryFolder` that no
    // running commit marks (the application was killed during a copy), all
    // of them when the private `root` is gone.
    // Answers how many went. Touches the disk: off the UI thread.
    static int removePartialLeftovers(const QString& libraryFolder, const QString& root);
    // At the start: both of the above, the partials when `libraryFolder`
    // is given.
    static void removeLeftoversOfKilledRuns(const QString& root, const QString& libraryFolder);

    // Bytes kept free beyond what a receive writes, for the library's
    // database and the file system's own records.
    static constexpr qint64 kSpaceReserve = 4 * 1024 * 1024;
    // Whether `bytes` (and the reserve) can still be written on the file
    // system that holds `path` (or its nearest existing folder). True when
    // the free space cannot be known.
    static bool hasRoom(const QString& path, qint64 bytes);
    // Whether a receive of `bytes` fits: into the temporary `root`, and also
    // into `libraryFolder` when that lies on another file system, where the
    // files are copied while their temporary copies still exist.
    static bool hasRoomToReceive(const QString& root, const QString& libraryFolder, qint64 bytes);
    ~LanReceivedFiles();
    LanReceivedFiles(const LanReceivedFiles&) = delete;
    LanReceivedFiles& operator=(const LanReceivedFiles&) = delete;

    // The peer's name made safe by the one rule the whole import follows
    // (lan_import::peerFileName); none for an empty name, "." or "..".
    static std::optional<QString> safeFileName(const QString& name);

    const QString& folder() const { return m_folder; }

    // Starts (or restarts, emptying it) the file of a transfer index, named
    // "<index>-<name>" in the folder. Throws
    // AppError for a refused name or when the file cannot be made.
    void open(int fileIndex, const QString& fileName);
    bool isOpen(int fileIndex) const;
    // Appends a chunk; throws AppError when the index has no open file or the write fails.
    void append(int fileIndex, QByteArrayView data);
    // The same without the digest, for a caller that hashes the bytes
    // elsewhere (LanReceiveSink hashes on a thread of its own).
    void write(int fileIndex, QByteArrayView data);
    qint64 size(int fileIndex) const;
    // Closes the file and returns the SHA-256 of what was appended (lower-case
    // hex; what write() added is not in it).
    QString close(int fileIndex);
    // Path of a file opened for the index (also after close), empty if none.
    QString path(int fileIndex) const;

    // Closes every file and removes the folder with everything in it.
    void cleanup();

private:
    struct Entry {
        QString path;
        std::unique_ptr<QFile> file;
        Sha256 hash;
        qint64 size = 0;
        // The data go to the disk as they arrive, so close()'s sync is short.
        AtomicFile::WriteBehind writeBehind;
    };
    Entry& openEntry(int fileIndex);
    static void writeTo(Entry& entry, QByteArrayView data);

    QString m_folder;
    std::map<int, Entry> m_entries;
    std::unique_ptr<QLockFile> m_inUse;
};

} // namespace parlowen
