#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace parlowen {

// The protected values as one document, as the file and the keyring entry
// keep them: a JSON object of text values, plus one member "~meta" (an
// object, which older builds skip) with the time each value was written and
// the time each removed key went. Two copies that drifted apart (the keyring
// was away for a while) are joined key by key: the later write or removal
// wins.
//
// A value without a time (written by an older build) counts as written at
// the time handed to parse(): the file's modification time for the file,
// zero for the keyring entry.
class SecureStoreDocument {
public:
    // Nothing when `utf8` is no JSON object.
    static std::optional<SecureStoreDocument> parse(const QByteArray& utf8, qint64 unstampedAt);
    QByteArray toJson() const;

    std::optional<QString> value(const QString& key) const;
    QMap<QString, QString> values() const;

    // False when nothing changed (the same value, or no such key).
    bool set(const QString& key, const QString& value);
    bool remove(const QString& key);
    void clear();

    // Per key, the later of the two; on equal times `preferred`'s.
    static SecureStoreDocument merge(const SecureStoreDocument& other, const SecureStoreDocument& preferred);

    bool operator==(const SecureStoreDocument&) const = default;

private:
    struct Entry {
        std::optional<QString> value; // nothing: removed
        qint64 stamp = 0;             // ms since the epoch
        bool operator==(const Entry&) const = default;
    };

    qint64 nextStamp() const;

    QMap<QString, Entry> m_entries;
};

} // namespace parlowen
