/*
 * Recovers the source video of favorites whose video left the library and formats it as one line.
 * readRelinkSource reads the file name and title from an extra's JSON, and relinkSourceOf chooses
 * which extra to read. buildRelinkSourceLine trims and joins the parts, using
 * onlyExtensionDifference and stripExtension to drop a title that repeats the file name.
 */
#include "features/study/domain/relink_source_line.h"

#include "core/logging/log_categories.h"
#include "core/utils/json.h"

namespace parlowen {

namespace {

// One key of the source: true and the value (absent for null or missing)
// when it may be read, false when its value is not a text.
bool readTextMember(const Json& object, std::string_view key, std::optional<QString>& into)
{
    // A missing or null value leaves `into` as it was and still lets reading go on.
    const Json* value = json::findMember(object, key);
    if (!value || value->is_null())
        return true;
    if (!value->is_string())
        return false;
    into = json::toQString(value->get<std::string>());
    return true;
}

QString diagnosticForm(const std::optional<QString>& part)
{
    return part ? *part : QStringLiteral("null");
}

} // namespace

RelinkSource readRelinkSource(const std::optional<QString>& extra)
{
    RelinkSource source;
    const std::optional<Json> object = tryParseExtra(extra);
    if (!object)
        return source;
    // The title is read only when the file name was a text, null or missing.
    if (readTextMember(*object, "source_video_file_name", source.fileName))
        readTextMember(*object, "source_video_title", source.title);
    return source;
}

RelinkSource relinkSourceOf(const QList<Favorite>& favorites, const std::optional<QString>& givenExtra)
{
    RelinkSource source;
    for (const Favorite& favorite : favorites) {
        // Only the first non-blank extra is read, even when it names nothing; after that the given
        // extra is tried.
        if (favorite.extra && !favorite.extra->trimmed().isEmpty()) {
            source = readRelinkSource(favorite.extra);
            break;
        }
    }
    if (source.isUnknown())
        source = readRelinkSource(givenExtra);
    return source;
}

std::optional<QString> buildRelinkSourceLine(const std::optional<QString>& fileName,
                                             const std::optional<QString>& title)
{
    qCDebug(lcStudy).noquote() << QStringLiteral("fromTitle: ") + diagnosticForm(title);
    qCDebug(lcStudy).noquote() << QStringLiteral("fromFileName: ") + diagnosticForm(fileName);
    const QString name = fileName ? fileName->trimmed() : QString();
    const QString heading = title ? title->trimmed() : QString();
    if (name.isEmpty() && heading.isEmpty())
        return std::nullopt;
    if (heading.isEmpty())
        return name;
    if (name.isEmpty())
        return heading;
    // Title "Lesson 1" and file "lesson 1.mp4" show as "lesson 1.mp4" alone.
    if (onlyExtensionDifference(heading, name))
        return name;
    return heading + QStringLiteral(" · ") + name;
}

bool onlyExtensionDifference(const QString& a, const QString& b)
{
    const QString lower = a.toLower();
    return lower == stripExtension(b).toLower() || lower == b.toLower();
}

QString stripExtension(const QString& s)
{
    const qsizetype dot = s.lastIndexOf(u'.');
    // The dot > 0 test keeps ".hidden" whole, and the end check keeps "name."; "a.b.mp4" becomes
    // "a.b".
    if (dot > 0 && dot < s.size() - 1)
        return s.left(dot);
    return s;
}

} // namespace parlowen
