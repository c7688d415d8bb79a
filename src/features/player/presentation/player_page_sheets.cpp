/*
 * Runs the player page's modal surfaces: the subtitle sheet with its own subtitle list, the
 * settings sheet and the subtitle-track dialog. Each is shown through Navigator::showDialogFrom,
 * inside a spawned task. Open instances are tracked through pointers that the checks here
 * null-test, so a repeated request is ignored while one is open. closeAll rejects every open
 * instance at once. Choices and closings go back to the page through the callbacks given at
 * construction.
 */
#include "features/player/presentation/player_page_sheets.h"

#include "core/async/task.h"
#include "core/errors/uncaught_error.h"
#include "features/player/presentation/player_page_layout.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/bottom_sheet.h"

#include <QVBoxLayout>

#include <cmath>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("PlayerPage");

} // namespace

PlayerPageSheets::PlayerPageSheets(QWidget* page, SubtitleListDependencies listDependencies, Callbacks callbacks)
    : QObject(page)
    , m_page(page)
    , m_listDependencies(std::move(listDependencies))
    , m_callbacks(std::move(callbacks))
{}

void PlayerPageSheets::closeAll()
{
    // Sheets and dialogs live in the window: they go with the page.
    if (m_sheet) {
        // Zero animation durations make the sheets close at once instead of animating after the
        // page is gone.
        m_sheet->setAnimationDurations(0, 0);
        m_sheet->reject();
    }
    if (m_settingsSheet) {
        m_settingsSheet->setAnimationDurations(0, 0);
        m_settingsSheet->reject();
    }
    if (m_trackDialog)
        m_trackDialog->reject();
}

// ---- The subtitle sheet -------------------------------------------------------------------

void PlayerPageSheets::openSubtitleSheet(bool startInEditMode)
{
    // The flag is set before the task starts, so a second call while the sheet is still being
    // built is ignored. runSubtitleSheet clears the flag when it finishes.
    if (m_sheetOpen)
        return;
    m_sheetOpen = true;
    spawn(kSource, runSubtitleSheet(startInEditMode));
}

void PlayerPageSheets::toggleSubtitleSheet()
{
    // While the sheet is open a toggle rejects it; if m_sheet is still null because the sheet is
    // being built, the toggle does nothing.
    if (m_sheetOpen) {
        if (m_sheet)
            m_sheet->reject();
        return;
    }
    openSubtitleSheet(false);
}

void PlayerPageSheets::sizeSheetBox()
{
    if (!m_sheetBox)
        return;
    // The window's height is preferred to the page's; an 800 px window gives a box of lround(800 *
    // 0.8) = 640 px.
    const int height = m_page->window() ? m_page->window()->height() : m_page->height();
    m_sheetBox->setFixedHeight(int(std::lround(height * PlayerPageLayout::kSheetHeightFraction)));
}

void PlayerPageSheets::updateSheetList(const SubtitleListSettings& settings)
{
    if (m_sheetList)
        m_sheetList->setSettings(settings);
}

QCoro::Task<void> PlayerPageSheets::runSubtitleSheet(bool startInEditMode)
{
    QPointer<PlayerPageSheets> self(this);
    std::exception_ptr failure;
    // Building and showing are inside the try, so a failure is cleaned up and rethrown only after
    // the state below has been reset.
    try {
        auto* sheet = new BottomSheet(m_page);
        sheet->setObjectName(QStringLiteral("subtitleSheet"));
        sheet->setDragHandleVisible(false);
        sheet->setMaxHeightFraction(PlayerPageLayout::kSheetHeightFraction);
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("subtitleSheetBox"));
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 8, 0, 0);
        // The flag is set before sheetListSettings() is called for the new list.
        m_sheetStartInEditMode = startInEditMode;
        auto* list = new SubtitleListComponent(m_callbacks.sheetListSettings(), m_listDependencies, box);
        list->setObjectName(QStringLiteral("sheetSubtitleList"));
        column->addWidget(list);
        m_sheet = sheet;
        m_sheetBox = box;
        m_sheetList = list;
        sizeSheetBox();
        sheet->setContentWidget(box);
        auto shown = Navigator::showDialogFrom(m_page, sheet, RouteSettings{}, RouteInfo::Kind::Sheet);
        // The code after this await treats the sheet as closed: it clears the flags and reports
        // the closing.
        co_await std::move(shown);
    } catch (...) {
        failure = std::current_exception();
        // A sheet that could not be shown is dropped with its list.
        if (self && m_sheet && !m_sheet->isVisible()) {
            m_sheet->deleteLater();
            m_sheet = nullptr;
            m_sheetBox = nullptr;
            m_sheetList = nullptr;
        }
    }
    // The state is reset and the page is told of the closing on both paths, before any failure is
    // rethrown to spawn.
    if (self) {
        m_sheetOpen = false;
        m_sheetStartInEditMode = false;
        m_callbacks.onSubtitleSheetClosed();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// ---- Settings sheet and subtitle-track dialog ----------------------------------------------

void PlayerPageSheets::showSettingsSheet(double currentSpeed)
{
    spawn(kSource, runSettingsSheet(currentSpeed));
}

QCoro::Task<void> PlayerPageSheets::runSettingsSheet(double currentSpeed)
{
    // A visible settings sheet turns a second request into a no-op; one that is no longer visible
    // is replaced by a new sheet.
    if (m_settingsSheet && m_settingsSheet->isVisible())
        co_return;
    auto* sheet = new PlayerSettingsSheet(currentSpeed, m_page);
    m_settingsSheet = sheet;
    // The page's handler runs inside guarded within this slot.
    connect(sheet, &PlayerSettingsSheet::entryChosen, this, [this](PlayerSettingsSheet::Entry entry) {
        guarded(kSource, [&] { m_callbacks.onSettingsEntry(entry); });
    });
    auto shown = Navigator::showDialogFrom(m_page, sheet, RouteSettings{}, RouteInfo::Kind::Sheet);
    co_await std::move(shown);
}

void PlayerPageSheets::showTrackDialog(const QList<SubtitleTrack>& tracks, const std::optional<QString>& rememberedId)
{
    if (m_trackDialog && m_trackDialog->isVisible())
        return;
    // The list may grow to half the window's height before it scrolls; an 800 px window gives 400.
    const int screenHeight = m_page->window() ? m_page->window()->height() : m_page->height();
    auto* dialog = new SubtitleTrackDialog(tracks, rememberedId, screenHeight / 2, m_page);
    m_trackDialog = dialog;
    connect(dialog, &SubtitleTrackDialog::trackChosen, this,
            [this](const QString& trackId) { m_callbacks.onTrackChosen(trackId); });
    // The dialog's show task goes straight to spawn, because nothing here waits for the dialog to
    // close.
    spawn(kSource, Navigator::showDialogFrom(m_page, dialog));
}

} // namespace parlowen
