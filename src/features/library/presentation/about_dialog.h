#pragma once

#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"

#include <chrono>
#include <optional>

class QLabel;
class QPushButton;

namespace parlowen {

class Clock;

// The about dialog of the home screen: the installed version with its build
// number, the newest version when the server names a newer one, and a hidden
// way to the log control centre: five taps on the version line of which the
// fifth comes at most 3 s after the first (once per opening).
class AboutDialog : public CompactAlertDialog {
    Q_OBJECT
public:
    static constexpr int kTapsToOpenLogCenter = 5;
    static constexpr std::chrono::seconds kTapWindow{3};

    struct Info {
        QString version;
        QString buildNumber;
        bool hasNewVersion = false;
        QString newestVersion;
    };

    // The build's own version and build number ("1.2.3+45": "1.2.3", "45").
    static Info installedInfo();

    // `clock` gives the taps' times; it outlives the dialog.
    AboutDialog(Info info, const Clock& clock, QWidget* parent = nullptr);

    QLabel* versionLine() const { return m_versionLine; }
    // Null without a newer version.
    QLabel* newestVersionLine() const { return m_newestLine; }
    QPushButton* updateButton() const { return m_updateButton; }

    // One tap on the version line.
    void tapVersionLine();
    int tapCount() const { return m_tapCount; }

Q_SIGNALS:
    // "前往更新": the product's web page should open; the dialog stays open.
    void updateRequested();
    // Five quick taps: emitted once, then the dialog closes.
    void logCenterRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const Clock* m_clock;
    QLabel* m_versionLine = nullptr;
    QLabel* m_newestLine = nullptr;
    QPushButton* m_updateButton = nullptr;
    int m_tapCount = 0;
    std::optional<std::chrono::system_clock::time_point> m_firstTap;
    bool m_done = false;
};

} // namespace parlowen
