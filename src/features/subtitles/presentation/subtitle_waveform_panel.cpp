/*
 * Shows the edit page's waveform as one of three pages: a loading indicator, a message, or the
 * timeline. load asks the service for a strip for the cues returned by the page's callback and
 * stores the result. render then picks the page from m_isLoading, m_data and m_message. A
 * generation counter lets only the newest load store its result, and after release any finishing
 * load drops its result. scheduleRefreshIfNeeded starts a single-shot timer when the cues leave
 * the covered window, and its timeout runs a quiet load that keeps the old strip visible.
 */
#include "features/subtitles/presentation/subtitle_waveform_panel.h"

#include "core/async/task.h"
#include "features/subtitles/presentation/subtitle_edit_widgets.h"
#include "features/subtitles/presentation/subtitle_waveform_timeline.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace parlowen {

using namespace subtitle_edit_page;

namespace {

const QString kNoWaveform = QStringLiteral("波形不可用，仍可使用步进按钮调整时间");
const QString kWaveformUnavailable = QStringLiteral("波形暂不可用，仍可使用步进按钮调整时间");

} // namespace

SubtitleWaveformPanel::SubtitleWaveformPanel(SubtitleWaveformPanelDependencies dependencies, QWidget* parent)
    : QStackedWidget(parent)
    , m_service(std::move(dependencies.service))
    , m_video(std::move(dependencies.video))
    , m_cues(std::move(dependencies.cues))
{
    if (!m_service) {
        // A real decode on top of the service's own structure check: a file
        // Qt cannot draw would leave the strip empty.
        m_service = std::make_shared<SubtitleWaveformService>(nullptr, [](const QString& path) {
            return SubtitleWaveformService::isUsablePng(path) && !QImage(path).isNull();
        });
    }
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(kRefreshDelay);
    // The timer's load passes false, so the current strip stays on screen while the new one is
    // made.
    connect(m_refreshTimer, &QTimer::timeout, this, [this] {
        if (!m_released)
            spawn(kSource, load(false));
    });

    setFixedHeight(SubtitleWaveformTimeline::kHeight);
    m_loading = new QWidget(this);
    m_loading->setObjectName(QStringLiteral("waveformLoading"));
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addStretch(1);
    auto* progress = new QProgressBar(m_loading);
    // A range of 0 to 0 turns the progress bar into an indeterminate busy indicator.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(160, 4);
    loadingLayout->addWidget(progress, 0, Qt::AlignHCenter);
    auto* loadingText = new QLabel(kLoadingWaveform, m_loading);
    loadingText->setProperty("muted", true);
    loadingLayout->addWidget(loadingText, 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    addWidget(m_loading);
    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("waveformMessage"));
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setProperty("placeholderBox", true);
    addWidget(m_messageLabel);
    m_timeline = new SubtitleWaveformTimeline(this);
    m_timeline->setObjectName(QStringLiteral("waveformTimeline"));
    addWidget(m_timeline);
}

bool SubtitleWaveformPanel::isRefreshPending() const
{
    return m_refreshTimer->isActive();
}

void SubtitleWaveformPanel::render()
{
    if (m_isLoading) {
        setCurrentWidget(m_loading);
        return;
    }
    if (!m_data) {
        // With no data and no message, the generic no-waveform text is shown.
        m_messageLabel->setText(m_message.value_or(kNoWaveform));
        setCurrentWidget(m_messageLabel);
        return;
    }
    const SubtitleWaveformCues cues = m_cues();
    // setData is skipped when the data is unchanged, so a render after a cue edit only updates the
    // cues and the split point.
    if (m_timeline->data() != *m_data)
        m_timeline->setData(*m_data);
    m_timeline->setCues(cues.current, cues.previous, cues.next);
    m_timeline->setSplitPoint(cues.splitPoint);
    setCurrentWidget(m_timeline);
}

QCoro::Task<void> SubtitleWaveformPanel::load(bool showLoading)
{
    // Each call takes a new generation. A load that finishes after a newer one has started drops
    // its result.
    const int generation = ++m_generation;
    // A quiet load keeps the existing strip visible, but with no strip yet the loading page is
    // shown anyway.
    if (showLoading || !m_data)
        m_isLoading = true;
    m_message.reset();
    render();

    // The panel may be deleted while the task is awaited. The QPointer is checked before any
    // member is used, and the local shared_ptr copy keeps the service alive until the coroutine
    // ends.
    QPointer<SubtitleWaveformPanel> self(this);
    const std::shared_ptr<SubtitleWaveformService> service = m_service;
    const SubtitleWaveformCues cues = m_cues();
    auto task = service->generateForCue(cues.allowNextLinkage, cues.allowPreviousLinkage, cues.current, cues.next,
                                        cues.previous, m_video);
    const std::optional<SubtitleWaveformData> data = co_await std::move(task);
    // A dropped result leaves m_isLoading and m_message as the newer load set them.
    if (!self || m_released || generation != m_generation)
        co_return;
    m_isLoading = false;
    m_data = data;
    // A load that returns nothing replaces any earlier strip with the unavailable message.
    m_message = data ? std::nullopt : std::optional<QString>(kWaveformUnavailable);
    render();
}

void SubtitleWaveformPanel::scheduleRefreshIfNeeded()
{
    // With no strip yet there is no window to compare against, so no refresh is scheduled.
    if (!m_data)
        return;
    const SubtitleWaveformCues cues = m_cues();
    const SubtitleWaveformWindow desired = SubtitleWaveformService::windowFor(
        cues.allowNextLinkage, cues.allowPreviousLinkage, cues.current, cues.next, cues.previous, m_video.duration);
    // The covered window contains the desired one when it starts no later and ends no earlier. For
    // example, a window of 10 s to 20 s covers 12 s to 18 s, but not 9 s to 18 s.
    if (desired.start >= m_data->windowStart && m_data->windowEnd >= desired.end)
        return;
    m_refreshTimer->start(); // restarts a pending one: one reload after the last edit
}

void SubtitleWaveformPanel::release()
{
    m_released = true;
    m_refreshTimer->stop();
}

} // namespace parlowen
