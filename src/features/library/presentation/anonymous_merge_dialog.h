#pragma once

#include "features/accounts/domain/profile_item.h"
#include "domain/anonymous_merge_choice.h"
#include "domain/video.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QVBoxLayout;

namespace parlowen {

// Where the merge dialog loads from; both may throw.
struct AnonymousMergeDialogDependencies {
    // The signed-out videos ("anon"), newest first.
    std::function<QCoro::Task<QList<Video>>()> loadAnonymousVideos;
    // The account's profiles.
    std::function<QCoro::Task<QList<ProfileItem>>()> fetchProfiles;
};

// "合并匿名空间视频到云端": which signed-out videos go to which profile and
// which side wins a conflict. It changes nothing itself; "开始上传合并"
// closes it with the choice, "暂不处理" without one. It loads once, when
// made; while loading (and for good when loading fails or the account has
// no profile) it shows a spinner and only "暂不处理" leads out.
class AnonymousMergeDialog : public CompactAlertDialog {
    Q_OBJECT
public:
    static constexpr int kSpinnerHeight = 160;
    static constexpr int kMaximumContentWidth = 520;
    static constexpr int kPreferredContentWidth = 400;

    explicit AnonymousMergeDialog(AnonymousMergeDialogDependencies dependencies, QWidget* parent = nullptr);

    bool isLoading() const { return m_loading; }
    // The selected video ids in selection order.
    QStringList selectedIds() const { return m_selected; }
    std::optional<qint64> targetProfileId() const { return m_targetProfileId; }
    MergeStrategy strategy() const { return m_strategy; }
    // The choice the dialog closes with when accepted.
    AnonymousMergeChoice choice() const;

Q_SIGNALS:
    // Loading ended, loaded or not.
    void loadFinished();

private:
    QCoro::Task<void> load();
    void showLoaded();
    void fitToContent(QWidget* content);
    QWidget* makeVideoRow(const Video& video);
    void setChecked(const QString& id, bool checked);
    void selectAll();
    void clearSelection();
    void syncChecks();
    void updateStartButton();

    AnonymousMergeDialogDependencies m_deps;
    QList<Video> m_videos;
    QStringList m_selected;
    QList<ProfileItem> m_profiles;
    std::optional<qint64> m_targetProfileId;
    bool m_loading = true;
    MergeStrategy m_strategy = MergeStrategy::overwriteLocal;

    QStackedWidget* m_pages = nullptr;
    QVBoxLayout* m_videoList = nullptr;
    QList<QCheckBox*> m_checks;
    QPushButton* m_start = nullptr;
};

// Shows the merge dialog over `context` (a tap beside it does nothing; its
// route has no name) and answers the choice, or nothing for "暂不处理".
QCoro::Task<std::optional<AnonymousMergeChoice>> showAnonymousMergeDialog(
    QWidget* context, AnonymousMergeDialogDependencies dependencies);

} // namespace parlowen
