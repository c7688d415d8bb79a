// The merge dialog and the account page's merge offer over real parts: a
// real SQLite library with signed-out videos, a study server model on
// loopback, offscreen widgets in the application's look.
#include "features/accounts/accounts_feature.h"
#include "features/study/study_feature.h"
#include "features/library/library_feature.h"
#include "features/library/presentation/anonymous_merge_dialog.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/anonymous_merge_world.h"
#include "support/animations.h"
#include "support/await_task.h"
#include "support/event_loop.h"
#include "support/library_test_env.h"
#include "support/combo_popup_probe.h"
#include "support/visual_audit.h"
#include "support/page_on_navigator.h"
#include "support/theme_rows.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::LibraryTestEnv;
using test::StudyServerModel;

namespace {

using ChoiceOutcome = test::Outcome<std::optional<AnonymousMergeChoice>>;

// Scans every widget the application holds and returns the first visible AnonymousMergeDialog, or
// nullptr if none is on screen; the tests use it both to wait for a dialog to appear and to reach
// it once it has.
AnonymousMergeDialog* shownDialog()
{
    for (QWidget* top : QApplication::allWidgets()) {
        // Hidden dialogs still listed among the application's widgets are skipped, so a second
        // offer in the same test finds only the dialog now showing.
        if (auto* dialog = qobject_cast<AnonymousMergeDialog*>(top); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Finds a push button anywhere under the dialog by its object name; callers use the result
// directly, so these names must match the ones the dialog sets.
QPushButton* button(QWidget* dialog, const QString& name)
{
    return dialog->findChild<QPushButton*>(name);
}

QCheckBox* check(QWidget* dialog, const QString& id)
{
    // Each video row's check box is named "videoCheck_" followed by the video id, so an id taken
    // from selectedIds() leads straight to its row.
    return dialog->findChild<QCheckBox*>(u"videoCheck_"_s + id);
}

} // namespace

// Each test function gets a fresh library environment and server model from init(). It seeds
// signed-out videos, adds profiles and signs in, then drives either the dialog alone or the page's
// merge offer, and checks the choice, the snack bar and the stored data.
class TstAnonymousMergeDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;
    // Built over m_env's server, so cleanup() resets it before m_env.
    std::unique_ptr<StudyServerModel> m_model;
    // The window with its navigator; cleanup() closes it and any other windows.
    std::unique_ptr<test::PageOnNavigator> m_shown;
    // A QPointer, so it becomes null rather than dangling if the navigator destroys the page.
    QPointer<QWidget> m_page;
    // Filled by test::collect when the dialog's task ends: done marks the end, and the inner
    // optional is empty when the user skipped.
    ChoiceOutcome m_outcome;
    // Media folder under the environment's home; seeding and the loss checks must use the same
    // path.
    QString m_media;

    void showPage()
    {
        // A 640×760 window whose single route "/user-info" builds an empty QWidget; that widget is
        // the page the dialog and snack bar attach to.
        m_shown = std::make_unique<test::PageOnNavigator>(QSize(640, 760));
        m_shown->route(u"/user-info"_s, [this](const RouteSettings&) {
            m_page = new QWidget;
            return m_page.data();
        });
        m_shown->show(u"/user-info"_s);
        // A failing QVERIFY returns only from this helper, so callers still check the dialog
        // themselves afterwards.
        QVERIFY(m_shown->exposed());
    }

    AnonymousMergeDialog* openDialog()
    {
        showPage();
        // Starts the dialog's task over m_page and records its result in m_outcome.
        test::collect(anonymousMergeDialogFrom(*m_env->providers)(m_page), &m_outcome);
        AnonymousMergeDialog* dialog = nullptr;
        (void)QTest::qWaitFor([&] { return (dialog = shownDialog()) != nullptr || m_outcome.done; }, 5000);
        // The wait's result is ignored, so a dialog that never stops loading, as in the
        // profileless row, is still returned after up to 5 s.
        if (dialog) {
            QSignalSpy finished(dialog, &AnonymousMergeDialog::loadFinished);
            (void)finished.wait(5000);
        }
        return dialog;
    }

    void seed()
    {
        // Writes the signed-out fixture into the repository and its files under m_media; the tests
        // expect three videos from it.
        test::seedMergeFixture(m_env->repository(), m_env->providers->read(databaseServiceProvider), m_media);
    }

private slots:
    // All tests start in the light theme.
    void initTestCase() { test::applyAppTheme(false); }

    void init()
    {
        // A new environment for each function and data row, so every row starts with an empty
        // database and server.
        m_env = std::make_unique<LibraryTestEnv>();
        m_model = std::make_unique<StudyServerModel>(*m_env->server);
        m_media = m_env->home.root() + u"/media"_s;
        // Cleared so that done from an earlier row cannot end this row's waits early.
        m_outcome = {};
    }

    void cleanup()
    {
        // Windows are closed first, then the model before the environment whose server it uses;
        // the theme is reset because pageOffer and looks switch to dark.
        test::closePageAndWindows(m_shown);
        m_model.reset();
        m_env.reset();
        test::applyAppTheme(false);
    }

    void targetProfile_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("defaultIndex"); // -1: none
        QTest::addColumn<bool>("comboShown");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<qint64>("target");
        // With one profile there is no list and the target is that profile's id, 11; with three,
        // the default is shown with a star, or P11 when none is default.
        QTest::newRow("one profile: no list") << 1 << -1 << false << QString() << qint64(11);
        QTest::newRow("second is default") << 3 << 1 << true << u"★ P12"_s << qint64(12);
        QTest::newRow("none default: first") << 3 << -1 << true << u"P11"_s << qint64(11);
    }
    void targetProfile()
    {
        QFETCH(int, count);
        QFETCH(int, defaultIndex);
        seed();
        // Profiles get ids 11, 12 and 13; defaultIndex -1 matches no i, so no profile is the
        // default.
        for (int i = 0; i < count; ++i)
            m_model->addProfile(11 + i, u"P%1"_s.arg(11 + i), i == defaultIndex);
        m_env->signIn("tok");
        AnonymousMergeDialog* dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(!dialog->isLoading());
        auto* combo = dialog->findChild<QComboBox*>(u"profileCombo"_s);
        QTEST(combo != nullptr, "comboShown");
        if (combo)
            QTEST(combo->currentText(), "shown");
        // With no target, value_or(0) yields 0, which matches no row's expected id.
        QTEST(dialog->targetProfileId().value_or(0), "target");
        QCOMPARE(dialog->titleLabel()->text(), u"合并匿名空间视频到云端"_s);
        // Newest first: every video selected in list order.
        QCOMPARE(dialog->selectedIds().size(), 3);
    }

    void selectionOrder()
    {
        seed();
        m_model->addProfile(11, u"Main"_s);
        m_env->signIn("tok");
        AnonymousMergeDialog* dialog = openDialog();
        QVERIFY(dialog);
        const QStringList listed = dialog->selectedIds();
        QPushButton* start = button(dialog, u"startButton"_s);
        QVERIFY(start->isEnabled());
        // Unchecking and checking again moves the id to the end.
        check(dialog, listed.first())->click();
        check(dialog, listed.first())->click();
        QCOMPARE(dialog->selectedIds(), (QStringList{listed[1], listed[2], listed[0]}));
        // Select all restores list order rather than click order.
        button(dialog, u"selectAllButton"_s)->click();
        QCOMPARE(dialog->selectedIds(), listed);
        button(dialog, u"clearButton"_s)->click();
        // With nothing selected, Start is disabled.
        QVERIFY(!start->isEnabled());
        check(dialog, listed[1])->click();
        QVERIFY(start->isEnabled());
        // Picks the overwrite strategy, which the expected choice below carries.
        dialog->findChild<QRadioButton*>(u"overwriteCloudRadio"_s)->click();
        // A tap beside the dialog does nothing.
        QTest::mouseClick(m_shown->navigator(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(test::drainEventLoop());
        QVERIFY(dialog->isVisible());
        start->click();
        QVERIFY(QTest::qWaitFor([&] { return m_outcome.done; }, 5000));
        // The outer optional holds a value and so does the inner one: a real choice, not a skip.
        QVERIFY(m_outcome.value && *m_outcome.value);
        // Only listed[1] was checked at the end; the target is 11 because it is the only profile.
        QCOMPARE(**m_outcome.value,
                 (AnonymousMergeChoice{{listed[1]}, std::optional<qint64>(11), MergeStrategy::overwriteCloud}));
    }

    void emptyAndProfileless_data()
    {
        QTest::addColumn<bool>("videos");
        QTest::addColumn<bool>("profiles");
        QTest::newRow("no signed-out videos") << false << true;
        // Without a profile the dialog stays loading and Start stays disabled.
        QTest::newRow("no profile: the spinner stays") << true << false;
    }
    void emptyAndProfileless()
    {
        QFETCH(bool, videos);
        QFETCH(bool, profiles);
        if (videos)
            seed();
        if (profiles)
            m_model->addProfile(11, u"Main"_s);
        m_env->signIn("tok");
        AnonymousMergeDialog* dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(!button(dialog, u"startButton"_s)->isEnabled());
        // isLoading() is true exactly when no profile was added.
        QCOMPARE(dialog->isLoading(), !profiles);
        const QLabel* empty = dialog->findChild<QLabel*>(u"emptyLabel"_s);
        // The empty label must be present and visible only when nothing was seeded.
        QCOMPARE(empty != nullptr && empty->isVisible(), !videos);
        if (empty)
            QCOMPARE(empty->text(), u"匿名空间暂无条目"_s);
        QCOMPARE(dialog->findChild<QWidget*>(u"mergeSpinner"_s)->isVisible(), !profiles);
        // The spinner keeps the fixed height the dialog declares, whether it is shown or not.
        QCOMPARE(dialog->findChild<QWidget*>(u"mergeSpinner"_s)->height(), AnonymousMergeDialog::kSpinnerHeight);
        button(dialog, u"skipButton"_s)->click();
        QVERIFY(QTest::qWaitFor([&] { return m_outcome.done; }, 5000));
        // Skip ends the task with an empty choice rather than no value.
        QVERIFY(m_outcome.value && !*m_outcome.value);
    }

    // The account page's offer: merged videos are counted. A failure (a
    // refused list, favorites that did not all arrive, a subtitle upload cut
    // by a dropped connection) keeps every signed-out row, says so and offers
    // "重试", which asks again and finishes the merge: every video, subtitle,
    // audio track and favorite on the server once.
    void pageOffer_data()
    {
        QTest::addColumn<QString>("kind");    // the model's first request of this kind answers 500
        QTest::addColumn<QString>("cutPath"); // every POST here loses its connection until "重试"
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("anonLeft");
        // Full success: three videos and three favorites uploaded, and no signed-out rows left.
        QTest::newRow("merged") << QString() << QString() << u"已上传 3 个视频和 3 条收藏到云端"_s << 0;
        QTest::newRow("favorites failed") << StudyServerModel::kFavoritesPost << QString()
                                          << u"已上传 3 个视频到云端（收藏同步失败，已保留本地匿名记录）"_s << 3;
        QTest::newRow("list refused") << StudyServerModel::kList << QString() << u"上传合并失败，已保留本地匿名记录"_s
                                      << 3;
        // The first video created is "srv-1"; its subtitle's connection is
        // cut after the server read it, and the request is not sent again.
        QTest::newRow("subtitle upload cut") << QString() << u"/api/study/videos/srv-1/add_subtitle/"_s
                                             << u"已上传 2 个视频到云端（1 个未完成，已保留本地匿名记录）"_s << 1;
    }
    void pageOffer()
    {
        QFETCH(QString, kind);
        QFETCH(QString, cutPath);
        seed();
        m_model->addProfile(11, u"Main"_s, true);
        // Only the first request of the given kind fails, so the retry can succeed.
        m_model->failure = {.kind = kind, .atCall = 1};
        if (!cutPath.isEmpty())
            m_env->server->on(u"POST"_s, cutPath, test::Response::dropped());
        m_env->signIn("tok");
        showPage();
        SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(m_page);
        snacks->setTimeScale(0);
        const auto offer = anonymousMergePromptFrom(*m_env->providers);
        test::Outcome<bool> ran;
        // Wraps the offer in a task returning true, so collect marks ran as done when the prompt
        // finishes, whatever the prompt itself returns.
        auto running = [&]() -> QCoro::Task<bool> {
            auto prompting = offer(m_page);
            co_await std::move(prompting);
            co_return true;
        };
        test::collect(running(), &ran);
        // Waits for a loaded dialog, then presses Start; it is used again after "重试" opens a new
        // dialog.
        const auto startMerge = [&] {
            AnonymousMergeDialog* dialog = nullptr;
            QVERIFY(QTest::qWaitFor([&] { return (dialog = shownDialog()) != nullptr && !dialog->isLoading(); }, 5000));
            button(dialog, u"startButton"_s)->click();
        };
        startMerge();
        QVERIFY(QTest::qWaitFor([&] { return ran.done; }, 10000));
        QFETCH(QString, message);
        QVERIFY2(QTest::qWaitFor([&] { return snacks->currentText() == message; }, 5000),
                 qPrintable(snacks->currentText()));
        const auto anonLeft = [&] {
            return int(test::awaitTask(m_env->repository().getAllVideos(DataSpace::anon)).size());
        };
        QTEST(anonLeft(), "anonLeft");
        // In every row, success or failure, the local data for profile 11 must show no losses.
        QVERIFY(test::mergeLosses(m_env->repository(), m_env->providers->read(databaseServiceProvider), m_media, 11)
                    .isEmpty());
        // Only full success is checked against the server here; the failure rows are checked after
        // the retry.
        if (kind.isEmpty() && cutPath.isEmpty()) {
            // The page offers no more: nothing signed-out is left.
            QVERIFY(test::mergeServerProblems(*m_model, m_media, 11).isEmpty());
            return;
        }
        // A failure message stays until dismissed and carries the retry action.
        QCOMPARE(snacks->currentDuration(), SnackBarOverlay::untilDismissed);
        QCOMPARE(snacks->actionButton()->text(), u"重试"_s);
        QVERIFY(snacks->isShowing());
        // The message with its action, legible and whole in both themes.
        for (const bool dark : {false, true}) {
            test::applyAppTheme(dark);
            QVERIFY(test::waitForAnimations());
            const test::VisualAuditReport report = test::auditWindow(m_shown->navigator());
            report.saveIfFailed(u"merge_message_"_s);
            QVERIFY2(report.passed(), qPrintable(report.describe()));
        }
        test::applyAppTheme(false);

        // Exactly one POST reached the cut path, so the failed upload was not sent again.
        if (!cutPath.isEmpty())
            QCOMPARE(m_env->server->requests(u"POST"_s, cutPath).size(), 1);
        // "重试" asks again; the merge then finishes what the first left.
        if (!cutPath.isEmpty())
            m_env->server->removeRoute(u"POST"_s, cutPath);
        // "重试" opens the offer again, so Start must be pressed once more.
        snacks->actionButton()->click();
        startMerge();
        // The counts depend on what the first attempt already uploaded, so the pattern accepts 1
        // to 3 videos and 0 to 3 favorites instead of fixed numbers.
        const QRegularExpression merged(u"^已上传 [1-3] 个视频和 [0-3] 条收藏到云端$"_s);
        QVERIFY2(QTest::qWaitFor([&] { return merged.match(snacks->currentText()).hasMatch(); }, 10000),
                 qPrintable(snacks->currentText()));
        QCOMPARE(anonLeft(), 0);
        QVERIFY(test::mergeLosses(m_env->repository(), m_env->providers->read(databaseServiceProvider), m_media, 11)
                    .isEmpty());
        // After the retry, the server must hold every video, subtitle, audio track and favorite
        // exactly once.
        const QStringList server = test::mergeServerProblems(*m_model, m_media, 11);
        QVERIFY2(server.isEmpty(), qPrintable(server.join(u"; "_s)));
    }

    // A failure's message stays until dismissed; a later merge, offered
    // again (the page shown once more, or its session changed) rather than
    // through its "重试", takes it away: its success shows, the failure
    // neither stands over it nor comes back after it.
    void aLaterMergeReplacesTheFailure()
    {
        seed();
        m_model->addProfile(11, u"Main"_s, true);
        // Only the first list request is refused, so the first merge fails and the second one
        // succeeds.
        m_model->failure = {.kind = StudyServerModel::kList, .atCall = 1};
        m_env->signIn("tok");
        showPage();
        SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(m_page);
        snacks->setTimeScale(0);
        QStringList shown;
        // Records each message as it is shown, in order.
        connect(snacks, &SnackBarOverlay::snackBarShown, this, [&](const QString& text) { shown << text; });
        const auto offer = anonymousMergePromptFrom(*m_env->providers);
        // Each call runs the whole offer anew, not through "重试".
        const auto mergeOnce = [&] {
            test::Outcome<bool> ran;
            auto running = [&]() -> QCoro::Task<bool> {
                auto prompting = offer(m_page);
                co_await std::move(prompting);
                co_return true;
            };
            test::collect(running(), &ran);
            AnonymousMergeDialog* dialog = nullptr;
            QVERIFY(QTest::qWaitFor([&] { return (dialog = shownDialog()) != nullptr && !dialog->isLoading(); }, 5000));
            button(dialog, u"startButton"_s)->click();
            QVERIFY(QTest::qWaitFor([&] { return ran.done; }, 10000));
        };
        const QString failed = u"上传合并失败，已保留本地匿名记录"_s;
        mergeOnce();
        QTRY_COMPARE(shown, QStringList{failed});
        QVERIFY(snacks->isShowing());
        QCOMPARE(snacks->currentText(), failed);

        mergeOnce();
        // The second merge adds exactly one message, the success.
        QTRY_COMPARE(shown.size(), 2);
        QVERIFY2(shown.last().startsWith(u"已上传 3 个视频和"_s), qPrintable(shown.join(u" | "_s)));
        // Once events settle, the failure is neither current nor queued, and no third message has
        // appeared.
        QVERIFY(test::drainEventLoop());
        QVERIFY(snacks->currentText() != failed);
        QCOMPARE(snacks->queuedCount(), 0);
        QCOMPARE(shown.size(), 2);
    }

    // Adds one row per theme under the "dark" column.
    void looks_data() { test::addThemeRows(); }
    void looks()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        seed();
        m_model->addProfile(11, u"Main"_s);
        // With a second profile set as the default, the profile list is shown with two rows.
        m_model->addProfile(12, u"Second profile"_s, true);
        m_env->signIn("tok");
        AnonymousMergeDialog* dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(test::waitForAnimations());
        // The dialog is a window of its own over the (empty) stand-in page.
        const test::VisualAuditReport report = test::auditWindow(dialog);
        // When the variable is set, the audit images are saved to that folder under the row's data
        // tag.
        if (qEnvironmentVariableIsSet("PARLOWEN_AUDIT_IMAGES"))
            report.save(qEnvironmentVariable("PARLOWEN_AUDIT_IMAGES"), QString::fromUtf8(QTest::currentDataTag()));
        QVERIFY2(report.passed(), qPrintable(report.describe()));

        // The target profile's list, open: every row at 4.5:1.
        auto* combo = dialog->findChild<QComboBox*>(u"profileCombo"_s);
        QVERIFY(combo);
        // Every row of the open profile list must reach a contrast of at least 4.5:1.
        const test::VisualAuditReport list = test::auditComboPopup(combo, {.minimumContrast = 4.5});
        list.saveIfFailed(u"merge_profile_list_"_s);
        QVERIFY2(list.passed(), qPrintable(list.describe()));
    }
};

// Creates the QApplication and runs every private slot above as a test.
QTEST_MAIN(TstAnonymousMergeDialog)
#include "tst_anonymous_merge_dialog.moc"
#include "infra/db/database_providers.h"
