#include "features/subtitles/application/subtitle_editor_service.h"

#include "core/logging/log_categories.h"
#include "core/errors/app_error.h"
#include "core/storage/app_path_service.h"
#include "features/subtitles/data/subtitle_parsers.h"
#include "features/subtitles/application/subtitle_service.h"
#include "features/subtitles/domain/subtitle_normalization.h"
#include "core/utils/atomic_file.h"
#include "core/utils/text.h"
#include "domain/timestamp_id.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace parlowen {

namespace {

using std::chrono::microseconds;
using namespace std::chrono_literals;

const QString kTag = QStringLiteral("[SubtitleEditorService] ");

// All file work of the store runs here, one job at a time in the order the
// jobs were queued: saves of one key never interleave, the later one wins,
// and a load queued after a save sees what it wrote. Never destroyed, so no
// exit order can join a thread that is gone.
QThreadPool* storeThread()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

// A job's outcome carried back to the awaiting thread (QtConcurrent only
// transports QException subclasses).
template <typename T>
struct Outcome {
    std::optional<T> value;
    QString error;
};

template <typename T, typename F>
QCoro::Task<T> onStoreThread(F job)
{
    // Made outside the co_await expression: g++ 12 destroys a closure
    // temporary inside one twice.
    QFuture<Outcome<T>> future = QtConcurrent::run(storeThread(), [job = std::move(job)]() {
        Outcome<T> o;
        try {
            // Emplaced: a job's empty optional is its answer, not a failure.
            o.value.emplace(job());
        } catch (const AppError& error) {
            o.error = error.message();
        } catch (const std::exception& error) {
            o.error = QString::fromUtf8(error.what());
        }
        return o;
    });
    Outcome<T> outcome = co_await future;
    if (!outcome.value)
        throw AppError(outcome.error);
    co_return std::move(*outcome.value);
}

QString keyDigest(const QString& videoKey)
{
    const QByteArray hash = QCryptographicHash::hash(videoKey.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(hash.left(SubtitleEditorService::kDigestLength));
}

using StoreFolder = std::function<QString()>;

// The key's path in the store. A file of the earlier naming is not taken
// here: one key alone cannot tell whether it was made for it (see
// adoptLegacyCopies). An empty key is refused: every video without a file
// would share its copy.
QString resolveStorePath(const StoreFolder& storeFolder, const QString& videoKey)
{
    SubtitleEditorService::requireKey(videoKey);
    return QDir(storeFolder()).filePath(SubtitleEditorService::customSubtitleFileName(videoKey));
}

// Replaces the key's file; its path. Shared by saveCustomSubtitle and the
// normalisation, which holds only the folder after its wait.
QCoro::Task<QString> saveCopy(StoreFolder storeFolder, QString videoKey, QByteArray content)
{
    auto job = [storeFolder = std::move(storeFolder), videoKey, content]() {
        const QString path = resolveStorePath(storeFolder, videoKey);
        AtomicFile::write(path, content);
        return path;
    };
    QCoro::Task<QString> task = onStoreThread<QString>(std::move(job));
    co_return co_await std::move(task);
}

QString pendingMarkerPath(const QString& storePath)
{
    return storePath + SubtitleEditorService::kPendingUploadSuffix;
}

// A fresh mark: the copy holds an edit the server has not received.
QString writePendingMarker(const QString& storePath)
{
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    AtomicFile::write(pendingMarkerPath(storePath), token.toUtf8());
    return token;
}

// The marker's token; none when there is no marker. An unreadable marker
// still marks the copy.
std::optional<QString> readPendingMarker(const QString& storePath)
{
    QFile marker(pendingMarkerPath(storePath));
    if (!marker.exists())
        return std::nullopt;
    if (!marker.open(QIODevice::ReadOnly))
        return QString(QLatin1String(""));
    return QString::fromUtf8(marker.read(256)).trimmed();
}

bool isAscii(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// Moves the files of the earlier naming to the one key each was made from,
// where that can be told; see SubtitleEditorService::adoptLegacyCopies.
int adoptLegacyFiles(const StoreFolder& storeFolder, const QStringList& libraryKeys)
{
    QHash<QString, QStringList> claimants; // earlier file name -> distinct keys giving it
    QSet<QString> seen;
    for (const QString& key : libraryKeys) {
        if (key.isEmpty() || seen.contains(key))
            continue;
        seen.insert(key);
        claimants[SubtitleEditorService::sharedCustomSubtitleFileName(key)].append(key);
    }
    const QDir folder(storeFolder());
    // One listing of the folder instead of a look-up per video: a library
    // of thousands holds few copies, and its first list waits for this.
    // (Names compare as the file system does: without case on Windows.)
#ifdef _WIN32
    const auto asStored = [](const QString& name) { return name.toLower(); };
#else
    const auto asStored = [](const QString& name) { return name; };
#endif
    QSet<QString> files;
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
        files.insert(asStored(name));
    int moved = 0;
    for (auto it = claimants.cbegin(); it != claimants.cend(); ++it) {
        if (!files.contains(asStored(it.key())))
            continue;
        const QString shared = folder.filePath(it.key());
        const QStringList& keys = it.value();
        if (keys.size() > 1) {
            qCDebug(lcSubtitles).noquote() << kTag
                    + QStringLiteral(
                          "Left custom subtitle of the earlier naming in place, %1 videos share its name: %2")
                          .arg(keys.size())
                          .arg(shared);
            continue;
        }
        const QString& key = keys.first();
        // Outside ASCII every character became "_": a video that is gone
        // (or was never listed) may have written it just as well.
        if (!isAscii(key)) {
            qCDebug(lcSubtitles).noquote() << kTag
                    + QStringLiteral("Left custom subtitle of the earlier naming in place, its video cannot be told: ")
                    + shared;
            continue;
        }
        const QString path = folder.filePath(SubtitleEditorService::customSubtitleFileName(key));
        if (QFileInfo::exists(path))
            continue; // the video has its own copy by now
        if (QFile::rename(shared, path)) {
            ++moved;
            qCDebug(lcSubtitles).noquote() << kTag + QStringLiteral("Moved custom subtitle of the earlier naming: ")
                    + shared + QStringLiteral(" -> ") + path;
        } else {
            qCDebug(lcSubtitles).noquote()
                << kTag + QStringLiteral("ERROR: Could not move custom subtitle of the earlier naming: ") + shared;
        }
    }
    return moved;
}

// The file of the older layout beside the media, moved into the store.
void migrateLegacyFile(const QString& videoKey, const QString& storePath)
{
    if (videoKey.startsWith(QStringLiteral("content://")))
        return;
    const QString legacy = SubtitleEditorService::legacyCustomSubtitlePath(videoKey);
    if (legacy.isEmpty() || !QFileInfo(legacy).isFile())
        return;
    QDir().mkpath(QFileInfo(storePath).absolutePath());
    if (QFile::rename(legacy, storePath)) {
        qCDebug(lcSubtitles).noquote() << kTag + QStringLiteral("Moved legacy custom subtitle into the store: ")
                + legacy;
        return;
    }
    if (QFile::copy(legacy, storePath)) {
        QFile::remove(legacy);
        qCDebug(lcSubtitles).noquote() << kTag + QStringLiteral("Copied legacy custom subtitle into the store: ")
                + legacy;
    }
}

// An unreadable working copy is kept for the learner (or support) under a
// name no reader picks up, so a fresh extraction cannot overwrite it. Gives
// where it went; "" when it could not be kept.
QString moveAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    if (QFile::rename(path, target)) {
        qCDebug(lcSubtitles).noquote() << kTag + QStringLiteral("Moved unreadable custom subtitle aside: ") + target;
        return target;
    }
    qCDebug(lcSubtitles).noquote() << kTag + QStringLiteral("ERROR: Could not move unreadable custom subtitle aside: ")
            + path;
    return QString();
}

} // namespace

// --- names ------------------------------------------------------------------------

QString SubtitleEditorService::sanitizedKeyTail(const QString& videoKey)
{
    QString out(videoKey.size(), Qt::Uninitialized);
    QChar* o = out.data();
    for (QChar c : videoKey) {
        const char16_t u = c.unicode();
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.'
            || u == u'_' || u == u'-';
        *o++ = keep ? c : QChar(u'_');
    }
    return text::rightUtf16(out, kKeyTailLength);
}

QString SubtitleEditorService::customSubtitleFileName(const QString& videoKey)
{
    return sanitizedKeyTail(videoKey) + QLatin1Char('_') + keyDigest(videoKey) + kFileSuffix;
}

QString SubtitleEditorService::sharedCustomSubtitleFileName(const QString& videoKey)
{
    return sanitizedKeyTail(videoKey) + kFileSuffix;
}

QString SubtitleEditorService::legacyCustomSubtitlePath(const QString& videoKey)
{
    // Only a media path has a folder to look in (not a content address, not
    // a relative name that would depend on the working directory).
    if (videoKey.isEmpty() || !QDir::isAbsolutePath(videoKey))
        return QString();
    const QFileInfo info(videoKey);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot > 0 ? name.left(dot) : name;
    if (base.isEmpty())
        return QString();
    return QDir(info.path()).filePath(base + kFileSuffix);
}

// --- store ------------------------------------------------------------------------

SubtitleEditorService::SubtitleEditorService(AppPathService& paths)
    : m_folder([&paths] { return paths.getSubdirectory(AppPathService::kSubtitlesFolder); })
{}

SubtitleEditorService::SubtitleEditorService(QString folder)
    : m_folder([folder = std::move(folder)] {
        if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
            throw AppError(QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
        return folder;
    })
{}

void SubtitleEditorService::requireKey(const QString& videoKey)
{
    if (videoKey.isEmpty())
        throw AppError(kEmptyKeyText);
}

QCoro::Task<QString> SubtitleEditorService::getCustomSubtitlePathForVideo(QString videoKey) const
{
    // Jobs are built outside co_await expressions (g++ 12 destroys a closure
    // there twice). Each holds a copy of the folder, not the service.
    auto job = [folder = m_folder, videoKey]() { return resolveStorePath(folder, videoKey); };
    QCoro::Task<QString> task = onStoreThread<QString>(std::move(job));
    co_return co_await std::move(task);
}

QCoro::Task<QString> SubtitleEditorService::saveCustomSubtitle(QString videoKey, QList<SubtitleCue> cues) const
{
    return saveCopy(m_folder, std::move(videoKey), formatSrt(cues).toUtf8());
}

QCoro::Task<std::optional<QList<SubtitleCue>>> SubtitleEditorService::loadCustomSubtitle(QString videoKey) const
{
    auto reading = readCustomSubtitle(std::move(videoKey));
    const CustomSubtitleRead read = co_await std::move(reading);
    co_return read.cues;
}

QCoro::Task<SubtitleEditorService::CustomSubtitleRead> SubtitleEditorService::readCustomSubtitle(QString videoKey) const
{
    using Result = CustomSubtitleRead;
    try {
        auto job = [folder = m_folder, videoKey]() -> Result {
            QString path;
            try {
                path = resolveStorePath(folder, videoKey);
            } catch (const std::exception& error) {
                qCDebug(lcSubtitles).noquote()
                    << kTag + QStringLiteral("ERROR: Failed to load custom subtitle: ") + formatErrorText(error);
                return {};
            }
            if (!QFileInfo::exists(path))
                migrateLegacyFile(videoKey, path);
            if (!QFileInfo::exists(path)) {
                qCDebug(lcSubtitles).noquote() << kTag + QStringLiteral("No custom subtitle file found");
                return {};
            }
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                qCDebug(lcSubtitles).noquote()
                    << kTag + QStringLiteral("ERROR: Failed to load custom subtitle: ") + file.errorString();
                return {};
            }
            const QByteArray bytes = file.readAll();
            file.close();
            qsizetype offset = 0;
            const auto text = subtitle_parsers::decodeUtf8Strict(bytes, &offset);
            if (!text) {
                qCDebug(lcSubtitles).noquote() << kTag
                        + QStringLiteral("ERROR: Failed to load custom subtitle: invalid UTF-8 at byte offset %1 of %2")
                              .arg(offset)
                              .arg(path);
                return {std::nullopt, moveAside(path)};
            }
            QList<SubtitleCue> cues = subtitle_parsers::parseStoreSrt(*text);
            // An empty file is a list with no cues (every cue filtered out);
            // text without a single readable block is a damaged copy (times
            // written with dots after a hand edit, say) that a fresh
            // extraction would otherwise overwrite.
            if (cues.isEmpty() && !text::isBlank(*text)) {
                qCDebug(lcSubtitles).noquote()
                    << kTag + QStringLiteral("ERROR: Failed to load custom subtitle: no readable cue in ") + path;
                return {std::nullopt, moveAside(path)};
            }
            return {std::move(cues), QString()};
        };
        QCoro::Task<Result> task = onStoreThread<Result>(std::move(job));
        co_return co_await std::move(task);
    } catch (const std::exception& error) {
        qCDebug(lcSubtitles).noquote() << kTag + QStringLiteral("ERROR: Failed to load custom subtitle: ")
                + formatErrorText(error);
    }
    co_return Result{};
}

QCoro::Task<QString> SubtitleEditorService::markPendingUpload(QString videoKey) const
{
    auto job = [folder = m_folder, videoKey]() { return writePendingMarker(resolveStorePath(folder, videoKey)); };
    QCoro::Task<QString> task = onStoreThread<QString>(std::move(job));
    co_return co_await std::move(task);
}

QCoro::Task<SubtitleEditorService::PendingUpload> SubtitleEditorService::saveCustomSubtitleForUpload(
    QString videoKey, QList<SubtitleCue> cues) const
{
    const QByteArray content = formatSrt(cues).toUtf8();
    auto job = [folder = m_folder, videoKey, content]() {
        const QString path = resolveStorePath(folder, videoKey);
        // The mark first: a copy written without it could be overwritten by
        // the server's older copy at the next opening.
        PendingUpload pending;
        pending.token = writePendingMarker(path);
        AtomicFile::write(path, content);
        pending.text = QString::fromUtf8(content);
        return pending;
    };
    QCoro::Task<PendingUpload> task = onStoreThread<PendingUpload>(std::move(job));
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<SubtitleEditorService::PendingUpload>> SubtitleEditorService::readPendingUpload(
    QString videoKey) const
{
    auto job = [folder = m_folder, videoKey]() -> std::optional<PendingUpload> {
        const QString path = resolveStorePath(folder, videoKey);
        const std::optional<QString> token = readPendingMarker(path);
        if (!token)
            return std::nullopt;
        PendingUpload pending;
        pending.token = *token;
        QFile file(path);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                throw AppError(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
            pending.text = QString::fromUtf8(file.readAll());
        }
        return pending;
    };
    QCoro::Task<std::optional<PendingUpload>> task = onStoreThread<std::optional<PendingUpload>>(std::move(job));
    co_return co_await std::move(task);
}

QCoro::Task<bool> SubtitleEditorService::clearPendingUpload(QString videoKey, QString token) const
{
    auto job = [folder = m_folder, videoKey, token]() {
        const QString path = resolveStorePath(folder, videoKey);
        if (readPendingMarker(path) != token)
            return false; // marked again since: that edit still waits
        return QFile::remove(pendingMarkerPath(path));
    };
    QCoro::Task<bool> task = onStoreThread<bool>(std::move(job));
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<QString>> SubtitleEditorService::replaceWithServerCopyUnlessPending(QString videoKey,
                                                                                              QString text) const
{
    const QByteArray content = text.toUtf8();
    auto job = [folder = m_folder, videoKey, content]() -> std::optional<QString> {
        const QString path = resolveStorePath(folder, videoKey);
        if (readPendingMarker(path))
            return std::nullopt;
        AtomicFile::write(path, content);
        return path;
    };
    QCoro::Task<std::optional<QString>> task = onStoreThread<std::optional<QString>>(std::move(job));
    co_return co_await std::move(task);
}

QCoro::Task<int> SubtitleEditorService::adoptLegacyCopies(QStringList libraryKeys) const
{
    auto job = [folder = m_folder, libraryKeys]() { return adoptLegacyFiles(folder, libraryKeys); };
    QCoro::Task<int> task = onStoreThread<int>(std::move(job));
    co_return co_await std::move(task);
}

QCoro::Task<bool> SubtitleEditorService::hasStoredFiles() const
{
    auto job = [folder = m_folder]() { return !QDir(folder()).entryList(QDir::Files | QDir::Hidden).isEmpty(); };
    QCoro::Task<bool> task = onStoreThread<bool>(std::move(job));
    co_return co_await std::move(task);
}

QList<SubtitleCue> SubtitleEditorService::storedCues(const QList<SubtitleCue>& cues)
{
    return subtitle_parsers::storedCues(cues);
}

// --- SRT text ---------------------------------------------------------------------

QString SubtitleEditorService::formatSrtTime(microseconds time)
{
    return subtitle_parsers::formatSrtTime(time);
}

QString SubtitleEditorService::formatSrt(const QList<SubtitleCue>& cues)
{
    return subtitle_parsers::formatStoreSrt(cues);
}

std::optional<std::pair<microseconds, microseconds>> SubtitleEditorService::parseSrtTimeLine(QStringView line)
{
    const auto range = subtitle_parsers::parseSrtTimeLine(line);
    if (!range)
        return std::nullopt;
    return std::make_pair(range->start, range->end);
}

QList<SubtitleCue> SubtitleEditorService::parseSrtContent(QStringView text)
{
    return subtitle_parsers::parseStoreSrt(text);
}

std::optional<QList<SubtitleCue>> SubtitleEditorService::parseSrtString(const QString& text)
{
    QList<SubtitleCue> cues = subtitle_parsers::parseStoreSrt(text);
    if (cues.isEmpty())
        return std::nullopt;
    return cues;
}

// --- list edits -------------------------------------------------------------------

QList<SubtitleCue> SubtitleEditorService::mergeCues(const QList<SubtitleCue>& cues, const QStringList& ids)
{
    if (ids.size() < 2) {
        qCDebug(lcSubtitles).noquote() << kTag + QStringLiteral("ERROR: Need at least 2 cues to merge");
        return cues;
    }
    const QSet<QString> wanted(ids.begin(), ids.end());
    QList<SubtitleCue> taken;
    QList<SubtitleCue> rest;
    for (const SubtitleCue& cue : cues)
        (wanted.contains(cue.id) ? taken : rest).append(cue);
    if (taken.size() != ids.size()) {
        qCDebug(lcSubtitles).noquote() << kTag + QStringLiteral("ERROR: Some cues not found in the list");
        return cues;
    }
    std::stable_sort(taken.begin(), taken.end(),
                     [](const SubtitleCue& a, const SubtitleCue& b) { return a.startTime < b.startTime; });
    QStringList texts;
    QStringList from;
    for (const SubtitleCue& cue : std::as_const(taken)) {
        texts.append(cue.text);
        from.append(cue.id);
    }
    const IsoDateTime now = IsoDateTime::nowLocal();
    SubtitleCue merged;
    merged.id = TimestampId::next(QStringLiteral("merged_"));
    merged.startTime = taken.first().startTime;
    merged.endTime = taken.last().endTime;
    merged.text = text::trim(texts.join(QLatin1Char(' ')));
    merged.index = taken.first().index;
    merged.isMerged = true;
    merged.mergedFrom = from;
    merged.createdAt = now;
    merged.updatedAt = now;
    rest.append(std::move(merged));
    std::stable_sort(rest.begin(), rest.end(),
                     [](const SubtitleCue& a, const SubtitleCue& b) { return a.startTime < b.startTime; });
    return rest;
}

QList<SubtitleCue> SubtitleEditorService::deleteCue(const QList<SubtitleCue>& cues, const QString& id)
{
    QList<SubtitleCue> rest;
    rest.reserve(cues.size());
    for (const SubtitleCue& cue : cues) {
        if (cue.id != id)
            rest.append(cue);
    }
    return rest;
}

QList<SubtitleCue> SubtitleEditorService::applyNonSpeechFilter(const QList<SubtitleCue>& cues, NonSpeechFilterMode mode)
{
    return non_speech::filterCues(cues, mode);
}

QList<SubtitleCue> SubtitleEditorService::extendCueEndings(const QList<SubtitleCue>& cues)
{
    if (cues.isEmpty())
        return cues;
    const IsoDateTime now = IsoDateTime::nowLocal();
    QList<SubtitleCue> out;
    out.reserve(cues.size());
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const SubtitleCue& cue = cues[i];
        microseconds candidate = cue.endTime + 500ms;
        if (i + 1 < cues.size())
            candidate = std::min(candidate, cues[i + 1].startTime - 10ms);
        if (candidate > cue.endTime)
            out.append(cue.copyWith({.endTime = candidate, .updatedAt = now}));
        else
            out.append(cue);
    }
    return out;
}

SubtitleEditorService::SubtitleStats SubtitleEditorService::getSubtitleStats(const QList<SubtitleCue>& cues)
{
    SubtitleStats stats;
    if (cues.isEmpty())
        return stats;
    stats.totalCues = cues.size();
    stats.totalDuration = cues.last().endTime - cues.first().startTime;
    stats.averageDuration = microseconds(stats.totalDuration.count() / cues.size());
    stats.mergedCues = std::count_if(cues.begin(), cues.end(), [](const SubtitleCue& c) { return c.isMerged; });
    return stats;
}

// --- normalisation ------------------------------------------------------------------

QCoro::Task<std::optional<SubtitleNormalizationResult>> SubtitleEditorService::normalizeOriginalSubtitleForVideo(
    QString videoKey, QString subtitlePath, NonSpeechFilterMode filterMode) const
{
    // The service may be gone after the parse: only the folder is kept.
    StoreFolder folder = m_folder;
    QString failure;
    try {
        const QList<SubtitleCue> cues = co_await SubtitleService::parseSubtitleFile(subtitlePath);
        if (cues.isEmpty()) {
            qCDebug(lcSubtitles).noquote() << kTag + QStringLiteral("No cues parsed; skip normalization");
            co_return std::nullopt;
        }
        const QList<SubtitleCue> kept = applyNonSpeechFilter(cues, filterMode);
        if (kept.isEmpty())
            qCDebug(lcSubtitles).noquote()
                << kTag + QStringLiteral("All cues removed by filter; creating empty subtitle file.");
        const QString path = co_await saveCopy(std::move(folder), videoKey, formatSrt(kept).toUtf8());
        co_return SubtitleNormalizationResult{path, !kept.isEmpty()};
    } catch (const std::exception& error) {
        failure = formatErrorText(error);
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    qCDebug(lcSubtitles).noquote() << kTag + QStringLiteral("ERROR: Failed to normalize subtitle for video: ")
            + failure;
    co_return std::nullopt;
}

} // namespace parlowen
