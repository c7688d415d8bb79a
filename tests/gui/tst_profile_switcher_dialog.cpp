// The profile switcher dialog, its actions sheet and the deletion question,
// shown over a page of a real navigator in the application's look, and the
// profile avatar with its built-in pictures and pictures fetched from a
// loopback server.

#include "core/async/task.h"
#include "features/accounts/accounts_providers.h"
#include "features/accounts/domain/profile_picture_source.h"
#include "features/accounts/presentation/profile_avatar.h"
#include "features/accounts/presentation/profile_switcher_dialog.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"
#include "support/animations.h"
#include "support/closed_port.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/streaming_server.h"
#include "support/visual_audit.h"
#include "support/page_on_navigator.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>
#include <qcorotimer.h>

#include <algorithm>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::findShown;
using test::Response;

// Registers std::optional<ProfileItem> with Qt's meta-type system, so that
// avatarWithoutPicture_data can declare a column of that type and QFETCH can read it back.
Q_DECLARE_METATYPE(std::optional<ProfileItem>)

namespace {

// Fills only the fields these tests vary and leaves every other field at its default. Because
// status defaults to kStatusActive, a profile is frozen only when the caller passes kStatusFrozen.
ProfileItem profile(qint64 id, const QString& name, bool isDefault = false, int status = ProfileItem::kStatusActive)
{
    ProfileItem item;
    item.id = id;
    item.displayName = name;
    item.isDefault = isDefault;
    item.status = status;
    return item;
}

// Encodes a solid-colour ARGB image of the given size as PNG bytes in memory. The bytes serve as a
// valid picture for the loopback server and the decoder. With one side set to
// kMaxProfilePictureSide + 1, they give a well-formed picture that the decoder must still refuse.
QByteArray pngBytes(QSize size = {8, 8})
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The tiles of the shown dialog in reading order.
QList<QAbstractButton*> tilesOf(QWidget* dialog)
{
    // findChildren returns the tiles in widget-tree order, not in screen order, so they are sorted
    // below.
    QList<QAbstractButton*> tiles = dialog->findChildren<QAbstractButton*>(u"profileTile"_s);
    // Each tile's origin is mapped into its top-level window, so tiles under different parents are
    // compared in one coordinate system. The sort compares y first and x only on a tie. For
    // example, origins (0,0), (120,0) and (0,100) come out in that order: the first row from left
    // to right, then the second row.
    std::sort(tiles.begin(), tiles.end(), [](QAbstractButton* a, QAbstractButton* b) {
        const QPoint pa = a->mapTo(a->window(), QPoint()), pb = b->mapTo(b->window(), QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return tiles;
}

// The tile's accessible name is taken as its profile's display name. Reading these names in tile
// order is how the tests observe the dialog's sort.
QString tileName(QAbstractButton* tile)
{
    return tile->accessibleName();
}

// Matches on the tile's "profileId" dynamic property. It returns nullptr when no tile has that id,
// which openSheet reports as a failed open.
QAbstractButton* tileFor(QWidget* dialog, qint64 id)
{
    for (QAbstractButton* tile : tilesOf(dialog)) {
        if (tile->property("profileId").toLongLong() == id)
            return tile;
    }
    return nullptr;
}

// A page to open the dialog over: an app bar and a line of text.
QWidget* homePage()
{
    // The bar has a fixed height of 56, fills its own background and carries a "surfaceRole"
    // property. This gives the page a coloured strip above its text, over which the dialog and the
    // visual audit are shown.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QLabel(u"主页"_s, page);
    bar->setFixedHeight(56);
    bar->setAutoFillBackground(true);
    bar->setProperty("surfaceRole", u"primary"_s);
    column->addWidget(bar);
    column->addWidget(new QLabel(u"我的视频"_s, page));
    // The stretch keeps both labels at the top, so the rest of the page under the dialog is empty.
    column->addStretch(1);
    return page;
}

// The colour along the middle of a tile's top edge, as painted.
QColor topEdge(QWidget* tile)
{
    // The tile is grabbed into a pixmap and sampled at the horizontal centre, one row below the
    // top. That pixel is where an outline drawn along the tile's border shows.
    const QImage shot = tile->grab().toImage();
    return shot.pixelColor(shot.width() / 2, 1);
}

bool near(const QColor& a, const QColor& b)
{
    // Sums the absolute differences of red, green and blue, and ignores alpha. For example,
    // (30,120,200) against (40,130,210) sums to 30 and counts as near; against (30,120,140) it
    // sums to 60 and does not.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
}

} // namespace

// Each test gets a fresh LibraryTestEnv in init. It shows a navigator host with homePage, spawns
// the dialog or question as a coroutine task, and then drives the widgets. The callbacks append to
// m_calls; runDialog and askDeletion set m_dialogFinished and m_confirmed when their awaited task
// returns. cleanup closes the host before dropping the environment.
class TstProfileSwitcherDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LibraryTestEnv> m_env;

    // The avatars' downloads, as the application makes them.
    ProfilePictureSource* pictures() { return &m_env->providers->read(profilePictureSourceProvider); }
    // Created per test by showHost, which replaces any earlier host, and closed in cleanup.
    std::unique_ptr<test::PageOnNavigator> m_host;

    // What the dialog reported, in order: "select:<id>", "edit:<id>",
    // "delete:<id>", "create"; and whether the dialog was still shown then.
    QStringList m_calls;
    // Runs parallel to m_calls: entry i records whether the switcher dialog was still found shown
    // when call i began.
    QList<bool> m_dialogShownDuringCall;
    // Set only after a record task's pause ends. Comparing it with m_dialogFinished shows whether
    // the dialog's task awaited its callback.
    bool m_callbackFinished = false;
    // Set only after the task returned by showProfileSwitcherDialog has completed, including any
    // callback it awaited.
    bool m_dialogFinished = false;
    // Holds one entry per avatar the builder made, in call order. Each entry is the radius the
    // dialog asked for.
    QList<int> m_builtRadii;
    // Empty until askDeletion's awaited answer arrives, so tests wait on has_value() rather than
    // on a particular value.
    std::optional<bool> m_confirmed;

    QWidget* page() const { return m_host->currentPage(); }

    // If the window is not exposed, QVERIFY records the failure and returns from this helper only,
    // so the calling test goes on with a host that may be unusable.
    void showHost(QSize size)
    {
        m_host = std::make_unique<test::PageOnNavigator>(size);
        m_host->route(u"/"_s, [](const RouteSettings&) { return homePage(); });
        m_host->show(u"/"_s);
        QVERIFY(m_host->exposed());
    }

    // Records a call, waits a little (the dialog awaits the callback), then
    // marks it finished.
    QCoro::Task<void> record(QString call)
    {
        // The shown check is taken before the pause, so it reflects the moment the callback
        // starts, not the moment it ends.
        m_calls << call;
        m_dialogShownDuringCall << (findShown<CompactAlertDialog>(u"profileSwitcherDialog"_s) != nullptr);
        // The 50 ms pause keeps the callback running long enough to matter. A dialog task that did
        // not await its callback would finish inside this window, and
        // callbacksRunAfterTheDialogClosed would then catch it.
        auto pause = QCoro::sleepFor(50ms);
        co_await std::move(pause);
        m_callbackFinished = true;
    }

    // onSelect is always set. Each of the other three is left empty when its flag is false.
    // sheetEntries and emptyListAndNoCreate expect the dialog to drop the matching entry or button
    // in that case.
    ProfileSwitcherCallbacks callbacks(bool withEdit = true, bool withDelete = true, bool withCreate = true)
    {
        ProfileSwitcherCallbacks c;
        // Each callback returns the record task itself, so the dialog gets something it can
        // co_await.
        c.onSelect = [this](ProfileItem p) { return record(u"select:"_s + QString::number(p.id)); };
        if (withEdit)
            c.onEdit = [this](ProfileItem p) { return record(u"edit:"_s + QString::number(p.id)); };
        if (withDelete)
            c.onDelete = [this](ProfileItem p) { return record(u"delete:"_s + QString::number(p.id)); };
        if (withCreate)
            c.onCreate = [this]() { return record(u"create"_s); };
        return c;
    }

    // The profiles are taken by value and moved into the dialog. The caller's list therefore stays
    // as it was, which showsASortedCopyWithTheCurrentHighlighted checks.
    QCoro::Task<void> runDialog(QList<ProfileItem> profiles, std::optional<qint64> current, ProfileSwitcherCallbacks c)
    {
        // Wraps the real avatar builder, buildProfileAvatarCircle with the environment's picture
        // source, so that each requested radius is logged before the circle is built.
        ProfileAvatarBuilder builder = [this](const ProfileItem& p, int radius, QWidget* parent) {
            m_builtRadii << radius;
            return buildProfileAvatarCircle(p, radius, pictures(), parent);
        };
        auto shown = showProfileSwitcherDialog(page(), std::move(profiles), current, std::move(builder), std::move(c));
        co_await std::move(shown);
        m_dialogFinished = true;
    }

    QCoro::Task<void> askDeletion(qint64 id, QString routeName)
    {
        // m_confirmed receives whatever the awaited question yields. The tests expect true only
        // when the delete button was pressed.
        auto asking = confirmProfileDeletion(page(), id, routeName);
        m_confirmed = co_await std::move(asking);
    }

    CompactAlertDialog* openDialog(const QList<ProfileItem>& profiles, std::optional<qint64> current,
                                   ProfileSwitcherCallbacks c)
    {
        // spawn starts runDialog without waiting for it. The dialog is then looked up by its
        // object name. Each failure path returns nullptr, so the caller's QVERIFY(dialog) stops
        // the test.
        spawn(u"test"_s, runDialog(profiles, current, std::move(c)));
        CompactAlertDialog* dialog = nullptr;
        // The lambda assigns inside its return expression, so the found pointer survives once
        // qWaitFor sees a non-null result.
        if (!QTest::qWaitFor([&] { return (dialog = findShown<CompactAlertDialog>(u"profileSwitcherDialog"_s)); }))
            return nullptr;
        // The dialog is handed back only after test::waitForRest(dialog) succeeds, so tests
        // measure and click it in its settled place.
        if (!test::waitForRest(dialog))
            return nullptr;
        return dialog;
    }

    BottomSheet* openSheet(CompactAlertDialog* dialog, qint64 id)
    {
        QAbstractButton* tile = tileFor(dialog, id);
        if (!tile)
            return nullptr;
        // Clicking a tile opens the actions sheet for that tile's profile rather than acting on it
        // directly.
        tile->click();
        BottomSheet* sheet = nullptr;
        if (!QTest::qWaitFor([&] { return (sheet = findShown<BottomSheet>(u"profileActionsSheet"_s)); }))
            return nullptr;
        // The test waits for animations so the sheet has slid fully in before its buttons are
        // clicked or audited.
        if (!test::waitForAnimations()) // slid in
            return nullptr;
        return sheet;
    }

    // Four profiles given out of order: bob, Amy, carl (frozen) and dora (default). Tests open the
    // dialog with id 1, bob, as the current profile.
    QList<ProfileItem> fourProfiles() const
    {
        return {profile(1, u"bob"_s), profile(2, u"Amy"_s), profile(3, u"carl"_s, false, ProfileItem::kStatusFrozen),
                profile(4, u"dora"_s, true)};
    }

private slots:
    // The light theme is applied once here. cleanup applies it again after each test, so
    // visualAudit's dark rows do not carry over.
    void initTestCase() { test::applyAppTheme(false); }

    // A new environment per test keeps server routes and provider state from leaking between
    // tests. The recorded calls and flags are reset alongside it.
    void init()
    {
        m_env = std::make_unique<test::LibraryTestEnv>();
        m_calls.clear();
        m_dialogShownDuringCall.clear();
        m_callbackFinished = false;
        m_dialogFinished = false;
        m_builtRadii.clear();
        m_confirmed.reset();
    }

    void cleanup()
    {
        // The host and its windows are closed before m_env is dropped, so no shown avatar outlives
        // the picture source it was built with.
        test::closePageAndWindows(m_host);
        m_env.reset();
        test::applyAppTheme(false);
    }

    // ---- the dialog ------------------------------------------------------------------

    void showsASortedCopyWithTheCurrentHighlighted()
    {
        showHost({1000, 700});
        const QList<ProfileItem> given = fourProfiles();
        CompactAlertDialog* dialog = openDialog(given, 1, callbacks());
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), u"选择档案"_s);
        // The dialog sorts its own copy. The caller's first entry is still bob.
        QCOMPARE(given.first().displayName, u"bob"_s); // the caller's list as it was

        const QList<QAbstractButton*> tiles = tilesOf(dialog);
        QStringList names;
        for (QAbstractButton* tile : tiles)
            names << tileName(tile);
        QCOMPARE(names, (QStringList{u"Amy"_s, u"bob"_s, u"carl"_s, u"dora"_s}));
        // Four tiles give four builder calls, each with radius 26, the same radius the avatar
        // tests size to 52 by 52.
        QCOMPARE(m_builtRadii, (QList<int>{26, 26, 26, 26}));

        for (QAbstractButton* tile : tiles) {
            const qint64 id = tile->property("profileId").toLongLong();
            // Only the tile for id 1, the current profile, carries a true "current" property.
            QCOMPARE(tile->property("current").toBool(), id == 1);
            auto* name = tile->findChild<QLabel*>(u"profileTileName"_s);
            QVERIFY(name);
            // Only the current tile's name reaches at least DemiBold weight.
            QCOMPARE(name->font().weight() >= QFont::DemiBold, id == 1);
            QCOMPARE(name->property("textRole").toString() == u"secondary"_s, id == 3); // dimmed when frozen
            QCOMPARE(tile->findChild<QLabel*>(u"profileTileFrozen"_s) != nullptr, id == 3);
            if (id == 3)
                QCOMPARE(tile->findChild<QLabel*>(u"profileTileFrozen"_s)->text(), u"已冻结"_s);
            // The star widget appears only on id 4, the default profile.
            QCOMPARE(tile->findChild<QWidget*>(u"profileTileStar"_s) != nullptr, id == 4);
        }
        // The current tile is outlined in the primary colour.
        const QColor primary = dialog->palette().color(QPalette::Highlight);
        // near() is used because a painted edge is compared against the palette colour, which it
        // may not match exactly.
        QVERIFY(near(topEdge(tileFor(dialog, 1)), primary));
        QVERIFY(!near(topEdge(tileFor(dialog, 2)), primary));

        // The dialog is unnamed: its push is reported without a name.
        QVERIFY(!m_host->routes().pushed.isEmpty());
        // The switcher is pushed as a route with an empty name.
        QCOMPARE(m_host->routes().pushed.last().name, QString());

        // Closing through the close button ends the dialog's task without running any callback.
        dialog->findChild<QPushButton*>(u"closeButton"_s)->click();
        QTRY_VERIFY(m_dialogFinished);
        QVERIFY(m_calls.isEmpty());
    }

    void sheetEntries_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<bool>("withEditAndDelete");
        QTest::addColumn<bool>("selectEnabled");
        // The current profile (id 1) and the frozen one (id 3) get a disabled select entry, the
        // default profile (id 4) an enabled one. The last row drops the edit and delete callbacks.
        QTest::newRow("current profile") << qint64(1) << true << false;
        QTest::newRow("frozen profile") << qint64(3) << true << false;
        QTest::newRow("default profile") << qint64(4) << true << true;
        QTest::newRow("select only") << qint64(2) << false << true;
    }

    void sheetEntries()
    {
        QFETCH(qint64, id);
        QFETCH(bool, withEditAndDelete);
        QFETCH(bool, selectEnabled);
        showHost({1000, 700});
        // Only edit and delete follow the row's flag; create stays enabled in every row.
        CompactAlertDialog* dialog = openDialog(fourProfiles(), 1, callbacks(withEditAndDelete, withEditAndDelete));
        QVERIFY(dialog);
        BottomSheet* sheet = openSheet(dialog, id);
        QVERIFY(sheet);
        auto* select = sheet->findChild<QPushButton*>(u"selectProfileEntry"_s);
        auto* edit = sheet->findChild<QPushButton*>(u"editProfileEntry"_s);
        auto* remove = sheet->findChild<QPushButton*>(u"deleteProfileEntry"_s);
        QVERIFY(select);
        QCOMPARE(select->accessibleName(), u"切换"_s);
        QCOMPARE(select->isEnabled(), selectEnabled);
        QCOMPARE(edit != nullptr, withEditAndDelete);
        QCOMPARE(remove != nullptr, withEditAndDelete);
        if (withEditAndDelete) {
            QVERIFY(edit->isEnabled());
            QVERIFY(remove->isEnabled());
            QCOMPARE(edit->accessibleName(), u"编辑"_s);
            QCOMPARE(remove->accessibleName(), u"删除"_s);
            // The delete entry's title carries the "error" text role, setting it apart from the
            // other entries.
            QCOMPARE(remove->findChild<QLabel*>(u"entryTitle"_s)->property("textRole").toString(), u"error"_s);
        }
        // Dismissing the sheet leaves the dialog open.
        sheet->reject();
        QTRY_VERIFY(!findShown<BottomSheet>(u"profileActionsSheet"_s));
        QVERIFY(findShown<CompactAlertDialog>(u"profileSwitcherDialog"_s));
        QVERIFY(m_calls.isEmpty());
        dialog->reject();
        QTRY_VERIFY(m_dialogFinished);
    }

    void callbacksRunAfterTheDialogClosed_data()
    {
        // The row with id 0 stands for the dialog's create button; every other row opens the sheet
        // for its id first.
        QTest::addColumn<QString>("entry"); // a sheet entry, or the dialog's create button
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("call");
        QTest::newRow("switch") << u"selectProfileEntry"_s << qint64(2) << u"select:2"_s;
        QTest::newRow("edit frozen") << u"editProfileEntry"_s << qint64(3) << u"edit:3"_s;
        QTest::newRow("delete current") << u"deleteProfileEntry"_s << qint64(1) << u"delete:1"_s;
        QTest::newRow("create") << u"createProfileButton"_s << qint64(0) << u"create"_s;
    }

    void callbacksRunAfterTheDialogClosed()
    {
        QFETCH(QString, entry);
        QFETCH(qint64, id);
        QFETCH(QString, call);
        showHost({1000, 700});
        CompactAlertDialog* dialog = openDialog(fourProfiles(), 1, callbacks());
        QVERIFY(dialog);
        if (id == 0) {
            auto* create = dialog->findChild<QPushButton*>(entry);
            QVERIFY(create);
            QCOMPARE(create->text(), u"新建"_s);
            QVERIFY(!create->icon().isNull());
            create->click();
        } else {
            BottomSheet* sheet = openSheet(dialog, id);
            QVERIFY(sheet);
            sheet->findChild<QPushButton*>(entry)->click();
        }
        // QTRY_COMPARE polls until exactly one call, the expected one, has been recorded.
        QTRY_COMPARE(m_calls, QStringList{call});
        // The single false means the dialog had already gone when the callback began.
        QCOMPARE(m_dialogShownDuringCall, QList<bool>{false});
        // The dialog's task ends only once the callback has.
        QVERIFY(!m_callbackFinished || m_dialogFinished);
        QTRY_VERIFY(m_dialogFinished);
        // Once the dialog's task has ended, the callback must already be finished. Had the dialog
        // not awaited it, m_dialogFinished could turn true during the 50 ms pause and this check
        // would fail.
        QVERIFY(m_callbackFinished);
        QVERIFY(!findShown<BottomSheet>(u"profileActionsSheet"_s));
    }

    void emptyListAndNoCreate()
    {
        showHost({1000, 700});
        // No profiles, no current id, and no edit, delete or create callbacks.
        CompactAlertDialog* dialog = openDialog({}, std::nullopt, callbacks(false, false, false));
        QVERIFY(dialog);
        auto* empty = dialog->findChild<QLabel*>(u"profileSwitcherEmpty"_s);
        QVERIFY(empty);
        QCOMPARE(empty->text(), u"尚未创建任何档案。"_s);
        QVERIFY(tilesOf(dialog).isEmpty());
        QVERIFY(!dialog->findChild<QPushButton*>(u"createProfileButton"_s));
        // A tap beside the dialog closes it.
        QVERIFY(dialog->scrim());
        // Emitting the scrim's clicked signal stands in for a tap beside the dialog.
        Q_EMIT dialog->scrim()->clicked();
        QTRY_VERIFY(m_dialogFinished);
        QVERIFY(m_calls.isEmpty());
    }

    void gridFollowsTheOrientation_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("boxHeight");
        // Landscape expects three columns of tiles with a 0.95 width-to-height ratio in a
        // 240-pixel box. Portrait expects two columns at 0.75 in a 320-pixel box.
        QTest::newRow("landscape") << QSize(1000, 700) << 3 << 0.95 << 240;
        QTest::newRow("portrait") << QSize(480, 860) << 2 << 0.75 << 320;
    }

    void gridFollowsTheOrientation()
    {
        QFETCH(QSize, window);
        QFETCH(int, columns);
        QFETCH(double, ratio);
        QFETCH(int, boxHeight);
        showHost(window);
        QList<ProfileItem> profiles;
        // Seven tiles fill at least one whole row in both layouts, so every column has a tile.
        for (int i = 1; i <= 7; ++i)
            profiles << profile(i, u"学习者 %1"_s.arg(i));
        CompactAlertDialog* dialog = openDialog(profiles, 1, callbacks());
        QVERIFY(dialog);
        auto* box = dialog->findChild<QScrollArea*>(u"profileGridBox"_s);
        QVERIFY(box);
        QCOMPARE(box->height(), boxHeight);
        QSet<int> lefts;
        for (QAbstractButton* tile : tilesOf(dialog)) {
            lefts << tile->x();
            // The tolerance is 0.02. For example, a tile 95 pixels wide and 100 high gives 0.95
            // and passes the landscape row.
            QVERIFY2(std::abs(double(tile->width()) / tile->height() - ratio) < 0.02,
                     qPrintable(u"%1 x %2"_s.arg(tile->width()).arg(tile->height())));
        }
        // The number of distinct left edges counts the columns.
        QCOMPARE(int(lefts.size()), columns);
        // Seven tiles do not fit: the grid scrolls inside its box.
        QVERIFY(box->verticalScrollBar()->maximum() > 0);
        const QList<QAbstractButton*> tiles = tilesOf(dialog);
        // The first two tiles share a row because columns is at least 2. Their horizontal gap is
        // x1 − x0 − width0, expected to be 12 pixels.
        QCOMPARE(tiles.at(1)->x() - tiles.at(0)->x() - tiles.at(0)->width(), 12);
        // Index columns is the first tile of the second row, so this measures the 12-pixel
        // vertical gap between rows.
        QCOMPARE(tiles.at(columns)->y() - tiles.at(0)->y() - tiles.at(0)->height(), 12);
        dialog->reject();
        QTRY_VERIFY(m_dialogFinished);
    }

    // ---- the deletion question ----------------------------------------------------------

    void confirmDeletion_data()
    {
        // "outside" means the scrim is tapped instead of a button.
        QTest::addColumn<QString>("answer"); // a button, or "outside"
        QTest::addColumn<QString>("routeName");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("delete") << u"confirmDeleteButton"_s << u"/video-library/delete-profile-confirmation"_s << true;
        QTest::newRow("cancel") << u"cancelButton"_s << u"/video-library/delete-profile-confirmation"_s << false;
        // With an empty route name, the push carries neither a name nor the id as arguments.
        QTest::newRow("outside, unnamed") << u"outside"_s << QString() << false;
    }

    void confirmDeletion()
    {
        QFETCH(QString, answer);
        QFETCH(QString, routeName);
        QFETCH(bool, confirmed);
        showHost({1000, 700});
        // Id 42 is passed so the test can look for it among the pushed route's arguments.
        spawn(u"test"_s, askDeletion(42, routeName));
        CompactAlertDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = findShown<CompactAlertDialog>(u"profileDeletionDialog"_s)));
        QCOMPARE(dialog->title(), u"确认删除"_s);
        auto* text = dialog->findChild<QLabel*>(u"dialogContentText"_s);
        QVERIFY(text);
        QCOMPARE(text->text(), u"删除后将无法恢复，且仅做软删除。确定要删除该 Profile 吗？"_s);
        QCOMPARE(dialog->findChild<QPushButton*>(u"cancelButton"_s)->text(), u"取消"_s);
        auto* confirm = dialog->findChild<QPushButton*>(u"confirmDeleteButton"_s);
        QCOMPARE(confirm->text(), u"删除"_s);
        QCOMPARE(confirm->property("buttonRole").toString(), u"filled"_s);
        // The question is the most recent push on the navigator.
        const RouteInfo route = m_host->routes().pushed.last();
        QCOMPARE(route.name, routeName);
        // A named push carries the id as qint64; an unnamed one carries an empty QVariant.
        QCOMPARE(route.arguments, routeName.isEmpty() ? QVariant() : QVariant(qint64(42)));

        if (answer == u"outside"_s)
            Q_EMIT dialog->scrim()->clicked();
        else
            dialog->findChild<QPushButton*>(answer)->click();
        QTRY_VERIFY(m_confirmed.has_value());
        QCOMPARE(*m_confirmed, confirmed);
    }

    // ---- the avatar ------------------------------------------------------------------------

    void avatarWithoutPicture_data()
    {
        QTest::addColumn<std::optional<ProfileItem>>("shown");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<bool>("picture");
        ProfileItem unnamed = profile(1, QString());
        ProfileItem tree = profile(2, u"tree"_s);
        ProfileItem chinese = profile(3, u"小明"_s);
        // A profile with a known built-in id, one with an unknown id, and one whose id contains
        // folder parts.
        ProfileItem builtin = profile(4, u"tree"_s);
        builtin.avatarBuiltinId = u"a-avatar01.png"_s;
        ProfileItem missing = profile(5, u"tree"_s);
        missing.avatarBuiltinId = u"no-such-avatar.png"_s;
        ProfileItem escaping = profile(6, u"tree"_s);
        escaping.avatarBuiltinId = u"../avatars/a-avatar01.png"_s;
        // The initial is "?" for an empty name, the upper-cased first letter for "tree", and the
        // first character for the Chinese name. Any row with a built-in id, whether found or not,
        // shows no initial.
        QTest::newRow("no name") << std::optional<ProfileItem>(unnamed) << u"?"_s << false;
        QTest::newRow("tree") << std::optional<ProfileItem>(tree) << u"T"_s << false;
        QTest::newRow("chinese name") << std::optional<ProfileItem>(chinese) << u"小"_s << false;
        QTest::newRow("no profile") << std::optional<ProfileItem>() << QString() << false;
        QTest::newRow("built-in picture") << std::optional<ProfileItem>(builtin) << QString() << true;
        QTest::newRow("unknown built-in id") << std::optional<ProfileItem>(missing) << QString() << false;
        QTest::newRow("id with folders") << std::optional<ProfileItem>(escaping) << QString() << false;
    }

    void avatarWithoutPicture()
    {
        QFETCH(std::optional<ProfileItem>, shown);
        QFETCH(QString, initial);
        QFETCH(bool, picture);
        // A radius of 26 gives a size hint of 52 by 52, twice the radius on each side.
        ProfileAvatar avatar(shown, 26, pictures());
        QCOMPARE(avatar.initial(), initial);
        QCOMPARE(avatar.hasPicture(), picture);
        QCOMPARE(avatar.sizeHint(), QSize(52, 52));
    }

    void decodePicture_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // An invalid size means the decoder must return a null image.
        QTest::addColumn<QSize>("size"); // invalid: no picture
        QTest::newRow("a picture") << pngBytes() << QSize(8, 8);
        // Exactly kMaxProfilePictureSide is still decoded. One pixel more in either width or
        // height is refused.
        QTest::newRow("widest decoded") << pngBytes({kMaxProfilePictureSide, 1}) << QSize(kMaxProfilePictureSide, 1);
        QTest::newRow("too wide") << pngBytes({kMaxProfilePictureSide + 1, 1}) << QSize();
        QTest::newRow("too tall") << pngBytes({1, kMaxProfilePictureSide + 1}) << QSize();
        QTest::newRow("not a picture") << QByteArray("hello") << QSize();
        // The first 20 bytes of a valid PNG, a truncated file.
        QTest::newRow("cut short") << pngBytes().left(20) << QSize();
        QTest::newRow("nothing") << QByteArray() << QSize();
    }

    void decodePicture()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        const QImage picture = decodeProfilePicture(bytes);
        // The image is null exactly when no size is expected, and otherwise has the expected
        // dimensions.
        QCOMPARE(picture.isNull(), !size.isValid());
        if (size.isValid())
            QCOMPARE(picture.size(), size);
    }

    void builtinPicturesAreResources()
    {
        // The list must contain these four ids, be in sorted order, and each id must load through
        // builtinAvatarPath as a 128 by 128 image.
        const QStringList ids = builtinAvatarIds();
        for (const QString& id : {u"a-avatar01.png"_s, u"a-avatar02.png"_s, u"m-avatar01.png"_s, u"f-avatar21.png"_s})
            QVERIFY2(ids.contains(id), qPrintable(id));
        QStringList sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(ids, sorted);
        for (const QString& id : ids) {
            const QImage image(builtinAvatarPath(id));
            QCOMPARE(image.size(), QSize(128, 128));
        }
    }

    void avatarFromAddress_data()
    {
        QTest::addColumn<QString>("address"); // "<server>" stands for the loopback server
        QTest::addColumn<bool>("picture");
        QTest::newRow("a picture") << u"<server>/avatar.png"_s << true;
        QTest::newRow("not found") << u"<server>/missing.png"_s << false;
        QTest::newRow("not a picture") << u"<server>/text"_s << false;
        QTest::newRow("over the size limit") << u"<server>/huge.png"_s << false;
        QTest::newRow("nobody listening") << u"<closed>/avatar.png"_s << false;
        QTest::newRow("a local file") << u"<file>"_s << false;
        QTest::newRow("not an address") << u"::::"_s << false;
    }

    void avatarFromAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, picture);
        const QByteArray png = pngBytes();
        m_env->server->on(u"GET"_s, u"/avatar.png"_s, Response::text(png, 200, "image/png"));
        m_env->server->on(u"GET"_s, u"/text"_s, Response::text("hello", 200));
        // A picture a decoder would read, behind more than the limit allows.
        m_env->server->on(
            u"GET"_s, u"/huge.png"_s,
            Response::text(png + QByteArray(ProfilePictureSource::kMaxDownloadBytes, '\0'), 200, "image/png"));
        // Writes a real PNG under the test home, so the "a local file" row points at a readable
        // picture.
        const QString file = test::LibraryTestEnv::writeFile(m_env->home.root() + u"/pic.png"_s, png);
        address.replace(u"<server>"_s, m_env->server->baseUrl());
        address.replace(u"<closed>"_s, u"http://127.0.0.1:%1"_s.arg(test::closedPort()));
        address.replace(u"<file>"_s, QUrl::fromLocalFile(file).toString());

        ProfileItem item = profile(1, u"tree"_s);
        item.avatarUrl = address;
        // Both an address and a built-in id are set. The avatar starts with no picture and no
        // initial even though the built-in id alone would give a picture.
        item.avatarBuiltinId = u"a-avatar01.png"_s; // the address wins
        ProfileAvatar avatar(item, 26, pictures());
        QCOMPARE(avatar.initial(), QString()); // plain until the picture arrives
        QCOMPARE(avatar.hasPicture(), false);
        // On success, the test polls until the downloaded picture is set.
        if (picture) {
            QTRY_VERIFY(avatar.hasPicture());
            return;
        }
        // A fetch that fails marks nothing on the avatar: a bounded wait for
        // whatever would come.
        QTest::qWait(300);
        QVERIFY(!avatar.hasPicture());
        QCOMPARE(avatar.initial(), QString());
        // Painting the plain circle is fine.
        QVERIFY(!avatar.grab().isNull());
    }

    // A picture address that floods its answer is not read whole, nor held
    // in memory while the UI thread is busy.
    void avatarFloodIsNotReadWhole()
    {
        const qint64 mb = 1024 * 1024;
        // The server streams a 256 MB chunked body for the flooding address.
        test::StreamingServer flood({.bodyBytes = 256 * mb, .chunked = true});
        QVERIFY(flood.start());
        flood.stallCallingThreadOnRequest(128 * mb, std::chrono::seconds(1));
        ProfileItem item = profile(1, u"tree"_s);
        item.avatarUrl = flood.baseUrl() + u"/huge.png"_s;
        ProfileAvatar avatar(item, 26, pictures());
        // The test waits up to 60 s for the server to record exactly one closed connection.
        QTRY_COMPARE_WITH_TIMEOUT(flood.closedCount(), 1, 60000);
        // Fewer than 64 MB written, a quarter of the body, shows the client stopped reading early.
        QVERIFY2(flood.bytesWritten() < 64 * mb, qPrintable(QString::number(flood.bytesWritten())));
        QVERIFY(!avatar.hasPicture());
    }

    // The avatar may go before its picture arrives.
    void avatarGoneBeforeTheAnswer()
    {
        // The 200 ms delay keeps the answer pending while the avatar is deleted.
        m_env->server->on(u"GET"_s, u"/slow.png"_s, Response::text(pngBytes(), 200, "image/png").withDelay(200));
        ProfileItem item = profile(1, u"tree"_s);
        item.avatarUrl = m_env->server->baseUrl() + u"/slow.png"_s;
        auto* avatar = new ProfileAvatar(item, 26, pictures());
        // The test waits until the request has reached the server, so the fetch is in flight when
        // the avatar goes.
        QVERIFY(m_env->server->waitForRequests(1));
        delete avatar;
        QVERIFY(m_env->server->waitForAnswers()); // the late answer finds no avatar
        // The client reads it on its network thread and marks nothing when it
        // drops it: a short bounded wait.
        QTest::qWait(100);
    }

    // ---- the look ------------------------------------------------------------------------

    void visualAudit_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("window");
        for (bool dark : {false, true}) {
            // Four rows: light and dark, each in landscape and portrait.
            QTest::addRow("%s, landscape", dark ? "dark" : "light") << dark << QSize(1000, 700);
            QTest::addRow("%s, portrait", dark ? "dark" : "light") << dark << QSize(480, 860);
        }
    }

    void visualAudit()
    {
        QFETCH(bool, dark);
        QFETCH(QSize, window);
        // cleanup restores the light theme after a dark row.
        test::applyAppTheme(dark);
        showHost(window);
        ProfileItem pictured = profile(5, u"Zoe"_s);
        // f-avatar21.png is one of the ids builtinPicturesAreResources requires, so one tile shows
        // a picture.
        pictured.avatarBuiltinId = u"f-avatar21.png"_s;
        const QList<ProfileItem> profiles{
            profile(1, u"bob"_s), profile(3, u"carl"_s, false, ProfileItem::kStatusFrozen), profile(4, u"dora"_s, true),
            profile(6, u"一个名字很长很长的学习者档案，长得需要两行以上才能放下"_s), pictured};
        CompactAlertDialog* dialog = openDialog(profiles, 1, callbacks());
        QVERIFY(dialog);
        // On failure the report is saved under the "profile_switcher_" prefix with the step's
        // name, and the step's name prefixes the failure message.
        const auto audit = [&](const QString& what) {
            const test::VisualAuditReport report = test::auditShownWindows();
            report.saveIfFailed(u"profile_switcher_"_s, what);
            QVERIFY2(report.passed(), qPrintable(what + u": "_s + report.describe()));
        };
        audit(u"dialog"_s);
        auto* longName = tileFor(dialog, 6)->findChild<QLabel*>(u"profileTileName"_s);
        // The long name must be cut with an ellipsis and laid out on exactly two lines, one
        // newline.
        QVERIFY(longName->text().endsWith(u'…'));
        QCOMPARE(longName->text().count(u'\n'), 1);

        // The sheet for the frozen profile is audited.
        BottomSheet* sheet = openSheet(dialog, 3);
        QVERIFY(sheet);
        audit(u"sheet"_s);
        sheet->reject();
        QTRY_VERIFY(!findShown<BottomSheet>(u"profileActionsSheet"_s));
        dialog->reject();
        QTRY_VERIFY(m_dialogFinished);

        // The unnamed deletion question is opened after the switcher has closed and is audited on
        // its own.
        spawn(u"test"_s, askDeletion(1, QString()));
        CompactAlertDialog* question = nullptr;
        QTRY_VERIFY((question = findShown<CompactAlertDialog>(u"profileDeletionDialog"_s)));
        // Animations must finish before the audit, so the question is measured at rest.
        QVERIFY(test::waitForAnimations());
        audit(u"question"_s);
        question->reject();
        QTRY_VERIFY(m_confirmed.has_value());
    }
};

// QTEST_MAIN supplies main and runs every private slot. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TstProfileSwitcherDialog)
#include "tst_profile_switcher_dialog.moc"
