/*
 * Reads subtitle files of four formats into cue lists and finds cues around a playback position.
 * readSubtitleFile picks a reader by the lowercased extension. Each reader checks that the file
 * exists and reads at most SubtitleImportLimits::kMaxFileBytes through readSubtitleBytes. It then
 * decodes the bytes (strict UTF-8, or the ASS/SSA decoder with a UTF-8 fallback), normalises line
 * ends, parses with subtitle_parsers and refuses cue lists too large for the input. The parse*File
 * coroutines run those blocking readers on the QtConcurrent pool through onWorker and rethrow the
 * reader's failure on the caller's thread. The parse*Content methods parse text already in memory,
 * with no size check.
 */
#include "features/subtitles/application/subtitle_service.h"

#include "core/logging/log_categories.h"
#include "core/errors/app_error.h"
#include "features/subtitles/data/subtitle_parsers.h"
#include "features/subtitles/domain/subtitle_import_limits.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <functional>

namespace parlowen {

namespace {

using Reader = QList<SubtitleCue> (*)(const QString&);

void requireFile(const QString& path)
{
    // Directories and missing paths are both refused, with kMissingFile followed by the path.
    if (!QFileInfo(path).isFile())
        throw AppError(SubtitleService::kMissingFile + path);
}

// The file as strict UTF-8 with line ends normalised.
QString readUtf8Text(const QString& path)
{
    const QByteArray bytes = SubtitleService::readSubtitleBytes(path);
    qsizetype offset = 0;
    // decodeUtf8Strict reports through offset where decoding failed, so the error can name the
    // byte.
    const auto text = subtitle_parsers::decodeUtf8Strict(bytes, &offset);
    if (!text)
        throw AppError(QStringLiteral("Invalid UTF-8 data at byte offset %1 of %2").arg(offset).arg(path));
    return subtitle_parsers::normalizeLineEnds(*text);
}

// The cues, unless they are more than a file of `inputChars` characters may
// give (see SubtitleImportLimits).
QList<SubtitleCue> bounded(qsizetype inputChars, QList<SubtitleCue> cues, const QString& path)
{
    // An empty string means the cue list is within what inputChars characters allow; otherwise the
    // text describes the excess and starts the error message.
    const QString excess = SubtitleImportLimits::excess(inputChars, cues);
    if (!excess.isEmpty())
        throw SubtitleTooLargeError(excess + QStringLiteral(": ") + path);
    return cues;
}

// Runs the body and reports any failure as `prefix` + its text; a file too
// large to import keeps its own error, whose text needs no prefix.
template <typename F>
QList<SubtitleCue> withFailurePrefix(const QString& prefix, F&& body)
{
    try {
        return body();
    } catch (const SubtitleTooLargeError&) {
        throw;
    } catch (const std::exception& error) {
        throw AppError(prefix + formatErrorText(error));
    }
}

// Runs a blocking reader on the worker pool and completes on the caller's
// thread; failures travel back as the AppError they were (QtConcurrent only
// carries QException), so a caller can tell a file too large to import.
QCoro::Task<QList<SubtitleCue>> onWorker(Reader reader, QString path)
{
    // The future carries a value, not an exception: the worker stores what it caught, and the
    // coroutine rethrows it after resuming.
    struct Outcome {
        QList<SubtitleCue> cues;
        std::exception_ptr error;
    };
    // Made outside the co_await expression: g++ 12 destroys a closure
    // temporary inside one twice (here: the captured path).
    QFuture<Outcome> future = QtConcurrent::run([reader, path]() {
        Outcome o;
        try {
            o.cues = reader(path);
        } catch (const AppError&) {
            o.error = std::current_exception();
        } catch (const std::exception& error) {
            o.error = std::make_exception_ptr(AppError(QString::fromUtf8(error.what())));
        }
        return o;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.cues;
}

} // namespace

QString SubtitleService::subtitleExtension(const QString& path)
{
    // lastIndexOf gives -1 when there is no slash, so sliced(0) keeps the whole path. Example:
    // "/a/b.SRT" gives name "b.SRT", dot 1 and result "srt"; "file." and "file" give "".
    const QStringView name = QStringView(path).sliced(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0 || dot == name.size() - 1)
        return QString();
    return name.sliced(dot + 1).toString().toLower();
}

QList<SubtitleCue> SubtitleService::readSubtitleFile(const QString& path)
{
    Reader reader = nullptr;
    // Only the choice of reader is wrapped here. A missing file or unknown extension gets
    // kFileFailurePrefix, while failures of the reader itself, thrown from the return line, carry
    // that reader's own prefix.
    try {
        requireFile(path);
        const QString extension = subtitleExtension(path);
        if (extension == u"srt")
            reader = &readSrtFile;
        else if (extension == u"vtt")
            reader = &readVttFile;
        else if (extension == u"ass" || extension == u"ssa")
            reader = &readAssSsaFile;
        else if (extension == u"lrc")
            reader = &readLrcFile;
        else
            throw AppError(kUnsupportedFormat + extension);
    } catch (const std::exception& error) {
        throw AppError(kFileFailurePrefix + formatErrorText(error));
    }
    return reader(path);
}

QList<SubtitleCue> SubtitleService::readSrtFile(const QString& path)
{
    return withFailurePrefix(kFileFailurePrefix, [&path]() {
        requireFile(path);
        const QString text = readUtf8Text(path);
        // The limit check uses the decoded text's UTF-16 length, not its byte count.
        return bounded(text.size(), subtitle_parsers::parseSrt(text), path);
    });
}

QList<SubtitleCue> SubtitleService::readVttFile(const QString& path)
{
    return withFailurePrefix(kVttFailurePrefix, [&path]() {
        requireFile(path);
        const QString text = readUtf8Text(path);
        return bounded(text.size(), subtitle_parsers::parseVtt(text), path);
    });
}

QList<SubtitleCue> SubtitleService::readAssSsaFile(const QString& path)
{
    return withFailurePrefix(kAssFailurePrefix, [&path]() {
        requireFile(path);
        QString text;
        try {
            // Any failure of reading or decoding other than a too-large file falls back to strict
            // UTF-8. Invalid UTF-8, or a second read failure, leaves the text empty, and parsing
            // goes on with that.
            text = subtitle_parsers::decodeAssSsaBytes(SubtitleService::readSubtitleBytes(path));
        } catch (const SubtitleTooLargeError&) {
            throw;
        } catch (const std::exception& error) {
            qCDebug(lcSubtitles).noquote()
                << QStringLiteral("ASS/SSA decoder: Fallback to UTF-8 due to error: ") + formatErrorText(error);
            try {
                text = subtitle_parsers::decodeUtf8Strict(SubtitleService::readSubtitleBytes(path)).value_or(QString());
            } catch (const std::exception&) {
                text.clear();
            }
        }
        // Both decoding branches reach this line, so each gets its line ends normalised before
        // parsing.
        text = subtitle_parsers::normalizeLineEnds(text);
        return bounded(text.size(), subtitle_parsers::parseAssSsa(text), path);
    });
}

QList<SubtitleCue> SubtitleService::readLrcFile(const QString& path)
{
    return withFailurePrefix(kLrcFailurePrefix, [&path]() {
        requireFile(path);
        const QString text = readUtf8Text(path);
        return bounded(text.size(), subtitle_parsers::parseLrc(text), path);
    });
}

// Refused before it is read when larger than a reader opens, and cut off
// there should it grow meanwhile.
QByteArray SubtitleService::readSubtitleBytes(const QString& path)
{
    QFile file(path);
    // Opening and the size check come before any byte is read, so an oversized file is refused
    // without loading it.
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    constexpr qint64 kLimit = SubtitleImportLimits::kMaxFileBytes;
    if (file.size() > kLimit)
        throw SubtitleTooLargeError::forFileSize(file.size(), path);
    // Asking for one byte more than the reported size notices at once a file that grew. Example: a
    // 1000-byte file that grew to 1500 gives 1001 bytes here, and the loop reads the rest.
    QByteArray bytes = file.read(file.size() + 1);
    // A file that grew since its size was read, up to one byte past the limit.
    while (bytes.size() <= kLimit && !file.atEnd() && file.error() == QFileDevice::NoError) {
        // Reads in pieces of at most 1 MiB and never past kLimit + 1 bytes in all, so a growing
        // file is read only far enough to show it is over the limit.
        const QByteArray more = file.read(std::min<qint64>(1024 * 1024, kLimit + 1 - bytes.size()));
        if (more.isEmpty())
            break;
        bytes += more;
    }
    if (file.error() != QFileDevice::NoError)
        throw AppError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    // Reached when the file grew past the limit after its size was checked; the size reported is
    // the count read, at most kLimit + 1.
    if (bytes.size() > kLimit)
        throw SubtitleTooLargeError::forFileSize(bytes.size(), path);
    return bytes;
}

QCoro::Task<QList<SubtitleCue>> SubtitleService::parseSubtitleFile(QString path)
{
    // The reader is a plain function pointer, and the path travels by value into the worker's
    // closure.
    return onWorker(&readSubtitleFile, std::move(path));
}

QCoro::Task<QList<SubtitleCue>> SubtitleService::parseSrtFile(QString path)
{
    return onWorker(&readSrtFile, std::move(path));
}

QCoro::Task<QList<SubtitleCue>> SubtitleService::parseVttFile(QString path)
{
    return onWorker(&readVttFile, std::move(path));
}

QCoro::Task<QList<SubtitleCue>> SubtitleService::parseAssSsaFile(QString path)
{
    return onWorker(&readAssSsaFile, std::move(path));
}

QCoro::Task<QList<SubtitleCue>> SubtitleService::parseLrcFile(QString path)
{
    return onWorker(&readLrcFile, std::move(path));
}

QList<SubtitleCue> SubtitleService::parseSrtContent(QStringView text)
{
    // No file, no decoding and no size limit here: the text is parsed as given.
    return subtitle_parsers::parseSrt(text);
}

QList<SubtitleCue> SubtitleService::parseVttContent(QStringView text)
{
    return subtitle_parsers::parseVtt(text);
}

QList<SubtitleCue> SubtitleService::parseAssSsaContent(QStringView text)
{
    return subtitle_parsers::parseAssSsa(text);
}

QList<SubtitleCue> SubtitleService::parseLrcContent(QStringView text)
{
    return subtitle_parsers::parseLrc(text);
}

QString SubtitleService::decodeAssSsaBytes(const QByteArray& bytes)
{
    return subtitle_parsers::decodeAssSsaBytes(bytes);
}

std::optional<SubtitleCue> SubtitleService::getCurrentCue(const QList<SubtitleCue>& cues,
                                                          std::chrono::microseconds position)
{
    // The list is scanned in order, and the first cue whose half-open range [start, end) holds the
    // position is returned, so among overlapping cues the earlier one in the list wins. A position
    // equal to a cue's end is outside it.
    for (const SubtitleCue& cue : cues) {
        if (cue.startTime <= position && position < cue.endTime)
            return cue;
    }
    return std::nullopt;
}

std::optional<SubtitleCue> SubtitleService::getPreviousCue(const QList<SubtitleCue>& cues,
                                                           std::chrono::microseconds position)
{
    // The scan stops at the first cue starting at or after the position and returns the one before
    // it. Example: starts 0, 5 s and 10 s; position 7 s stops at index 2 and gives the 5 s cue,
    // position 5 s gives the 0 cue, and position 0 gives nothing.
    for (qsizetype i = 0; i < cues.size(); ++i) {
        if (cues[i].startTime >= position)
            return i == 0 ? std::nullopt : std::optional<SubtitleCue>(cues[i - 1]);
    }
    // No cue starts at or after the position: the last cue, or nothing for an empty list.
    if (cues.isEmpty())
        return std::nullopt;
    return cues.last();
}

std::optional<SubtitleCue> SubtitleService::getNextCue(const QList<SubtitleCue>& cues,
                                                       std::chrono::microseconds position)
{
    // Strictly after: a cue starting exactly at the position is not the next one.
    for (const SubtitleCue& cue : cues) {
        if (cue.startTime > position)
            return cue;
    }
    return std::nullopt;
}

} // namespace parlowen
