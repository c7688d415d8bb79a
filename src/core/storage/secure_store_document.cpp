/*
 * Holds the protected store's contents as a key map. Each entry carries a value or a removal
 * marker, plus a stamp in milliseconds. The map converts to and from one JSON object: values are
 * top-level strings, and their stamps sit under "~meta" ("written" for values, "removed" for
 * removal markers). set(), remove() and clear() stamp each change through nextStamp(). merge()
 * combines two copies key by key, the higher stamp winning and ties going to the preferred copy,
 * so a removal in one copy can outweigh an older value in another.
 */
#include "core/storage/secure_store_document.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace parlowen {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kMeta = "~meta";
constexpr const char* kWritten = "written";
constexpr const char* kRemoved = "removed";

// Answers meta[table][key] only when it is an integer. A missing or malformed stamp gives nullopt,
// and parse() then falls back to `unstampedAt`.
std::optional<qint64> stampIn(const Json& meta, const char* table, const std::string& key)
{
    const auto group = meta.find(table);
    if (group == meta.end() || !group->is_object())
        return std::nullopt;
    const auto it = group->find(key);
    if (it == group->end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

} // namespace

std::optional<SecureStoreDocument> SecureStoreDocument::parse(const QByteArray& utf8, qint64 unstampedAt)
{
    // Parsing without exceptions marks invalid text as discarded. A valid array or number at the
    // top level is rejected as well.
    const Json parsed = Json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    const auto metaIt = parsed.find(kMeta);
    const Json meta = metaIt != parsed.end() && metaIt->is_object() ? *metaIt : Json::object();
    SecureStoreDocument document;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        // Non-string members are skipped, among them the "~meta" object itself.
        if (!it.value().is_string())
            continue;
        Entry entry;
        entry.value = QString::fromStdString(it.value().get<std::string>());
        // A value with no stamp takes `unstampedAt`, so the caller decides how such values rank in
        // merge().
        entry.stamp = stampIn(meta, kWritten, it.key()).value_or(unstampedAt);
        document.m_entries.insert(QString::fromStdString(it.key()), std::move(entry));
    }
    if (const auto removed = meta.find(kRemoved); removed != meta.end() && removed->is_object()) {
        for (auto it = removed->begin(); it != removed->end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            // A removal marker is kept only when the same file has no value for its key; the value
            // wins.
            if (it.value().is_number_integer() && !document.m_entries.contains(key))
                document.m_entries.insert(key, Entry{std::nullopt, it.value().get<qint64>()});
        }
    }
    return document;
}

QByteArray SecureStoreDocument::toJson() const
{
    Json document = Json::object();
    Json written = Json::object();
    Json removed = Json::object();
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        const std::string key = it.key().toStdString();
        if (it->value) {
            document[key] = it->value->toStdString();
            written[key] = it->stamp;
        } else {
            removed[key] = it->stamp;
        }
    }
    Json meta = Json::object();
    meta[kWritten] = std::move(written);
    meta[kRemoved] = std::move(removed);
    document[kMeta] = std::move(meta);
    // The output is compact, and invalid UTF-8 is replaced rather than throwing. "~meta" is always
    // written, even with empty tables.
    const std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::optional<QString> SecureStoreDocument::value(const QString& key) const
{
    const auto it = m_entries.constFind(key);
    return it == m_entries.cend() ? std::nullopt : it->value;
}

QMap<QString, QString> SecureStoreDocument::values() const
{
    QMap<QString, QString> result;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it->value)
            result.insert(it.key(), *it->value);
    }
    return result;
}

qint64 SecureStoreDocument::nextStamp() const
{
    // Later than anything this copy holds even when the clock went back, so
    // the document's own order survives.
    qint64 latest = 0;
    for (const Entry& entry : m_entries)
        latest = std::max(latest, entry.stamp);
    // For example, if the latest stamp is 1000 and the clock reads 900, the result is 1001.
    return std::max(QDateTime::currentMSecsSinceEpoch(), latest + 1);
}

bool SecureStoreDocument::set(const QString& key, const QString& value)
{
    // An unchanged value returns false without a new stamp. A key whose entry is only a removal
    // marker compares unequal, so it is set again.
    if (this->value(key) == value)
        return false;
    m_entries.insert(key, Entry{value, nextStamp()});
    return true;
}

bool SecureStoreDocument::remove(const QString& key)
{
    // A missing or already removed key returns false, and its removal stamp stays as it was.
    if (!value(key))
        return false;
    m_entries.insert(key, Entry{std::nullopt, nextStamp()});
    return true;
}

void SecureStoreDocument::clear()
{
    // One stamp covers every removal. Entries already removed keep their earlier stamps.
    const qint64 stamp = nextStamp();
    for (Entry& entry : m_entries) {
        if (entry.value)
            entry = Entry{std::nullopt, stamp};
    }
}

SecureStoreDocument SecureStoreDocument::merge(const SecureStoreDocument& other, const SecureStoreDocument& preferred)
{
    SecureStoreDocument result = other;
    for (auto it = preferred.m_entries.cbegin(); it != preferred.m_entries.cend(); ++it) {
        const auto mine = result.m_entries.constFind(it.key());
        // For example, a value from `other` with stamp 5 and a removal from `preferred` with stamp
        // 5 give the removal, because ties go to `preferred`.
        if (mine == result.m_entries.cend() || mine->stamp <= it->stamp)
            result.m_entries.insert(it.key(), *it);
    }
    return result;
}

} // namespace parlowen
