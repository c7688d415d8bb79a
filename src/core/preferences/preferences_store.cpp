/*
 * Holds the preferences as one JSON object in memory, loaded from a file and written back whole
 * through AtomicFile on every change. All access goes through m_mutex. A load that fails moves the
 * bad file aside and starts empty. If the move fails, every write is refused with a stored reason,
 * so the unreadable file is never overwritten. Each change is made on a copy, and the copy
 * replaces the in-memory document only after it has been written, so a failed write leaves memory
 * as it was.
 */
#include "core/preferences/preferences_store.h"

#include "core/logging/log_categories.h"
#include "core/utils/atomic_file.h"

#include "core/errors/app_error.h"
#include "core/storage/app_path_service.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>
#include <memory>

namespace parlowen {

namespace {

const QString kFileName = QStringLiteral("preferences.json");

QMutex g_instanceMutex;
std::unique_ptr<PreferencesStore> g_instance;

// toStdString gives UTF-8, and fromStdString reads it back as UTF-8, matching the JSON library's
// strings.
std::string toUtf8(const QString& text)
{
    return text.toStdString();
}

QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// Two threads may each build a store here. The first to take the lock installs its store, and the
// other thread's store is dropped.
PreferencesStore& PreferencesStore::instance()
{
    {
        QMutexLocker lock(&g_instanceMutex);
        if (g_instance)
            return *g_instance;
    }
    // Built without the lock: loading may print a warning, and the log
    // service's message hook reads its switch from this very store.
    auto fresh = std::make_unique<PreferencesStore>(defaultFilePath());
    QMutexLocker lock(&g_instanceMutex);
    if (!g_instance)
        g_instance = std::move(fresh);
    return *g_instance;
}

// References returned by instance() before this call refer to the destroyed store.
void PreferencesStore::resetInstance()
{
    QMutexLocker lock(&g_instanceMutex);
    g_instance.reset();
}

QString PreferencesStore::defaultFilePath()
{
    return AppPathService::applicationSupportDirectory() + QLatin1Char('/') + kFileName;
}

PreferencesStore::PreferencesStore(QString filePath)
    : m_filePath(std::move(filePath))
{
    reload();
}

QString PreferencesStore::filePath() const
{
    return m_filePath;
}

// Returns a warning to print, or an empty string when there is none. It always starts from an
// empty document with writes allowed. A folder at the path blocks writes without moving anything.
// A missing file gives an empty store that can be saved.
QString PreferencesStore::loadLocked()
{
    m_document = Json::object();
    m_writeBlockedReason.clear();

    const QFileInfo info(m_filePath);
    if (info.isDir()) {
        m_writeBlockedReason = QStringLiteral("Cannot save preferences: %1 is a folder").arg(m_filePath);
        return QStringLiteral("[PreferencesStore] ") + m_writeBlockedReason;
    }
    QFile file(m_filePath);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return moveAsideLocked(file.errorString());
    const QByteArray bytes = file.readAll();
    // The bytes alone cannot show whether the read failed, so the device error is taken before
    // close().
    const bool readFailed = file.error() != QFileDevice::NoError;
    const QString readError = file.errorString();
    file.close();
    if (readFailed)
        return moveAsideLocked(readError);
    if (bytes.trimmed().isEmpty())
        return {}; // nothing to lose: treat as an empty store

    // With exceptions off, bad input yields a discarded value instead of throwing.
    Json document = Json::parse(bytes.cbegin(), bytes.cend(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded())
        return moveAsideLocked(QStringLiteral("not valid JSON"));
    // Valid JSON such as "[1,2]" or "42" is still set aside, because the store needs a keyed
    // object.
    if (!document.is_object())
        return moveAsideLocked(QStringLiteral("not a JSON object"));
    m_document = std::move(document);
    return {};
}

QString PreferencesStore::moveAsideLocked(const QString& why)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString target = m_filePath + QStringLiteral(".corrupt-") + stamp;
    // A name that is already taken gets "-2", then "-3", and so on.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = m_filePath + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);

    QFile file(m_filePath);
    if (file.rename(target)) {
        return QStringLiteral("[PreferencesStore] Unreadable preferences file %1 (%2) moved to %3; starting empty")
            .arg(m_filePath, why, target);
    }
    // The unreadable file stays where it is. The document stays empty, and every later write
    // throws this reason.
    m_writeBlockedReason =
        QStringLiteral("Cannot save preferences: the file %1 is unreadable (%2) and could not be moved aside (%3)")
            .arg(m_filePath, why, file.errorString());
    return QStringLiteral("[PreferencesStore] ") + m_writeBlockedReason;
}

const PreferencesStore::Json* PreferencesStore::findLocked(const QString& key) const
{
    // The pointer is valid only while the lock is held and the document is not replaced.
    const auto it = m_document.find(toUtf8(key));
    return it == m_document.end() ? nullptr : &*it;
}

std::optional<bool> PreferencesStore::getBool(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const Json* value = findLocked(key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<qint64> PreferencesStore::getInt(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const Json* value = findLocked(key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    // A stored 2^63 or more is reported as nothing rather than read as a wrapped negative number.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return value->get<qint64>();
}

std::optional<double> PreferencesStore::getDouble(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const Json* value = findLocked(key);
    // Only floating-point JSON numbers count, so a stored integer such as 3 gives nothing here.
    if (!value || !value->is_number_float())
        return std::nullopt;
    return value->get<double>();
}

std::optional<QString> PreferencesStore::getString(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const Json* value = findLocked(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return fromUtf8(value->get_ref<const std::string&>());
}

std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const Json* value = findLocked(key);
    if (!value || !value->is_array())
        return std::nullopt;
    QStringList list;
    list.reserve(qsizetype(value->size()));
    for (const Json& item : *value) {
        // A single non-string item makes the whole list nothing. An empty array gives an empty
        // list.
        if (!item.is_string())
            return std::nullopt;
        list.append(fromUtf8(item.get_ref<const std::string&>()));
    }
    return list;
}

bool PreferencesStore::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return findLocked(key) != nullptr;
}

QStringList PreferencesStore::keys() const
{
    QMutexLocker lock(&m_mutex);
    QStringList result;
    for (const auto& [name, value] : m_document.items())
        result.append(fromUtf8(name));
    return result;
}

void PreferencesStore::setBool(const QString& key, bool value)
{
    setValue(key, Json(value));
}

void PreferencesStore::setInt(const QString& key, qint64 value)
{
    setValue(key, Json(std::int64_t(value)));
}

void PreferencesStore::setDouble(const QString& key, double value)
{
    // JSON has no NaN or infinity, so such values are refused with an error.
    if (!std::isfinite(value))
        throw AppError(QStringLiteral("Cannot save the preference %1: %2 is not a finite number").arg(key).arg(value));
    setValue(key, Json(value));
}

void PreferencesStore::setString(const QString& key, const QString& value)
{
    setValue(key, Json(toUtf8(value)));
}

void PreferencesStore::setStringList(const QString& key, const QStringList& value)
{
    Json array = Json::array();
    for (const QString& item : value)
        array.push_back(toUtf8(item));
    setValue(key, std::move(array));
}

void PreferencesStore::setValue(const QString& key, Json value)
{
    QMutexLocker lock(&m_mutex);
    // The file is written from the copy first, so a throwing write leaves m_document unchanged.
    Json next = m_document;
    next[toUtf8(key)] = std::move(value);
    writeLocked(next);
    m_document = std::move(next);
}

void PreferencesStore::remove(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    // A missing key returns before writing, so this does not throw even when writes are blocked.
    if (!findLocked(key))
        return;
    Json next = m_document;
    next.erase(toUtf8(key));
    writeLocked(next);
    m_document = std::move(next);
}

void PreferencesStore::clear()
{
    QMutexLocker lock(&m_mutex);
    // Clearing an already empty store writes nothing.
    if (m_document.empty())
        return;
    Json next = Json::object();
    writeLocked(next);
    m_document = std::move(next);
}

void PreferencesStore::reload()
{
    QString warning;
    {
        // Replaces everything in memory with what the file holds now.
        QMutexLocker lock(&m_mutex);
        warning = loadLocked();
    }
    // Printed outside the lock: a message hook may read preferences.
    if (!warning.isEmpty())
        qCWarning(lcPreferences).noquote() << warning;
}

void PreferencesStore::writeLocked(const Json& document)
{
    // Set when loading failed and the bad file could not be moved aside.
    if (!m_writeBlockedReason.isEmpty())
        throw AppError(m_writeBlockedReason);

    // The output is compact, and invalid UTF-8 in strings is replaced rather than thrown.
    const std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    try {
        AtomicFile::write(m_filePath, QByteArray(text.data(), qsizetype(text.size())));
    } catch (const AppError& error) {
        // The AtomicFile message is passed on with the path in front.
        throw AppError(QStringLiteral("Failed to save preferences to %1: %2").arg(m_filePath, error.message()));
    }
}

} // namespace parlowen
