#pragma once

#include "features/auth/domain/session_state.h"
#include "playback/playback_providers.h"
#include "features/settings/application/theme_mode_notifier.h"
#include "features/subtitles/domain/non_speech_filter_mode.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace parlowen {

class BuildIdentityService;
class LanguagePreferencesService;
class SessionNotifier;
class SettingsStorageCard;
class SettingsUserCard;
class SubtitleFilterPreferencesService;

// What the settings page reads, stores and starts, from the settings
// feature's registration. Pointers outlive the page. A missing callback
// leaves its button disabled.
struct SettingsPageDependencies {
    LanguagePreferencesService* languages = nullptr;
    SubtitleFilterPreferencesService* subtitleFilter = nullptr;
    PlaybackSpeedChoices speeds;
    ThemeModeNotifier* themeMode = nullptr;
    // Watched: "注销" is enabled while its state holds a user record.
    SessionNotifier* session = nullptr;
    // Tells whether the mainland-China variant shows; none counts as "official".
    BuildIdentityService* buildIdentity = nullptr;

    // Where the legal pages live ("https://host"): "/l/agreement/" and
    // "/l/privacy/" (with "_zh" in the china flavour) are appended.
    QString legalHost;
    // The china flavour's line under the help buttons.
    QString companyName;
    QString registrationNumber;

    // Clears the caches; the number of entries removed.
    std::function<QCoro::Task<int>()> cleanCaches;
    // Clears all local data as far as it can; never fails.
    std::function<QCoro::Task<void>()> factoryReset;
    // Ends the process with the exit code.
    std::function<void(int exitCode)> exitApplication;
    // The customer-service mail for the given account state, over `context`.
    std::function<QCoro::Task<void>(QWidget* context, SessionState state)> openSupportMail;
};

// The address of a legal page on `host`: the terms ("/l/agreement/") or the
// privacy policy ("/l/privacy/"), the "_zh" pages in the china flavour.
enum class LegalDocument { terms, privacy };
QUrl legalDocumentUrl(const QString& host, LegalDocument document, bool chinaFlavor);

// "0.75x", "2.0x": the shortest decimal form with at least one digit after
// the point.
QString speedOptionLabel(double speed);

// The settings screen "/settings": learning language, appearance, import
// filter, playback speeds, user (SettingsUserCard), help (SettingsHelpCard)
// and storage (SettingsStorageCard). Every choice takes effect at once and
// is stored; there is no save button. One long task runs at a time: the
// page is busy while the caches are cleaned, the data reset or the account
// deleted.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumnMaxWidth = 640;
    static constexpr int kWideThreshold = 720;
    static constexpr int kNarrowMargin = 16;
    static constexpr std::chrono::milliseconds kExitDelay{200};

    explicit SettingsPage(SettingsPageDependencies dependencies, QWidget* parent = nullptr);
    ~SettingsPage() override;

    // What the page holds (for tests and the summary line).
    std::optional<QString> nativeCode() const { return m_nativeCode; }
    std::optional<QString> targetCode() const { return m_targetCode; }
    NonSpeechFilterMode filterMode() const { return m_filterMode; }
    double slowSpeed() const { return m_slowSpeed; }
    double fastSpeed() const { return m_fastSpeed; }
    bool isChinaFlavor() const { return m_chinaFlavor; }
    bool isBusy() const { return m_busy; }

    SettingsUserCard* userCard() const { return m_userCard; }

Q_SIGNALS:
    void busyChanged(bool busy);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void load();
    void buildColumn(QVBoxLayout* column);
    QFrame* buildLanguageCard();
    QFrame* buildAppearanceCard();
    QFrame* buildFilterCard();
    QFrame* buildSpeedCard();
    void buildActionCards(QVBoxLayout* column);

    // Brings every control in line with the held state.
    void refresh();
    void updateMargins();
    void setBusy(bool busy);

    void chooseLanguage(bool native, int index);
    void chooseTheme(ThemeMode mode);
    void chooseFilter(NonSpeechFilterMode mode);
    void chooseSpeed(bool slow, double speed);
    // A failed store shows its message; the choice stays on the page.
    void store(const std::function<void()>& write);

    SettingsPageDependencies m_dependencies;

    std::optional<QString> m_nativeCode;
    std::optional<QString> m_targetCode;
    NonSpeechFilterMode m_filterMode = NonSpeechFilterMode::squareAndRound;
    double m_slowSpeed = 0.5;
    double m_fastSpeed = 1.5;
    bool m_chinaFlavor = false;
    bool m_busy = false;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QComboBox* m_nativeBox = nullptr;
    QComboBox* m_targetBox = nullptr;
    QFrame* m_languageSummary = nullptr;
    QLabel* m_languageSummaryIcon = nullptr;
    QLabel* m_languageSummaryText = nullptr;
    QButtonGroup* m_themeGroup = nullptr;
    QButtonGroup* m_filterGroup = nullptr;
    QButtonGroup* m_slowGroup = nullptr;
    QButtonGroup* m_fastGroup = nullptr;
    SettingsUserCard* m_userCard = nullptr;
    SettingsStorageCard* m_storageCard = nullptr;
};

} // namespace parlowen
