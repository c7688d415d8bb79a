#pragma once

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace parlowen {

class AppLogService;
class SelectableTextView;
class Switch;

// The hidden maintenance page of the log file: switch writing on and off,
// see where the file is, show it in the file manager and empty it. Every
// operation is the log service's; the page keeps what it shows. While one
// runs, the switch and both buttons are disabled.
class LogControlCenterPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kRoute = QStringLiteral("/video-library/log-center");
    static inline const QString kConfirmClearRoute = QStringLiteral("/video-library/log-center/confirm-clear");

    // `log` outlives the page.
    explicit LogControlCenterPage(AppLogService& log, QWidget* parent = nullptr);

    bool isLoading() const { return m_loading; }
    bool isBusy() const { return m_busy; }
    bool isLoggingEnabled() const { return m_loggingEnabled; }
    QString logFilePath() const { return m_logFilePath; }

    Switch* loggingSwitch() const { return m_switch; }
    QPushButton* openFolderButton() const { return m_openFolder; }
    QPushButton* clearButton() const { return m_clear; }

    QCoro::Task<void> setLoggingEnabled(bool value);
    // Asks first; only "确认" empties the file.
    QCoro::Task<void> confirmClearLogs();
    // Shows the log in the file manager; nothing while busy.
    QCoro::Task<void> handlePlatformAction();

Q_SIGNALS:
    void stateLoaded();
    // One of the three operations has ended (the page is no longer busy).
    void operationFinished();

private:
    void loadState();
    void setBusy(bool busy);
    void showState();
    void showSnack(const QString& text);

    AppLogService& m_log;
    bool m_loading = true;
    bool m_loggingEnabled = false;
    bool m_busy = false;
    QString m_logFilePath;

    QStackedWidget* m_stack = nullptr;
    QWidget* m_loadingView = nullptr;
    QLabel* m_loadError = nullptr;
    QWidget* m_readyView = nullptr;
    Switch* m_switch = nullptr;
    QLabel* m_status = nullptr;
    SelectableTextView* m_path = nullptr;
    QPushButton* m_openFolder = nullptr;
    QPushButton* m_clear = nullptr;
};

} // namespace parlowen
