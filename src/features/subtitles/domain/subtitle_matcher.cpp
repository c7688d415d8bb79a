/*
 * Decides from file names alone which subtitle files belong to a media file. matchSubtitlesToVideo
 * picks the media name and percent-decodes it when it holds a "%". It then reduces it to a base
 * name and passes each subtitle's base name with it to isSubtitleForVideo. That function compares
 * names after cleanFileName and falls back to seasonEpisode. Each matching file gets a language
 * from extractLanguageFromFileName and becomes a track. The regular expressions are built once, on
 * first use, from kCleaningTokens and kLanguageTokens, and every call then reuses them.
 */
#include "features/subtitles/domain/subtitle_matcher.h"

#include "core/logging/log_categories.h"
#include "core/utils/text.h"
#include "domain/timestamp_id.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

namespace parlowen {

const QStringList SubtitleMatcher::kCleaningTokens = {
    QStringLiteral("zh"),      QStringLiteral("en"),      QStringLiteral("es"),      QStringLiteral("fr"),
    QStringLiteral("de"),      QStringLiteral("ja"),      QStringLiteral("ko"),      QStringLiteral("it"),
    QStringLiteral("pt"),      QStringLiteral("ru"),      QStringLiteral("eng"),     QStringLiteral("spa"),
    QStringLiteral("fre"),     QStringLiteral("ger"),     QStringLiteral("jpn"),     QStringLiteral("kor"),
    QStringLiteral("por"),     QStringLiteral("rus"),     QStringLiteral("chs"),     QStringLiteral("cht"),
    QStringLiteral("zh-cn"),   QStringLiteral("zh_hans"), QStringLiteral("zh-hans"), QStringLiteral("zh_hant"),
    QStringLiteral("zh-hant"), QStringLiteral("sc"),      QStringLiteral("tc"),
};

// languagePatterns keeps this order and extractLanguageFromFileName returns the first code whose
// pattern hits. So "movie.chs.eng" gives "zh", not "en".
const QList<std::pair<QString, QStringList>> SubtitleMatcher::kLanguageTokens = {
    {QStringLiteral("zh"),
     {QStringLiteral("zh"), QStringLiteral("chinese"), QStringLiteral("chn"), QStringLiteral("cmn"),
      QStringLiteral("chs"), QStringLiteral("cht"), QStringLiteral("zhcn"), QStringLiteral("zh-cn"),
      QStringLiteral("zh_hans"), QStringLiteral("zh-hans"), QStringLiteral("zh_hant"), QStringLiteral("zh-hant"),
      QStringLiteral("sc"), QStringLiteral("tc")}},
    {QStringLiteral("en"), {QStringLiteral("en"), QStringLiteral("english"), QStringLiteral("eng")}},
    {QStringLiteral("es"), {QStringLiteral("es"), QStringLiteral("spanish"), QStringLiteral("spa")}},
    {QStringLiteral("fr"), {QStringLiteral("fr"), QStringLiteral("french"), QStringLiteral("fre")}},
    {QStringLiteral("de"), {QStringLiteral("de"), QStringLiteral("german"), QStringLiteral("ger")}},
    {QStringLiteral("ja"), {QStringLiteral("ja"), QStringLiteral("japanese"), QStringLiteral("jpn")}},
    {QStringLiteral("ko"), {QStringLiteral("ko"), QStringLiteral("korean"), QStringLiteral("kor")}},
    {QStringLiteral("it"), {QStringLiteral("it"), QStringLiteral("italian")}},
    {QStringLiteral("pt"), {QStringLiteral("pt"), QStringLiteral("portuguese"), QStringLiteral("por")}},
    {QStringLiteral("ru"), {QStringLiteral("ru"), QStringLiteral("russian"), QStringLiteral("rus")}},
};

namespace {

// One pattern per cleaning token: a separator, the token, then a separator
// or the end; replaced by the first separator.
const QList<QRegularExpression>& cleaningPatterns()
{
    // Each pattern consumes the separator after the token. So when a token repeats, as in
    // "a.en.en", the first ".en." becomes "." and the scan resumes past it, which leaves "a.en".
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> list;
        for (const QString& token : SubtitleMatcher::kCleaningTokens)
            list.append(QRegularExpression(QStringLiteral("([._-])") + QRegularExpression::escape(token)
                                           + QStringLiteral("(?:[._-]|\\z)")));
        return list;
    }();
    return patterns;
}

// Per language, one pattern: a token at the start or after ".", "_", " " or
// "-", followed by one of these or the end.
const QList<std::pair<QString, QRegularExpression>>& languagePatterns()
{
    // For "en" this builds "(?:^|[._ -])(?:en|english|eng)(?:[._ -]|\z)". Unlike the cleaning
    // patterns, a space counts as a separator and the name's start counts too. No case option is
    // set, so callers must lower-case first.
    static const QList<std::pair<QString, QRegularExpression>> patterns = [] {
        QList<std::pair<QString, QRegularExpression>> list;
        for (const auto& [code, tokens] : SubtitleMatcher::kLanguageTokens) {
            QStringList escaped;
            for (const QString& token : tokens)
                escaped.append(QRegularExpression::escape(token));
            list.append({code,
                         QRegularExpression(QStringLiteral("(?:^|[._ -])(?:") + escaped.join(u'|')
                                            + QStringLiteral(")(?:[._ -]|\\z)"))});
        }
        return list;
    }();
    return patterns;
}

// Gives -1 for a character that is not a hex digit, which decodeUriComponent treats as a malformed
// escape.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

QString SubtitleMatcher::baseName(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.left(dot) : fileName;
}

// Escaped bytes pile up in `pending` and are decoded together only when a plain character or the
// end is reached. A character spread over several escapes, such as "%E4%B8%AD", therefore decodes
// as one.
std::optional<QString> SubtitleMatcher::decodeUriComponent(const QString& text)
{
    // Escapes are UTF-8 bytes; other characters are taken as they are.
    QString out;
    QByteArray pending;
    // Bytes that are not valid UTF-8 set the decoder's error flag, and that fails the whole
    // decode.
    const auto flush = [&out, &pending]() -> bool {
        if (pending.isEmpty())
            return true;
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString part = decoder.decode(pending);
        pending.clear();
        if (decoder.hasError())
            return false;
        out += part;
        return true;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            if (!flush())
                return std::nullopt;
            out += text[i];
            continue;
        }
        // A "%" needs two characters after it. For "a%2", size 3, i is 1 and i + 2 is 3, so the
        // result is nothing.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For example, "%E4" gives 14 * 16 + 4 = 228, a single byte.
        pending.append(char(high * 16 + low));
        // This skips both hex digits, and the loop's ++i then moves past them.
        i += 2;
    }
    if (!flush())
        return std::nullopt;
    return out;
}

// The name is lower-cased first, so "EN" and "en" clean alike. A tag at the end leaves its
// separator behind: "movie.en" becomes "movie.".
QString SubtitleMatcher::cleanFileName(const QString& name)
{
    QString cleaned = name.toLower();
    for (const QRegularExpression& pattern : cleaningPatterns())
        cleaned.replace(pattern, QStringLiteral("\\1"));
    // Only runs of two or more separators are merged into one ".". A single "_" or "-" stays as it
    // is, so "a_b" and "a.b" still differ.
    static const QRegularExpression separatorRun(QStringLiteral("[._-]{2,}"));
    cleaned.replace(separatorRun, QStringLiteral("."));
    return cleaned;
}

std::optional<std::pair<int, int>> SubtitleMatcher::seasonEpisode(const QString& cleanedName)
{
    // The digit lookarounds keep the numbers from being parts of longer ones. So "s123e01" does
    // not match, and neither does a resolution like "1920x1080" for the cross form. Only the first
    // match of the first form that hits counts.
    static const QRegularExpression seasonForm(QStringLiteral("(?<!\\d)[sS](\\d{1,2})[ ._-]*[eE](\\d{1,2})(?!\\d)"));
    static const QRegularExpression crossForm(QStringLiteral("(?<!\\d)(\\d{1,2})[xX](\\d{1,2})(?!\\d)"));
    for (const QRegularExpression* pattern : {&seasonForm, &crossForm}) {
        const QRegularExpressionMatch match = pattern->match(cleanedName);
        if (match.hasMatch())
            return std::make_pair(match.captured(1).toInt(), match.captured(2).toInt());
    }
    return std::nullopt;
}

// The rules are tried in order: equal names, then prefix plus separator, then episode numbers. The
// last rule ignores everything else in the names: "show.s01e02.720p" and "other s01e02" match on
// (1, 2).
bool SubtitleMatcher::isSubtitleForVideo(const QString& mediaBaseName, const QString& subtitleBaseName)
{
    const QString media = cleanFileName(mediaBaseName);
    const QString subtitle = cleanFileName(subtitleBaseName);
    QString reason;
    bool matched = false;
    if (media == subtitle) {
        matched = true;
        reason = QStringLiteral("equal names");
    } else if (subtitle.size() > media.size() && subtitle.startsWith(media)
               && QStringView(u"._-").contains(subtitle[media.size()])) {
        matched = true;
        reason = QStringLiteral("media name followed by a separator");
    } else {
        const auto mediaPair = seasonEpisode(media);
        const auto subtitlePair = seasonEpisode(subtitle);
        if (mediaPair && subtitlePair && *mediaPair == *subtitlePair) {
            matched = true;
            reason = QStringLiteral("same season and episode");
        } else {
            reason = QStringLiteral("no rule matched");
        }
    }
    qCDebug(lcSubtitles).noquote()
        << QStringLiteral("  compare media \"%1\" (cleaned \"%2\") with subtitle \"%3\" (cleaned \"%4\"): %5 (%6)")
               .arg(mediaBaseName, media, subtitleBaseName, subtitle,
                    matched ? QStringLiteral("match") : QStringLiteral("no match"), reason);
    return matched;
}

// Unlike baseName, this cuts at a "." in first place too. "movie.chs.srt" leaves "movie.chs" and
// gives "zh", while "movie.srt" finds no token and gives kDefaultLanguage.
QString SubtitleMatcher::extractLanguageFromFileName(const QString& fileName)
{
    QString name = fileName.toLower();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    for (const auto& [code, pattern] : languagePatterns()) {
        if (pattern.match(name).hasMatch())
            return code;
    }
    return kDefaultLanguage;
}

QList<SubtitleTrack> SubtitleMatcher::matchSubtitlesToVideo(const QString& mediaPath, const QStringList& subtitlePaths,
                                                            const QString& displayName) const
{
    qCDebug(lcSubtitles).noquote() << QStringLiteral("=== SubtitleMatcher.matchSubtitlesToVideo ===");
    QString mediaName = text::isBlank(displayName) ? QFileInfo(mediaPath).fileName() : displayName;
    // When decoding fails, the raw name is kept rather than dropped.
    if (mediaName.contains(u'%')) {
        if (const auto decoded = decodeUriComponent(mediaName))
            mediaName = *decoded;
    }
    const QString mediaBase = baseName(mediaName);
    qCDebug(lcSubtitles).noquote() << QStringLiteral("Media: %1 (base name \"%2\")").arg(mediaName, mediaBase);
    qCDebug(lcSubtitles).noquote() << QStringLiteral("Subtitles: %1").arg(subtitlePaths.size());

    QList<SubtitleTrack> tracks;
    for (const QString& subtitlePath : subtitlePaths) {
        const QString subtitleName = QFileInfo(subtitlePath).fileName();
        // Both sides lose only their last extension before comparing, so language tags such as
        // ".en" are still present for cleanFileName to remove.
        if (!isSubtitleForVideo(mediaBase, baseName(subtitleName))) {
            qCDebug(lcSubtitles).noquote() << QStringLiteral("✗ NO MATCH: ") + subtitleName;
            continue;
        }
        const QString language = extractLanguageFromFileName(subtitleName);
        qCDebug(lcSubtitles).noquote() << QStringLiteral("✓ MATCH FOUND: %1 (language %2)").arg(subtitleName, language);
        SubtitleTrack track;
        track.id = QString::number(TimestampId::nextMs()) + QString::number(qHash(subtitlePath, 0));
        track.language = language;
        track.filePath = subtitlePath;
        track.isEmbedded = false;
        tracks.append(track);
    }
    qCDebug(lcSubtitles).noquote() << QStringLiteral("Total matched subtitles: %1").arg(tracks.size());
    return tracks;
}

} // namespace parlowen
