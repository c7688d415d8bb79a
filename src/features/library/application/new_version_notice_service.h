#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace parlowen {

class PreferencesStore;

// The places of the library screen that carry a red dot when the server names
// a newer version than the installed one, each with its own read marker.
enum class NewVersionEntry {
    drawerButton,
    aboutEntry,
};

// "drawer_button" / "about_entry": the entry's part of its preference key.
QString newVersionEntryKeyPart(NewVersionEntry entry);

struct NewVersionNoticeState {
    QString installedVersion;
    QString newestVersion;
    bool hasNewVersion = false;
    bool showDrawerButtonDot = false;
    bool showAboutEntryDot = false;

    struct Changes {
        std::optional<bool> showDrawerButtonDot = std::nullopt;
        std::optional<bool> showAboutEntryDot = std::nullopt;
    };
    // Only the two dots can change; e.g. state.copyWith({.showAboutEntryDot = false}).
    NewVersionNoticeState copyWith(const Changes& changes) const;

    bool operator==(const NewVersionNoticeState&) const = default;
};

// Decides the new-version dots from the installed version, the newest version
// of the cached server configuration and the read markers in the preferences.
class NewVersionNoticeService {
public:
    using VersionSource = std::function<QString()>;

    // Preference key of an entry's read marker.
    static QString readMarkerKey(NewVersionEntry entry);

    // The installed version: the build's version text without its "+build"
    // part, as the platform's application information reports it.
    static QString defaultInstalledVersion();

    // The read markers live in `store`, which outlives the service.
    // `newestVersion` reads the newest version of the cached server
    // configuration (empty when none is cached); `installedVersion` defaults
    // to defaultInstalledVersion(). Either may throw; loadState() then fails.
    explicit NewVersionNoticeService(PreferencesStore& store, VersionSource newestVersion = {},
                                     VersionSource installedVersion = {});

    // A fresh state. Failures of the sources or the preferences propagate.
    NewVersionNoticeState loadState() const;

    // Stores the trimmed version as the entry's read marker; a blank version
    // stores nothing. A failed write throws AppError.
    void markEntryRead(NewVersionEntry entry, const QString& version) const;

    // -1, 0 or 1 by the groups of decimal digits of each text; missing groups
    // count as 0; a text without digits compares equal to anything.
    static int compareVersions(const QString& a, const QString& b);

private:
    bool shouldShowDot(NewVersionEntry entry, const QString& newestVersion) const;

    PreferencesStore* m_store;
    VersionSource m_newestVersion;
    VersionSource m_installedVersion;
};

} // namespace parlowen
