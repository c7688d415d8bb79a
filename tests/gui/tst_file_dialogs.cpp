// The system file pickers as the screens open them: the type filter says
// in words what it lets through, and the file list shows whole names in
// columns that fit the dialog as it opens. Offscreen, in the application's
// look, over a folder of real files in a fresh home.
#include "core/preferences/preferences_store.h"
#include "core/storage/app_path_service.h"
#include "features/library/presentation/library_dialogs.h"
#include "platform/widgets/qt_file_dialogs.h"
#include "support/temp_home.h"
#include "support/visual_audit.h"
#include "support/theme_rows.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

const QString kLongName = u"Lesson 12 - Ordering food at a restaurant, with the waiter.mp4"_s;

// What a shown file dialog offered, read before it is cancelled.
struct ShownDialog {
    bool shown = false;
    QStringList filters;
    QString shownFilter;
    QSize size;
    bool detailView = false;
    QList<int> sections;   // the widths of the visible columns, in order
    int viewportWidth = 0; // of the file list
    int nameWidthNeeded = 0;
    // Every visible column after the name: its width and what its title and
    // its widest cell need.
    struct Column {
        QString title;
        int width = 0;
        int needed = 0;
    };
    QList<Column> otherColumns;
};

// Runs `open` (which shows a modal file dialog and returns when it closes)
// and hands the shown dialog to `answer` until it says it closed it.
void answerShownDialog(const std::function<void()>& open, const std::function<bool(QFileDialog*)>& answer)
{
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        if (answer(dialog))
            poll.stop();
    });
    poll.start();
    open();
}

// Runs `open` and reads the dialog once its folder is listed; then cancels it.
ShownDialog readShownDialog(const std::function<void()>& open)
{
    ShownDialog seen;
    answerShownDialog(open, [&](QFileDialog* dialog) {
        auto* tree = dialog->findChild<QTreeView*>(u"treeView"_s);
        // Wait for the folder's files: the list is filled in the background.
        if (!tree || !tree->model() || tree->model()->rowCount(tree->rootIndex()) < 1)
            return false;
        if (!test::waitUntilSettled(dialog, std::chrono::seconds(5)))
            return false;
        seen.shown = true;
        seen.filters = dialog->nameFilters();
        if (auto* combo = dialog->findChild<QComboBox*>(u"fileTypeCombo"_s))
            seen.shownFilter = combo->currentText();
        seen.size = dialog->size();
        seen.detailView = tree->isVisible();
        const QHeaderView* header = tree->header();
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i))
                continue;
            seen.sections << header->sectionSize(i);
            if (i > 0) {
                const QString title = tree->model()->headerData(i, Qt::Horizontal).toString();
                // The widest cell, as the list's delegate lays it out.
                int needed = header->sectionSizeHint(i);
                for (int row = 0; row < tree->model()->rowCount(tree->rootIndex()); ++row)
                    needed = std::max(needed,
                                      tree->sizeHintForIndex(tree->model()->index(row, i, tree->rootIndex())).width());
                seen.otherColumns << ShownDialog::Column{title, header->sectionSize(i), needed};
            }
        }
        seen.viewportWidth = tree->viewport()->width();
        seen.nameWidthNeeded = tree->fontMetrics().horizontalAdvance(kLongName) + tree->iconSize().width()
            + 2 * tree->indentation();
        dialog->reject();
        return true;
    });
    return seen;
}

} // namespace

class TstFileDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<QWidget> m_window;
    QString m_folder;
    QStringList m_homes;

private slots:
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        QVERIFY(m_home->isValid());
        m_homes << m_home->root();
        PreferencesStore::resetInstance();
        AppPathService::resetForTests();
        test::applyAppTheme(false);
        m_folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
        QVERIFY(QDir().mkpath(m_folder));
        // Sizes a real folder has, dated today (the longest date form).
        const QList<std::pair<QString, qint64>> files{{kLongName, 119 * 1024 + 300},
                                                      {u"a.mp4"_s, 4},
                                                      {u"song.mp3"_s, 3 * 1024 * 1024 + 17},
                                                      {u"notes.srt"_s, 987},
                                                      {u"clip.mkv"_s, 12 * 1024 * 1024}};
        for (const auto& [name, size] : files) {
            QFile file(QDir(m_folder).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size));
        }
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        m_window.reset();
        PreferencesStore::resetInstance();
        AppPathService::resetForTests();
        m_home.reset();
    }

    // The dialogs keep their state in the user settings: each case's state
    // went into its own home, which is gone with it.
    void cleanupTestCase()
    {
        for (const QString& root : std::as_const(m_homes))
            QVERIFY2(!QFileInfo::exists(root), qPrintable(root));
    }

    // A picker opens in the folder of the file chosen last, also after a
    // restart: the folder is kept in the preferences file.
    void opensWhereTheLastFileWasChosen()
    {
        const QString lessons = m_home->root() + u"/Media/Lessons"_s;
        QVERIFY(QDir().mkpath(lessons));
        QFile clip(lessons + u"/lesson.mp4"_s);
        QVERIFY(clip.open(QIODevice::WriteOnly));
        clip.close();

        QStringList picked;
        {
            QtFileDialogs system(m_window.get());
            answerShownDialog(
                [&] {
                    picked = system.pickFiles(FilePickRequest{u"选择视频/音频"_s, {u"mp4"_s}, true, {}});
                },
                [&](QFileDialog* dialog) {
                    dialog->selectFile(clip.fileName());
                    static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
                    return true;
                });
        }
        QCOMPARE(picked, QStringList{clip.fileName()});

        // The next start: the store reads its file afresh.
        const QString file = PreferencesStore::instance().filePath();
        PreferencesStore::resetInstance();
        QCOMPARE(PreferencesStore(file).getString(QtFileDialogs::kLastFolderKey), std::optional<QString>(lessons));
        QtFileDialogs again(m_window.get());
        QStringList chosen;
        const auto pick = [&] { chosen = again.pickFiles(FilePickRequest{u"选择视频/音频"_s, {u"mp4"_s}, true, {}}); };
        QString openedIn;
        const auto cancel = [&](QFileDialog* dialog) {
            openedIn = dialog->directory().absolutePath();
            dialog->reject();
            return true;
        };
        answerShownDialog(pick, cancel);
        QVERIFY(chosen.isEmpty());
        QCOMPARE(openedIn, lessons);

        // A folder that is gone: the Videos folder again.
        QVERIFY(QDir(lessons).removeRecursively());
        openedIn.clear();
        answerShownDialog(pick, cancel);
        QVERIFY(chosen.isEmpty());
        QCOMPARE(openedIn, QDir(m_folder).absolutePath());
    }

    // The relinking picker says in words what it lets through.
    void theRelinkPickerNamesItsType()
    {
        const ShownDialog seen = readShownDialog([&] { pickRelinkFile(nullptr, m_window.get()); });
        QVERIFY(seen.shown);
        QVERIFY2(seen.shownFilter.startsWith(u"视频和音频文件 (*.mp4 "_s), qPrintable(seen.shownFilter));
        QVERIFY2(seen.shownFilter.contains(u"*.mp3"_s), qPrintable(seen.shownFilter));
    }

    // Every picker's type filter is named, its patterns after the name.
    void theTypeFilterHasAName_data()
    {
        QTest::addColumn<QString>("kind"); // "pick" or "save"
        QTest::addColumn<QString>("typeName");
        QTest::addColumn<QStringList>("extensions");
        QTest::addColumn<QString>("expected"); // the start of the shown filter
        QTest::newRow("media, named") << u"pick"_s << u"视频和音频文件"_s << QStringList{u"mp4"_s, u"mp3"_s}
                                      << u"视频和音频文件 (*.mp4 "_s;
        QTest::newRow("no name given") << u"pick"_s << QString() << QStringList{u"srt"_s}
                                       << QtFileDialogs::kDefaultTypeName + u" (*.srt "_s;
        QTest::newRow("save, named") << u"save"_s << u"MKV 视频文件"_s << QStringList{u"mkv"_s}
                                     << u"MKV 视频文件 (*.mkv "_s;
    }
    void theTypeFilterHasAName()
    {
        QFETCH(QString, kind);
        QFETCH(QString, typeName);
        QFETCH(QStringList, extensions);
        QFETCH(QString, expected);
        QtFileDialogs system(m_window.get());
        const ShownDialog seen = readShownDialog([&] {
            if (kind == u"save")
                system.saveFile(FileSaveRequest{u"导出MKV文件"_s, u"a.mkv"_s, extensions, typeName});
            else
                system.pickFiles(FilePickRequest{u"选择视频/音频"_s, extensions, true, typeName});
        });
        QVERIFY(seen.shown);
        QCOMPARE(seen.filters.size(), 1);
        QVERIFY2(seen.shownFilter.startsWith(expected), qPrintable(seen.shownFilter));
        for (const QString& extension : extensions)
            QVERIFY2(seen.shownFilter.contains(u"*."_s + extension), qPrintable(seen.shownFilter));
    }

    // As the dialog opens, in either theme, the file list shows every column
    // inside the list, size, type and date whole, and the name column has
    // room for a long file name.
    void theColumnsFitTheDialog_data() { test::addThemeRows(); }
    void theColumnsFitTheDialog()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        QtFileDialogs system(m_window.get());
        const ShownDialog seen = readShownDialog([&] {
            system.pickFiles(FilePickRequest{u"选择视频/音频"_s, {u"mp4"_s, u"mp3"_s, u"mkv"_s}, true, {}});
        });
        QVERIFY(seen.shown);
        QVERIFY(seen.detailView);
        QVERIFY(seen.sections.size() >= 2);
        int total = 0;
        for (int width : seen.sections)
            total += width;
        QVERIFY2(total <= seen.viewportWidth,
                 qPrintable(u"columns %1 px in a %2 px list"_s.arg(total).arg(seen.viewportWidth)));
        QVERIFY2(
            seen.sections.first() >= seen.nameWidthNeeded,
            qPrintable(
                u"name column %1 px, a long name needs %2"_s.arg(seen.sections.first()).arg(seen.nameWidthNeeded)));
        // Size, type and date are shown whole, not elided.
        QVERIFY(!seen.otherColumns.isEmpty());
        for (const ShownDialog::Column& column : seen.otherColumns)
            QVERIFY2(
                column.width >= column.needed,
                qPrintable(
                    u"column %1 is %2 px, its text needs %3"_s.arg(column.title).arg(column.width).arg(column.needed)));
        const QRect screen = m_window->screen()->availableGeometry();
        QVERIFY(seen.size.width() <= screen.width() && seen.size.height() <= screen.height());
    }
};

QTEST_MAIN(TstFileDialogs)
#include "tst_file_dialogs.moc"
