// Texts a person sees that the application does not write itself: Qt's own
// dialogs, buttons and menus (its translation catalogue, as the start-up
// installs it), the titles of the file pickers, and the empty library's
// invitation. Offscreen widgets in the application's look.
#include "app/qt_translations.h"
#include "features/library/presentation/empty_library_widget.h"
#include "features/library/presentation/library_dialogs.h"
#include "platform/widgets/qt_file_dialogs.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/visual_audit.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

bool hasChinese(const QString& text)
{
    static const QRegularExpression han(u"\\p{Han}"_s);
    return text.contains(han);
}

// A picker that answers nothing and keeps what it was asked.
class RecordingDialogs final : public FileDialogs {
public:
    QStringList pickFiles(const FilePickRequest& request) override
    {
        titles << request.title;
        return {};
    }
    QString saveFile(const FileSaveRequest& request) override
    {
        titles << request.title;
        return {};
    }
    QStringList titles;
};

// Runs `open` (which shows a modal file dialog and returns when it closes)
// and gives the title the dialog showed; the dialog is cancelled as soon as
// it is up.
QString shownDialogTitle(const std::function<void()>& open)
{
    QString title;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            dialog && dialog->isVisible()) {
            title = dialog->windowTitle();
            dialog->reject();
        }
    });
    poll.start();
    open();
    return title;
}

} // namespace

class TstChineseTexts : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;

    static bool catalogueInstalled()
    {
        return QFile::exists(QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath(u"qtbase_zh_CN.qm"_s));
    }

private slots:
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        QVERIFY(m_home->isValid());
        test::applyAppTheme(false);
    }
    void cleanup() { m_home.reset(); }

    // Runs first, before any catalogue is installed: without one the call
    // says so in the log, and Qt keeps its English texts.
    void missingCatalogueIsQuiet()
    {
        const QTemporaryDir empty;
        test::LogCapture log;
        QVERIFY(!installQtTranslations(qApp, QLocale(QLocale::Chinese, QLocale::China), empty.path()));
        QVERIFY2(!log.matching(u"Qt translations"_s).isEmpty(), qPrintable(log.lines().join(u'\n')));
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), u"Cancel"_s);
    }

    void qtTextsAreChinese_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("english");
        QTest::newRow("button box: cancel") << u"cancel"_s << u"Cancel"_s;
        QTest::newRow("button box: ok") << u"ok"_s << u"OK"_s;
        QTest::newRow("line edit menu: undo") << u"undo"_s << u"&Undo"_s;
        QTest::newRow("line edit menu: select all") << u"selectAll"_s << u"Select All"_s;
        QTest::newRow("file dialog: look in") << u"lookIn"_s << u"Look in:"_s;
        QTest::newRow("file dialog: file type") << u"fileType"_s << u"Files of type:"_s;
    }
    void qtTextsAreChinese()
    {
        QFETCH(QString, where);
        QFETCH(QString, english);
        if (!catalogueInstalled())
            QSKIP("Qt's Chinese catalogue (qt6-translations-l10n) is not installed");
        QVERIFY(installQtTranslations(qApp));
        // A second start-up in the process installs nothing more.
        QVERIFY(installQtTranslations(qApp));

        QString shown;
        if (where == u"cancel" || where == u"ok") {
            QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
            shown = box.button(where == u"ok" ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->text();
        } else if (where == u"undo" || where == u"selectAll") {
            QLineEdit edit;
            std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
            const QList<QAction*> actions = menu->actions();
            QVERIFY(!actions.isEmpty());
            // Undo comes first, Select All last.
            shown = (where == u"undo" ? actions.first() : actions.last())->text();
        } else {
            QFileDialog dialog;
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            const auto* label = dialog.findChild<QLabel*>(where == u"lookIn" ? u"lookInLabel"_s : u"fileTypeLabel"_s);
            QVERIFY(label);
            shown = label->text();
        }
        QVERIFY2(hasChinese(shown), qPrintable(shown));
        QVERIFY2(!shown.contains(QString(english).remove(u'&')), qPrintable(shown));
    }

    // Every file picker has a Chinese title: those the screens ask for, and
    // the system dialog's own when a request comes without one.
    void pickerTitles_data()
    {
        QTest::addColumn<QString>("picker");
        QTest::addColumn<QString>("expected"); // "" when any Chinese title will do
        QTest::newRow("relink a video") << u"relink"_s << kRelinkPickTitle;
        QTest::newRow("system pick, one file, no title") << u"pickOne"_s << QtFileDialogs::kDefaultPickTitle;
        QTest::newRow("system pick, several files, no title") << u"pickMany"_s << QtFileDialogs::kDefaultPickTitle;
        QTest::newRow("system save, no title") << u"save"_s << QtFileDialogs::kDefaultSaveTitle;
        QTest::newRow("system pick, own title") << u"titled"_s << u"选择视频/音频"_s;
    }
    void pickerTitles()
    {
        QFETCH(QString, picker);
        QFETCH(QString, expected);
        QWidget window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QtFileDialogs system(&window);

        QString title;
        if (picker == u"relink") {
            RecordingDialogs recorder;
            pickRelinkFile(&recorder, &window);
            QCOMPARE(recorder.titles.size(), 1);
            title = recorder.titles.first();
        } else if (picker == u"save") {
            title = shownDialogTitle([&] { system.saveFile(FileSaveRequest{{}, u"a.srt"_s, {u"srt"_s}, {}}); });
        } else {
            const FilePickRequest request{
                picker == u"titled" ? expected : QString(), {u"srt"_s}, picker == u"pickMany", {}};
            title = shownDialogTitle([&] { system.pickFiles(request); });
        }
        QVERIFY2(hasChinese(title), qPrintable(title));
        QCOMPARE(title, expected);
    }

    // One closing mark, not two in a row.
    void emptyLibraryInvitation()
    {
        EmptyLibraryWidget empty([] {}, [] {}, false);
        empty.resize(600, 600);
        empty.show();
        QVERIFY(QTest::qWaitForWindowExposed(&empty));
        static const QRegularExpression doubled(u"[！。？，；：]{2}"_s);
        QStringList texts;
        for (const QLabel* label : empty.findChildren<QLabel*>()) {
            if (!label->text().isEmpty())
                texts << label->text();
        }
        QVERIFY(texts.contains(u"让我们导入一些视频开始学习吧！"_s));
        for (const QString& text : texts)
            QVERIFY2(!text.contains(doubled), qPrintable(text));
    }
};

QTEST_MAIN(TstChineseTexts)
#include "tst_chinese_texts.moc"
