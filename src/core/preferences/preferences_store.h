#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace parlowen {

// The key-value preferences store: one JSON file, "preferences.json" in the
// application-support folder, shared by every component of the process.
//
// Values keep their type in the file (JSON true/false, integer, number with a
// fraction, string, array of strings), so 1, 1.0 and "1" stay three different
// values. A getter asked for another type than the stored one gives nothing;
// in particular getDouble() does not widen an integer: readers such as the
// speed presets treat a value of the wrong type as absent and use their
// default.
//
// The file's members are the keys as callers name them, nothing added.
//
// Every write replaces the file atomically (QSaveFile) under the store's lock,
// so writes are serialised and thread-safe. A failed write throws AppError and
// changes neither the file nor the values in memory. A file that cannot be read
// or parsed is renamed aside (".corrupt-<timestamp>") and the store starts
// empty; when even that rename fails the store refuses to write, so the old
// file is never overwritten by an empty one.
class PreferencesStore {
public:
    // The process-wide store; its file is resolved on first use.
    static PreferencesStore& instance();
    // Forgets the process-wide store so the next instance() resolves the file
    // again (tests change HOME between cases). References to the old store
    // must not be used afterwards.
    static void resetInstance();
    // Where instance() keeps its file.
    static QString defaultFilePath();

    explicit PreferencesStore(QString filePath);
    PreferencesStore(const PreferencesStore&) = delete;
    PreferencesStore& operator=(const PreferencesStore&) = delete;

    QString filePath() const;

    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    bool contains(const QString& key) const;
    QStringList keys() const;

    void setBool(const QString& key, bool value);
    void setInt(const QString& key, qint64 value);
    // A value that JSON cannot hold (NaN, infinity) is refused with AppError.
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setStringList(const QString& key, const QStringList& value);
    void remove(const QString& key);
    // Removes every preference.
    void clear();
    // Reads the file again, dropping what is held in memory.
    void reload();

private:
    using Json = nlohmann::ordered_json;

    // Both return a warning to print once the lock is released (or nothing).
    QString loadLocked();
    QString moveAsideLocked(const QString& why);
    const Json* findLocked(const QString& key) const;
    void setValue(const QString& key, Json value);
    void writeLocked(const Json& document);

    mutable QMutex m_mutex;
    const QString m_filePath;
    Json m_document = Json::object();
    // Set when an unreadable file could not be moved aside: writing would
    // replace it, so writes fail with this text instead.
    QString m_writeBlockedReason;
};

} // namespace parlowen
