#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace parlowen {

class OpenAiConfigService;

// What the checks read: the session's token (signed in when present and not
// empty) and the AI connection settings.
struct SentenceStudyCheckDependencies {
    std::function<std::optional<QString>()> sessionToken;
    // The settings service, looked up when a check runs; none: the proxy,
    // the default, is assumed.
    std::function<const OpenAiConfigService*()> openAiConfig;
};

// The account and AI-settings checks the sentence panel's study flows run
// before they send anything. Nothing is shown once the panel is gone.
class SentenceStudyChecks {
public:
    enum class Action { WordLookup, Translation, Grammar, Favorite };

    static inline const QString kConfigTitle = QStringLiteral("OpenAI 未配置");
    static inline const QString kConfigText = QStringLiteral(
        "请在“设置”中配置 OpenAI 的 API Base URL 与 API Key，然后再试。");
    static inline const QString kLaterButton = QStringLiteral("稍后");
    static inline const QString kSettingsButton = QStringLiteral("去设置");

    SentenceStudyChecks(QWidget* panel, SentenceStudyCheckDependencies dependencies);

    // The snack-bar message shown to a signed-out learner for `action`.
    static QString loginMessage(Action action);

    // True when signed in; otherwise shows the action's message for 4 s and
    // opens the login screen (the action is not resumed after signing in).
    bool ensureLoggedIn(Action action) const;

    // True when the server proxy is in use or a valid key and address are
    // stored; otherwise offers the way to the settings and reports false
    // once the dialog has closed.
    QCoro::Task<bool> ensureOpenAiConfiguredOrPrompt() const;

private:
    bool isOpenAiConfigured() const;

    QPointer<QWidget> m_panel;
    SentenceStudyCheckDependencies m_dependencies;
};

} // namespace parlowen
