/*
 * Builds the merge dialog in two stages: the constructor shows a spinner page and spawns load(),
 * which awaits the signed-out videos and then the profiles, picks a target profile and, when both
 * succeed and a target exists, adds the loaded page to the stack. The selection lives in
 * m_selected, an ordered id list; row and box toggles, select-all and clear write it, syncChecks
 * pushes it back to the boxes with signals blocked, and updateStartButton enables the start button
 * only after loading, with something selected. showAnonymousMergeDialog shows the dialog as an
 * unnamed route and answers choice() only when it is accepted.
 */
#include "features/library/presentation/anonymous_merge_dialog.h"

#include "core/async/task.h"
#include "features/library/presentation/library_dialogs.h"
#include "shared/widgets/circular_progress_indicator.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/wheel_passes_to_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace parlowen {

namespace {

// One video: a check box and two lines (title, else file name; file name);
// a click anywhere on the row toggles it.
class VideoRow : public QWidget {
public:
    VideoRow(QCheckBox* check, QWidget* parent)
        : QWidget(parent)
        , m_check(check)
    {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Toggling the box emits its toggled signal, so a row click takes the same setChecked path
        // as a click on the box.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_check->toggle();
        QWidget::mouseReleaseEvent(event);
    }

private:
    QCheckBox* m_check;
};

QLabel* sectionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Wrapped so long section titles stay within the content width.
    label->setWordWrap(true);
    return label;
}

} // namespace

AnonymousMergeDialog::AnonymousMergeDialog(AnonymousMergeDialogDependencies dependencies, QWidget* parent)
    : CompactAlertDialog(parent)
    , m_deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("anonymousMergeDialog"));
    setTitle(QStringLiteral("合并匿名空间视频到云端"));
    setScrollable(true);

    // Page 0 is the spinner; showLoaded adds the loaded content as the next page and switches to
    // it.
    m_pages = new QStackedWidget;
    m_pages->setMaximumWidth(kMaximumContentWidth);
    auto* spinnerPage = new QWidget;
    spinnerPage->setObjectName(QStringLiteral("mergeSpinner"));
    spinnerPage->setFixedHeight(kSpinnerHeight);
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(new CircularProgressIndicator(36, spinnerPage), 0, Qt::AlignCenter);
    m_pages->addWidget(spinnerPage);
    setContent(m_pages);

    addAction(QStringLiteral("暂不处理"), QDialog::Rejected)->setObjectName(QStringLiteral("skipButton"));
    m_start = addAction(QStringLiteral("开始上传合并"), QDialog::Accepted);
    m_start->setObjectName(QStringLiteral("startButton"));
    // Stays disabled until load succeeds and at least one video is selected.
    m_start->setEnabled(false);

    // load runs unawaited; it checks a QPointer after each await, since the dialog may be
    // destroyed while it is suspended.
    spawn(QStringLiteral("AnonymousMergeDialog"), load());
}

AnonymousMergeChoice AnonymousMergeDialog::choice() const
{
    return AnonymousMergeChoice{m_selected, m_targetProfileId, m_strategy};
}

QCoro::Task<void> AnonymousMergeDialog::load()
{
    QPointer<AnonymousMergeDialog> self(this);
    bool failed = false;
    QList<Video> videos;
    QList<ProfileItem> profiles;
    try {
        auto loadingVideos = m_deps.loadAnonymousVideos();
        // The selection is filled before the profiles are fetched, so if fetchProfiles throws,
        // m_selected holds every id while m_loading stays true and start stays disabled.
        videos = co_await std::move(loadingVideos);
        if (!self)
            co_return;
        // Everything is selected at first, in list order.
        m_videos = videos;
        m_selected.clear();
        for (const Video& video : std::as_const(m_videos))
            m_selected.append(video.id);
        auto fetching = m_deps.fetchProfiles();
        profiles = co_await std::move(fetching);
    } catch (...) {
        // A throw from either load lands here; the dialog keeps its spinner.
        failed = true;
    }
    if (!self)
        co_return;
    if (!failed) {
        m_profiles = profiles;
        // The only profile, else the first default one, else the first.
        if (const std::optional<ProfileItem> target = defaultProfileCandidate(m_profiles))
            m_targetProfileId = target->id;
        // Without a profile there is nowhere to upload to: the spinner stays.
        if (m_targetProfileId) {
            // The only place m_loading is cleared; afterwards the start button depends on the
            // selection alone.
            m_loading = false;
            showLoaded();
        }
    }
    // Runs whether loading succeeded or not, so listeners always learn it ended.
    updateStartButton();
    Q_EMIT loadFinished();
}

void AnonymousMergeDialog::showLoaded()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("mergeContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    layout->addWidget(sectionLabel(QStringLiteral("合并策略（冲突处理）："), content));
    auto* strategies = new QButtonGroup(content);
    auto* local = new QRadioButton(QStringLiteral("覆盖本地（云端优先）"), content);
    local->setObjectName(QStringLiteral("overwriteLocalRadio"));
    auto* cloud = new QRadioButton(QStringLiteral("覆盖云端（本地优先）"), content);
    cloud->setObjectName(QStringLiteral("overwriteCloudRadio"));
    strategies->addButton(local);
    strategies->addButton(cloud);
    (m_strategy == MergeStrategy::overwriteLocal ? local : cloud)->setChecked(true);
    // The group makes the radios exclusive; only the one turning on writes the strategy, so each
    // switch writes once.
    connect(local, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_strategy = MergeStrategy::overwriteLocal;
    });
    connect(cloud, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_strategy = MergeStrategy::overwriteCloud;
    });
    layout->addWidget(local);
    layout->addWidget(cloud);

    // With a single profile no combo appears; the default pick from load is the target.
    if (m_profiles.size() > 1) {
        layout->addWidget(sectionLabel(QStringLiteral("选择目标档案："), content));
        auto* combo = new QComboBox(content);
        combo->setObjectName(QStringLiteral("profileCombo"));
        for (const ProfileItem& profile : std::as_const(m_profiles)) {
            const QString text = profile.isDefault ? QStringLiteral("★ ") + profile.displayName : profile.displayName;
            combo->addItem(text, profile.id);
            // Preselects the row of the target chosen in load.
            if (m_targetProfileId == profile.id)
                combo->setCurrentIndex(combo->count() - 1);
        }
        // activated fires only on a user choice, not on the setCurrentIndex above; item data holds
        // the profile id.
        connect(combo, &QComboBox::activated, this,
                [this, combo](int index) { m_targetProfileId = combo->itemData(index).toLongLong(); });
        passWheelToPage(combo);
        layout->addWidget(combo);
    }

    auto* selectionRow = new QHBoxLayout;
    selectionRow->addWidget(sectionLabel(QStringLiteral("选择要上传的条目（默认全选）："), content), 1);
    QPushButton* all = makeTextButton(QStringLiteral("全选"), QStringLiteral("selectAllButton"), content);
    QPushButton* none = makeTextButton(QStringLiteral("清空"), QStringLiteral("clearButton"), content);
    connect(all, &QPushButton::clicked, this, &AnonymousMergeDialog::selectAll);
    connect(none, &QPushButton::clicked, this, &AnonymousMergeDialog::clearSelection);
    selectionRow->addWidget(all);
    selectionRow->addWidget(none);
    layout->addLayout(selectionRow);

    // With no videos the selection is empty, so the start button stays disabled.
    if (m_videos.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("匿名空间暂无条目"), content);
        empty->setObjectName(QStringLiteral("emptyLabel"));
        empty->setAlignment(Qt::AlignCenter);
        layout->addWidget(empty);
    } else {
        m_videoList = new QVBoxLayout;
        m_videoList->setSpacing(4);
        for (const Video& video : std::as_const(m_videos))
            m_videoList->addWidget(makeVideoRow(video));
        layout->addLayout(m_videoList);
    }
    layout->addStretch(1);

    m_pages->addWidget(content);
    m_pages->setCurrentWidget(content);
    // Sets the new boxes to the all-selected state that load filled in.
    syncChecks();
    fitToContent(content);
}

void AnonymousMergeDialog::fitToContent(QWidget* content)
{
    fitDialogToContent(this, content, kPreferredContentWidth, kMaximumContentWidth, kSpinnerHeight);
}

QWidget* AnonymousMergeDialog::makeVideoRow(const Video& video)
{
    auto* check = new QCheckBox;
    // The id is kept in a property as well; syncChecks reads it to match each box against
    // m_selected.
    check->setObjectName(QStringLiteral("videoCheck_") + video.id);
    check->setProperty("videoId", video.id);
    auto* row = new VideoRow(check, nullptr);
    row->setObjectName(QStringLiteral("videoRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->addWidget(check, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    // An untitled video shows its file name on both lines.
    auto* title = new ElidedLabel(video.title.isEmpty() ? video.fileName : video.title, row);
    auto* fileName = new ElidedLabel(video.fileName, row);
    fileName->setProperty("textRole", QStringLiteral("secondary"));
    lines->addWidget(title);
    lines->addWidget(fileName);
    layout->addLayout(lines, 1);
    const QString id = video.id;
    // The id is captured by value, so the handler still has it after `video` is gone.
    connect(check, &QCheckBox::toggled, this, [this, id](bool on) { setChecked(id, on); });
    m_checks.append(check);
    return row;
}

void AnonymousMergeDialog::setChecked(const QString& id, bool checked)
{
    // Checking adds the id at the end of the selection.
    m_selected.removeAll(id);
    if (checked)
        m_selected.append(id);
    updateStartButton();
}

void AnonymousMergeDialog::selectAll()
{
    // Select-all restores list order, undoing any order built from single checks.
    m_selected.clear();
    for (const Video& video : std::as_const(m_videos))
        m_selected.append(video.id);
    syncChecks();
}

void AnonymousMergeDialog::clearSelection()
{
    m_selected.clear();
    syncChecks();
}

void AnonymousMergeDialog::syncChecks()
{
    for (QCheckBox* check : std::as_const(m_checks)) {
        // Blocking signals keeps toggled from calling setChecked, which would reorder m_selected
        // during the sync.
        const QSignalBlocker blocker(check);
        check->setChecked(m_selected.contains(check->property("videoId").toString()));
    }
    updateStartButton();
}

void AnonymousMergeDialog::updateStartButton()
{
    m_start->setEnabled(!m_loading && !m_selected.isEmpty());
}

QCoro::Task<std::optional<AnonymousMergeChoice>> showAnonymousMergeDialog(QWidget* context,
                                                                          AnonymousMergeDialogDependencies dependencies)
{
    auto* dialog = new AnonymousMergeDialog(std::move(dependencies), context);
    // Shared so the accepted handler and this coroutine fill and read the same slot.
    auto chosen = std::make_shared<std::optional<AnonymousMergeChoice>>();
    // The choice is captured when the dialog is accepted; the connection's receiver is the dialog,
    // so it goes away with the dialog.
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, chosen] { *chosen = dialog->choice(); });
    RouteSettings unnamed;
    auto showing = showLibraryRoute(context, dialog, std::move(unnamed));
    const int code = co_await std::move(showing);
    // Any code other than Accepted, "暂不处理" included, answers nothing.
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *chosen;
}

} // namespace parlowen
