/*
 * Keeps the protected values in one file, passed through a codec: a pass-through codec everywhere
 * and, on Windows, one that seals the bytes with the current user's DPAPI keys. The first call
 * that needs the values restricts permissions, then reads, unseals and parses the file into
 * m_document, and later calls work on that copy in memory. Each change edits a copy, seals and
 * writes it, and only after the write returns makes the copy m_document, so a thrown AppError
 * leaves memory matching the disk. read, document, discard and the changes take m_mutex, and every
 * ...Locked helper expects it held.
 */
#include "core/storage/secure_store_file_backend.h"

#include "core/logging/log_categories.h"
#include "core/utils/atomic_file.h"

#include "core/errors/app_error.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h> // CryptProtectData (dpapi.h on newer SDKs, pulled in here)
#ifdef _MSC_VER
#pragma comment(lib, "crypt32.lib")
#endif
#endif

namespace parlowen {

namespace {

// Hands the bytes back untouched, and its name "file" is what name() reports for an unsealed
// store.
class PlainCodec final : public SecureStoreCodec {
public:
    QString name() const override { return QStringLiteral("file"); }
    QByteArray seal(const QByteArray& plain) const override { return plain; }
    QByteArray unseal(const QByteArray& sealed) const override { return sealed; }
};

#ifdef _WIN32
// Sealed bytes unseal only for the same user account, since no extra entropy or prompt struct is
// passed; CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than show a dialog.
class DpapiCodec final : public SecureStoreCodec {
public:
    QString name() const override { return QStringLiteral("dpapi-file"); }

    QByteArray seal(const QByteArray& plain) const override
    {
        // DATA_BLOB takes a non-const BYTE*, hence the casts on the input buffer.
        DATA_BLOB in{DWORD(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.constData()))};
        DATA_BLOB out{0, nullptr};
        if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            throw AppError(
                QStringLiteral("Cannot protect the secure store (error %1)").arg(qulonglong(GetLastError())));
        // out.pbData is allocated by the system, so it is copied into a QByteArray and then
        // released with LocalFree.
        QByteArray result(reinterpret_cast<const char*>(out.pbData), qsizetype(out.cbData));
        LocalFree(out.pbData);
        return result;
    }

    QByteArray unseal(const QByteArray& sealed) const override
    {
        DATA_BLOB in{DWORD(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.constData()))};
        DATA_BLOB out{0, nullptr};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            throw AppError(
                QStringLiteral("Cannot unprotect the secure store (error %1)").arg(qulonglong(GetLastError())));
        QByteArray result(reinterpret_cast<const char*>(out.pbData), qsizetype(out.cbData));
        // The unsealed plain text is wiped before the buffer is freed, and SecureZeroMemory is not
        // removed by the optimiser the way a plain memset can be.
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        return result;
    }
};
#endif

// 0600 for the file; the folder also needs the owner's execute bit (0700) so it can be entered.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFolder = kOwnerOnly | QFileDevice::ExeOwner;

// Qt reports the user's permission bits twice (owner and user); compare the
// bits that say who else may look.
bool othersMayAccess(QFileDevice::Permissions permissions)
{
    // Non-zero when any group or other bit is set: 0644 gives ReadGroup|ReadOther, so true; 0600
    // gives false.
    return permissions
        & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
           | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

} // namespace

std::unique_ptr<SecureStoreCodec> makePlainSecureStoreCodec()
{
    return std::make_unique<PlainCodec>();
}

#ifdef _WIN32
std::unique_ptr<SecureStoreCodec> makeDpapiSecureStoreCodec()
{
    return std::make_unique<DpapiCodec>();
}
#endif

// A null codec falls back to the plain one, so m_codec is never null and name(), seal() and
// unseal() need no checks.
FileSecureStoreBackend::FileSecureStoreBackend(QString filePath, std::unique_ptr<SecureStoreCodec> codec)
    : m_filePath(std::move(filePath))
    , m_codec(codec ? std::move(codec) : makePlainSecureStoreCodec())
{}

QString FileSecureStoreBackend::name() const
{
    return m_codec->name();
}

// Does nothing on Windows. Failures only warn, so loading carries on with the permissions as they
// were.
void FileSecureStoreBackend::restrictPermissionsLocked()
{
#ifndef _WIN32
    const QFileInfo info(m_filePath);
    const QString folder = info.absolutePath();
    const QFileInfo folderInfo(folder);
    // A sticky folder (the temporary folder) is shared, not ours to restrict.
    struct stat folderStat {};
    // On a sticky folder such as one with mode 1777, the folder is left alone while the file below
    // is still restricted.
    const bool shared = ::stat(QFile::encodeName(folder).constData(), &folderStat) == 0
        && (folderStat.st_mode & S_ISVTX);
    if (folderInfo.isDir() && !shared && othersMayAccess(folderInfo.permissions())
        && !QFile::setPermissions(folder, kOwnerOnlyFolder))
        qCWarning(lcStorage).noquote() << QStringLiteral("[SecureStore] cannot restrict the folder %1").arg(folder);
    // ExeOwner is checked too, so a file left at 0700 is brought down to 0600.
    if (info.isFile() && (othersMayAccess(info.permissions()) || (info.permissions() & QFileDevice::ExeOwner))
        && !QFile::setPermissions(m_filePath, kOwnerOnly))
        qCWarning(lcStorage).noquote() << QStringLiteral("[SecureStore] cannot restrict the file %1").arg(m_filePath);
#endif
}

// A missing file gives an empty document with no error. A read error throws with m_loaded still
// false, so the next call tries again.
void FileSecureStoreBackend::ensureLoadedLocked()
{
    if (m_loaded)
        return;
    restrictPermissionsLocked();
    QFile file(m_filePath);
    if (!file.exists()) {
        m_document = {};
        m_loaded = true;
        return;
    }
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Cannot read the secure store %1: %2").arg(m_filePath, file.errorString()));
    const QByteArray sealed = file.readAll();
    // readAll() can return short data on an error without saying so; only error() tells.
    if (file.error() != QFileDevice::NoError)
        throw AppError(QStringLiteral("Cannot read the secure store %1: %2").arg(m_filePath, file.errorString()));
    // Values of older builds carry no time of their own; the file's last
    // change is the latest they can have been written.
    const qint64 modified = QFileInfo(file).lastModified().toMSecsSinceEpoch();
    file.close();

    if (sealed.isEmpty()) { // an interrupted first write of an older build; nothing to keep
        m_document = {};
        m_loaded = true;
        return;
    }
    QByteArray plain;
    try {
        // A codec failure, such as DPAPI refusing bytes sealed for another account, counts as
        // corruption: the file goes aside and the store starts empty.
        plain = m_codec->unseal(sealed);
    } catch (const AppError& error) {
        moveAsideLocked(error.message());
        // moveAsideLocked() sets m_loaded itself, or throws and leaves it false.
        return;
    }
    // modified is handed on so values without a stamp count as written at the file's last change.
    std::optional<SecureStoreDocument> parsed = SecureStoreDocument::parse(plain, modified);
    if (!parsed) {
        moveAsideLocked(QStringLiteral("not a JSON object"));
        return;
    }
    m_document = std::move(*parsed);
    m_loaded = true;
}

void FileSecureStoreBackend::moveAsideLocked(const QString& why)
{
    // Local time to the second; when that name is taken, "-1", "-2", … is added until a free name
    // turns up.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = m_filePath + QStringLiteral(".corrupt-") + stamp;
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = m_filePath + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    // When the rename fails the unreadable file stays in place and the store is not marked loaded,
    // so no later save can overwrite it.
    if (!QFile::rename(m_filePath, target))
        throw AppError(
            QStringLiteral("The secure store %1 is unreadable (%2) and cannot be moved aside").arg(m_filePath, why));
    // The reason never quotes the file's content.
    qCWarning(lcStorage).noquote()
        << QStringLiteral("[SecureStore] unreadable store moved aside to %1: %2").arg(target, why);
    m_document = {};
    m_loaded = true;
}

void FileSecureStoreBackend::loadForChangeLocked()
{
    try {
        ensureLoadedLocked();
    } catch (const AppError& error) {
        // The caller sees kNotSavedMessage, and the load error moves into the detail.
        throw AppError(SecureStore::kNotSavedMessage, error.message());
    }
}

void FileSecureStoreBackend::saveLocked(const SecureStoreDocument& document)
{
    try {
        const QByteArray sealed = m_codec->seal(document.toJson());
        // Restricted before a single byte of secret goes in; the rename keeps the mode.
        AtomicFile::write(m_filePath, sealed, kOwnerOnly);
    } catch (const AppError& error) {
        // Seal and write failures both surface as kNotSavedMessage; trimmed() drops the trailing
        // space left when the detail is empty.
        throw AppError(SecureStore::kNotSavedMessage,
                       QStringLiteral("Failed to save the secure store %1: %2 %3")
                           .arg(m_filePath, error.message(), error.detail())
                           .trimmed());
    }
}

std::optional<QString> FileSecureStoreBackend::read(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    ensureLoadedLocked();
    return m_document.value(key);
}

SecureStoreDocument FileSecureStoreBackend::document()
{
    QMutexLocker lock(&m_mutex);
    ensureLoadedLocked();
    return m_document;
}

void FileSecureStoreBackend::replaceAll(const SecureStoreDocument& document)
{
    QMutexLocker lock(&m_mutex);
    // Loading first means an unreadable file is moved aside rather than replaced unseen.
    loadForChangeLocked();
    saveLocked(document);
    m_document = document;
}

bool FileSecureStoreBackend::discard()
{
    QMutexLocker lock(&m_mutex);
    // A missing file counts as discarded; the store is then marked loaded and empty so no later
    // read goes back to disk.
    if (QFile::exists(m_filePath) && !QFile::remove(m_filePath))
        return false;
    m_document = {};
    m_loaded = true;
    return true;
}

void FileSecureStoreBackend::write(const QString& key, const QString& value)
{
    QMutexLocker lock(&m_mutex);
    loadForChangeLocked();
    SecureStoreDocument next = m_document;
    // The result of set() is not checked, so the file is rewritten even when the value is
    // unchanged.
    next.set(key, value);
    saveLocked(next);
    m_document = std::move(next);
}

void FileSecureStoreBackend::remove(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    loadForChangeLocked();
    SecureStoreDocument next = m_document;
    // No such key: no save, so a missing file is not created by a removal.
    if (!next.remove(key))
        return;
    saveLocked(next);
    m_document = std::move(next);
}

void FileSecureStoreBackend::clear()
{
    QMutexLocker lock(&m_mutex);
    loadForChangeLocked();
    SecureStoreDocument next = m_document;
    next.clear();
    // Always saved, even when nothing was stored.
    saveLocked(next);
    m_document = std::move(next);
}

} // namespace parlowen
