#pragma once

#include <QString>

#include <functional>
#include <memory>

class QLockFile;

namespace parlowen {

// What a run writes outside the application's own files (an export's
// temporary file beside its target, a transfer's folder) is left behind when
// the application is killed. The run marks its file in use while it works,
// and the next start removes what no running process marks any more.

// Takes the lock at `lockPath` that marks a file or folder in use by this
// process while the returned lock lives (its file goes with it). Null when a
// running process (this one included) holds it; a lock whose process is gone
// is taken over. `held`, when given, says whether null means a running
// process holds it, or only that the lock could not be made (its folder gone).
std::unique_ptr<QLockFile> lockInUse(const QString& lockPath, bool* held = nullptr);

// Records of the temporary files runs write into folders of the user's: a
// small file per run in the application's own `folder`, written before the
// run writes, with a lock the run holds.
class TemporaryFileRecords {
public:
    explicit TemporaryFileRecords(QString folder);

    // Held by the run; its record goes with it.
    class Entry {
    public:
        Entry(std::unique_ptr<QLockFile> lock, QString recordPath);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        std::unique_ptr<QLockFile> m_lock;
        QString m_recordPath;
    };

    // Records `path` before the run writes it. Null (and logged) when the
    // record cannot be written; the run then goes on unrecorded.
    std::unique_ptr<Entry> record(const QString& path) const;

    // Removes the file of each record whose run is gone, when `isOurs`
    // accepts its path (the application's own naming), and the record with
    // it; records of runs still going (here or in another instance) stay.
    // Answers how many files were removed. Touches the disk: off the UI thread.
    int removeLeftovers(const std::function<bool(const QString& path)>& isOurs) const;

    const QString& folder() const { return m_folder; }

private:
    QString m_folder;
};

} // namespace parlowen
