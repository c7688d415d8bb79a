/*
 * Runs the page's actions on favorites: batch archive or unarchive and delete of the selected ids,
 * the long-press sheet, playing, speaking and opening a favorite's video, and relinking a favorite
 * whose video is gone. Video lookups go through resolveVideo. It first maps the favorite's video
 * id through the in-page relinks and then asks the video repository. A missing video leads to the
 * pick-and-reassign relink, and an unplayable one leads to the relinkFile callback. A finished
 * relink is recorded in both the in-page map and the persisted overrides, the listing is reloaded,
 * and the play or open that started it continues with the chosen video.
 */
#include "features/study/presentation/favorites_page.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/navigation/route_names.h"
#include "domain/video_repository.h"
#include "playback/audio_snippet_player.h"
#include "features/study/application/favorite_snippet.h"
#include "playback/tts_service.h"
#include "domain/player_route.h"
#include "features/study/application/favorites_test_session.h"
#include "features/study/domain/favorites_repository.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/bottom_sheet.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

// What the page does with favorites: the selection's batch changes, the
// long-press sheet, playing, speaking and opening a favorite's sentence, and
// the relink of favorites whose video is gone.

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("FavoritesPage");

// The same result codes as the sheet's buttons; any other dialog result is ignored.
enum SheetChoice { sheetNone = 0, sheetArchive = 10, sheetDelete = 11 };

// The archive row of the long-press sheet: a sheet row like the others, with
// an icon that tells archiving from taking out of the archive.
QPushButton* archiveSheetEntry(bool unarchive, QWidget* parent)
{
    // The entry is built without an icon; its icon label is then painted through followPalette
    // with the archive or unarchive pixmap, at size 24 and the label's device pixel ratio, in the
    // palette's icon color.
    QPushButton* button = makeSheetEntry(QIcon(), unarchive ? QStringLiteral("取消归档") : QStringLiteral("归档"),
                                         QString(), QColor(), parent);
    button->setObjectName(QStringLiteral("sheetArchiveEntry"));
    // The icon label is found inside the entry by its object name.
    auto* iconLabel = button->findChild<QLabel*>(QStringLiteral("entryIcon"));
    followPalette(iconLabel, [iconLabel, unarchive] {
        iconLabel->setPixmap(
            archiveIconPixmap(unarchive, appIconColor(iconLabel->palette()), 24, iconLabel->devicePixelRatioF()));
    });
    return button;
}

} // namespace

// ---- the selection --------------------------------------------------------------------

QCoro::Task<void> FavoritesPage::performBatchDelete()
{
    // The selection is copied before the await; an empty one ends with no call and no snack.
    const QStringList ids(m_selectedIds.begin(), m_selectedIds.end());
    if (ids.isEmpty())
        co_return;
    QPointer<FavoritesPage> self(this);
    QString failure;
    try {
        auto task = m_dependencies.favorites->batchDelete(ids);
        co_await std::move(task);
    } catch (const std::exception& error) {
        failure = formatErrorText(error);
    }
    if (!self)
        co_return;
    // A failure's text takes the place of the done text.
    showSnack(failure.isEmpty() ? QStringLiteral("已删除选中项") : failure);
    // The selection and edit mode are cleared and the page rebuilt before the reload, so the bar
    // leaves edit mode while the listing runs.
    m_selectedIds.clear();
    m_editMode = false;
    rebuild();
    auto listing = refresh();
    co_await std::move(listing);
}

QCoro::Task<void> FavoritesPage::performBatchArchiveToggle()
{
    const QStringList ids(m_selectedIds.begin(), m_selectedIds.end());
    if (ids.isEmpty())
        co_return;
    QPointer<FavoritesPage> self(this);
    QString failure;
    try {
        // The archive page unarchives the selection; the favorites page archives it.
        auto task = m_archived ? m_dependencies.favorites->batchUnarchive(ids)
                               : m_dependencies.favorites->batchArchive(ids);
        co_await std::move(task);
    } catch (const std::exception& error) {
        failure = formatErrorText(error);
    }
    if (!self)
        co_return;
    if (!failure.isEmpty())
        showSnack(failure);
    else
        showSnack(m_archived ? QStringLiteral("已取消归档选中项") : QStringLiteral("已归档选中项"));
    m_selectedIds.clear();
    m_editMode = false;
    rebuild();
    auto listing = refresh();
    co_await std::move(listing);
}

// ---- the long-press sheet -------------------------------------------------------------

QCoro::Task<void> FavoritesPage::onItemLongPress(Favorite favorite)
{
    QPointer<FavoritesPage> self(this);
    auto* sheet = new BottomSheet(this);
    sheet->setObjectName(QStringLiteral("favoriteActionsSheet"));
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(8, 0, 8, 8);
    layout->setSpacing(0);
    QPushButton* archive = archiveSheetEntry(m_archived, list);
    QPushButton* remove = makeSheetEntry(AppIcon::Delete, QStringLiteral("删除"), QString(), SheetEntryTone::danger,
                                         list);
    remove->setObjectName(QStringLiteral("sheetDeleteEntry"));
    connect(archive, &QPushButton::clicked, sheet, [sheet] { sheet->done(sheetArchive); });
    connect(remove, &QPushButton::clicked, sheet, [sheet] { sheet->done(sheetDelete); });
    layout->addWidget(archive);
    layout->addWidget(remove);
    list->setAutoFillBackground(false);
    sheet->setContentWidget(list);
    auto shown = Navigator::showDialogFrom(this, sheet, RouteSettings{}, RouteInfo::Kind::Sheet);
    const int choice = co_await std::move(shown);
    if (!self || (choice != sheetArchive && choice != sheetDelete))
        co_return;
    FavoritesRepository* favorites = m_dependencies.favorites;
    QString message;
    try {
        if (choice == sheetDelete) {
            auto task = favorites->removeFavorite(favorite.id);
            co_await std::move(task);
            message = QStringLiteral("已删除收藏");
        } else if (m_archived) {
            auto task = favorites->unarchiveFavorite(favorite.id);
            co_await std::move(task);
            message = QStringLiteral("已取消归档");
        } else {
            auto task = favorites->archiveFavorite(favorite.id);
            co_await std::move(task);
            message = QStringLiteral("已归档");
        }
    } catch (const std::exception& error) {
        // The favorite stays as it was; the text says why.
        message = formatErrorText(error);
    }
    if (!self)
        co_return;
    showSnack(message);
    auto listing = refresh();
    co_await std::move(listing);
}

// ---- playing and opening --------------------------------------------------------------

bool FavoritesPage::isPlayable(const Video& video)
{
    return FavoritesTestSession::hasPlayableSource(video);
}

QCoro::Task<std::optional<Video>> FavoritesPage::resolveVideo(Favorite favorite, AfterRelink after, double speed)
{
    QPointer<FavoritesPage> self(this);
    // A video id relinked earlier in this page is replaced by the chosen id; other ids pass
    // through unchanged.
    const QString videoId = m_inPageRelinks.value(favorite.videoId, favorite.videoId);
    auto lookup = m_dependencies.videos->getVideoById(videoId);
    std::optional<Video> video = co_await std::move(lookup);
    if (!self)
        co_return std::nullopt;
    // A missing video starts the relink with the favorite's own video id, and the lookup returns
    // nothing; the relink goes on to play or open by itself.
    if (!video) {
        auto relink = handleMissingVideoRelink(favorite, favorite.videoId, after, speed);
        co_await std::move(relink);
        co_return std::nullopt;
    }
    if (isPlayable(*video))
        co_return video;
    // A video that exists but cannot be played goes to relinkFile when it is given; without
    // relinkFile nothing plays.
    if (!m_dependencies.relinkFile)
        co_return std::nullopt;
    auto relinkFile = m_dependencies.relinkFile(this, *video);
    std::optional<Video> relinked = co_await std::move(relinkFile);
    if (!self)
        co_return std::nullopt;
    // relinkFile's result, which may be empty, is returned as it is, with no second playability
    // check.
    co_return relinked;
}

QCoro::Task<void> FavoritesPage::playOriginal(Favorite favorite, double speed)
{
    QPointer<FavoritesPage> self(this);
    auto resolve = resolveVideo(favorite, AfterRelink::play, speed);
    std::optional<Video> video = co_await std::move(resolve);
    if (!self || !video)
        co_return;
    // When the resolved id differs, a copy of the favorite carries the new id. For example, a
    // favorite on v1 that resolved to v2 plays as a copy on v2.
    auto play = playOn(favorite.videoId == video->id ? favorite : favorite.copyWith(video->id), *video, speed);
    co_await std::move(play);
}

QCoro::Task<void> FavoritesPage::playOn(Favorite favorite, Video video, double speed)
{
    // Without either dependency nothing plays.
    if (!m_dependencies.snippetPlayer || !m_dependencies.subtitleStore)
        co_return;
    AudioSnippetPlayer* player = m_dependencies.snippetPlayer();
    if (!player)
        co_return;
    m_snippetPlayer = player;
    // The snippet runs on without the page; its failures stay inside it.
    spawn(kSource,
          playFavoriteSnippet(*player, *m_dependencies.subtitleStore, std::move(favorite), std::move(video), speed));
}

QCoro::Task<void> FavoritesPage::openFavorite(Favorite favorite)
{
    QPointer<FavoritesPage> self(this);
    // The speed matters only if a relink ends in play; navigate ignores it.
    auto resolve = resolveVideo(favorite, AfterRelink::navigate, 1.0);
    std::optional<Video> video = co_await std::move(resolve);
    if (!self || !video)
        co_return;
    navigateToPlayer(*video, favorite);
}

void FavoritesPage::navigateToPlayer(const Video& video, const Favorite& favorite)
{
    // The player route gets the video's arguments, positioned at the favorite's start time.
    pushRouteFrom(this, routes::player, playerArgumentsWithPosition(video, favorite.startTime));
}

QCoro::Task<void> FavoritesPage::speak(Favorite favorite)
{
    if (!m_dependencies.tts)
        co_return;
    // No language: the speech engine's current one.
    auto task = m_dependencies.tts->speakWord(favorite.content, std::nullopt, 0.45);
    co_await std::move(task);
}

// ---- relinking ------------------------------------------------------------------------

QCoro::Task<void> FavoritesPage::handleMissingVideoRelink(Favorite favorite, QString missingVideoId, AfterRelink after,
                                                          double playSpeed)
{
    // Without a pickVideo callback the video stays missing and nothing follows.
    if (!m_dependencies.pickVideo)
        co_return;
    QPointer<FavoritesPage> self(this);
    FavoritesRepository* favorites = m_dependencies.favorites;
    // The picker gets the missing id and the favorite's extra data.
    auto pick = m_dependencies.pickVideo(this, missingVideoId, favorite.extra);
    const std::optional<Video> chosen = co_await std::move(pick);
    if (!chosen || !self)
        co_return;
    // The repository reassigns favorites from the missing id to the chosen one and returns the
    // count, which the snack shows.
    auto reassign = favorites->reassignVideoForFavorites(missingVideoId, chosen->id);
    const int moved = co_await std::move(reassign);
    if (!self)
        co_return;
    showSnack(QStringLiteral("已重新关联%1条收藏").arg(moved));
    // The in-page map serves later lookups in resolveVideo; the override map is saved for later
    // listings.
    m_inPageRelinks.insert(missingVideoId, chosen->id);
    m_overrides.insert(missingVideoId, chosen->id);
    rebuild();
    savePersistedOverrides();
    // The listing reloads before navigating or playing, so the page shows the reassigned
    // favorites.
    auto listing = refresh();
    co_await std::move(listing);
    if (!self)
        co_return;
    if (after == AfterRelink::navigate) {
        navigateToPlayer(*chosen, favorite);
    } else if (after == AfterRelink::play) {
        // The chosen video's file is not checked first.
        auto play = playOn(favorite.copyWith(chosen->id), *chosen, playSpeed);
        co_await std::move(play);
    }
}

} // namespace parlowen
