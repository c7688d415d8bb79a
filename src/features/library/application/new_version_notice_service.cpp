/*
 * Decides the new-version dots of the library screen. loadState trims the newest and installed
 * versions from the two sources and compares them with compareVersions. Only when the newest is
 * higher does shouldShowDot check each entry's read marker in the PreferencesStore. markEntryRead
 * writes that marker under readMarkerKey, so an entry's dot stays hidden until a version newer
 * than its marker appears.
 */
#include "features/library/application/new_version_notice_service.h"

#include "core/config/build_settings.h"
#include "core/preferences/preferences_store.h"
#include "core/utils/text.h"

#include <QList>

namespace parlowen {

namespace {

// Every maximal run of 0-9, read as a signed 64-bit number; a run too large
// for that is skipped.
QList<qint64> digitGroups(const QString& text)
{
    QList<qint64> groups;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        // Only ASCII 0-9 start a group; every other character, other scripts' digits included,
        // separates groups.
        if (text[i] < u'0' || text[i] > u'9') {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        bool ok = false;
        // toLongLong fails on overflow, so e.g. a 20-digit run is left out and the next group
        // takes its position in comparisons.
        const qint64 value = QStringView(text).sliced(start, i - start).toLongLong(&ok);
        if (ok)
            groups.append(value);
    }
    return groups;
}

} // namespace

QString newVersionEntryKeyPart(NewVersionEntry entry)
{
    switch (entry) {
    case NewVersionEntry::drawerButton:
        return QStringLiteral("drawer_button");
    case NewVersionEntry::aboutEntry:
        return QStringLiteral("about_entry");
    }
    // Reached only for a value outside the enum.
    return {};
}

NewVersionNoticeState NewVersionNoticeState::copyWith(const Changes& changes) const
{
    NewVersionNoticeState next = *this;
    // Only fields set in `changes` are applied; everything else is kept from the copy.
    if (changes.showDrawerButtonDot)
        next.showDrawerButtonDot = *changes.showDrawerButtonDot;
    if (changes.showAboutEntryDot)
        next.showAboutEntryDot = *changes.showAboutEntryDot;
    return next;
}

QString NewVersionNoticeService::readMarkerKey(NewVersionEntry entry)
{
    return QStringLiteral("pw_new_version_notice_read_") + newVersionEntryKeyPart(entry);
}

QString NewVersionNoticeService::defaultInstalledVersion()
{
    const QString full = BuildSettings::versionText();
    const qsizetype plus = full.indexOf(u'+');
    // E.g. "1.4.2+37" gives "1.4.2"; text without '+' is returned whole.
    return plus < 0 ? full : full.left(plus);
}

// A null newest source yields empty text, so no dot ever shows; a null installed source falls back
// to defaultInstalledVersion.
NewVersionNoticeService::NewVersionNoticeService(PreferencesStore& store, VersionSource newestVersion,
                                                 VersionSource installedVersion)
    : m_store(&store)
    , m_newestVersion(newestVersion ? std::move(newestVersion) : [] { return QString(); })
    , m_installedVersion(installedVersion ? std::move(installedVersion) : &defaultInstalledVersion)
{}

int NewVersionNoticeService::compareVersions(const QString& a, const QString& b)
{
    const QList<qint64> left = digitGroups(a);
    const QList<qint64> right = digitGroups(b);
    // Either text without digits compares equal, so loadState treats it as not newer.
    if (left.isEmpty() || right.isEmpty())
        return 0;
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 x = i < left.size() ? left[i] : 0;
        const qint64 y = i < right.size() ? right[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

NewVersionNoticeState NewVersionNoticeService::loadState() const
{
    const QString newest = text::trim(m_newestVersion());
    const QString installed = text::trim(m_installedVersion());

    NewVersionNoticeState state;
    state.installedVersion = installed;
    state.newestVersion = newest;
    // An empty installed version compares equal, so it never shows a dot; otherwise the flags keep
    // their false defaults.
    if (!newest.isEmpty() && compareVersions(newest, installed) > 0) {
        state.hasNewVersion = true;
        state.showDrawerButtonDot = shouldShowDot(NewVersionEntry::drawerButton, newest);
        state.showAboutEntryDot = shouldShowDot(NewVersionEntry::aboutEntry, newest);
    }
    return state;
}

bool NewVersionNoticeService::shouldShowDot(NewVersionEntry entry, const QString& newestVersion) const
{
    const QString marker = text::trim(m_store->getString(readMarkerKey(entry)).value_or(QString()));
    // An absent or blank marker shows the dot. Marker "2.1.0" hides it for newest "2.1.0" and
    // shows it again for "2.2".
    if (!marker.isEmpty() && compareVersions(newestVersion, marker) <= 0)
        return false;
    return true;
}

void NewVersionNoticeService::markEntryRead(NewVersionEntry entry, const QString& version) const
{
    const QString trimmed = text::trim(version);
    // A blank version leaves any earlier marker in place.
    if (trimmed.isEmpty())
        return;
    m_store->setString(readMarkerKey(entry), trimmed);
}

} // namespace parlowen
