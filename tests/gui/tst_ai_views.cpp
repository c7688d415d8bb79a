/*
 * Drives the word lookup popup and the translation and grammar dialogs against the AI services of
 * an AiServicesRig, whose fake HTTP server answers on loopback, and checks what a user sees:
 * answers typed in and then served from the cache, failure codes and traces, placement and size
 * against the window and the screen, contrast in both themes, and how links and images in rendered
 * markdown are handled. init starts the rig and shows an 800x600 host window that every popup and
 * dialog is parented to. cleanup closes every other top-level widget, drains events, then drops
 * the window and stops the rig, so each test row starts with empty launch and snack records.
 * wordDeps and sentenceDeps wire the rig's services to the recording launcher and the snack list,
 * and tapWord and pressSentence open a view with fixed sentence data. The local helpers find a
 * link's on-screen spot, find the font of a document's first character, and report why a popup
 * does not show its whole answer.
 */
#include "core/network/api_client.h"
#include "core/preferences/preferences_store.h"
#include "playback/tts_service.h"
#include "features/player/domain/ai_failure_text.h"
#include "features/player/presentation/sentence_ai_dialog.h"
#include "features/player/presentation/word_lookup_popup.h"
#include "features/study/application/sentence_ai_service.h"
#include "features/study/application/token_bucket_rate_limiter.h"
#include "features/study/application/word_lookup_service.h"
#include "features/study/data/open_ai_config_service.h"
#include "features/study/domain/ai_failures.h"
#include "platform/text_to_speech.h"
#include "platform/url_launcher.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/markdown_document.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/selectable_text_view.h"
#include "shared/widgets/typewriter_markdown_text.h"
#include "shared/widgets/typewriter_text.h"
#include "support/event_loop.h"
#include "support/ai_services_rig.h"
#include "support/closed_port.h"
#include "support/painted_contrast.h"
#include "support/recording_speech.h"
#include "support/visual_audit.h"
#include "support/theme_rows.h"

#include <QApplication>
#include <QFontInfo>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextList>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <stdexcept>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::RecordingSpeech;
using test::Response;

namespace {

// The chat proxy path on which every test registers its canned server answers.
const QString kProxyPath = test::kAiProxyPath;
// A word answer in the markdown sections the word service parses. kWordText below is the plain
// text the popup must show for it: the numbered examples become bullets, and the synonym and
// antonym sections get their own prefixes.
const QString kWordAnswer = u"to move fast on foot\n## Examples\n1. She runs daily\n2. Run!\n"
                            "## Synonyms\n- sprint\n## Antonyms\n- walk"_s;
const QString kWordText = u"to move fast on foot\n• She runs daily\n• Run!\n同义词: sprint\n反义词: walk"_s;
// An answer of several wrapped lines in every section.
const QString kLongWordAnswer =
    u"to move swiftly on foot so that both feet leave the ground during each stride, faster than walking\n"
    "## Examples\n1. She runs along the river every morning before work\n2. Run to the station or you will miss "
    "the last train home\n3. The children ran across the field\n"
    "## Synonyms\n- sprint\n- dash\n- race\n- jog\n- hurry\n## Antonyms\n- walk\n- stroll\n- crawl\n- stop"_s;

// Records each URL it is asked to open and reports success, so tests can check which links were
// followed without anything leaving the process.
class RecordingLauncher final : public UrlLauncher {
public:
    QList<QUrl> launched;
    bool launchExternal(const QUrl& url) override
    {
        launched << url;
        return true;
    }
};

// Counts what the document asked for and what it got.
class CountingDocument : public MarkdownDocument {
public:
    // Every resource name the document asked for, whether or not it loaded.
    QList<QUrl> asked;
    // The number of requests for which the base loader returned a valid QVariant. Zero means no
    // image or other resource was produced.
    int loaded = 0;

protected:
    QVariant loadResource(int type, const QUrl& name) override
    {
        // Calls the real loader first, so the count reflects exactly what MarkdownDocument itself
        // would return.
        const QVariant result = MarkdownDocument::loadResource(type, name);
        asked << name;
        if (result.isValid())
            ++loaded;
        return result;
    }
};

// Clicks the first link of a rendered answer (at the centre of its anchor).
void clickAnchor(SelectableTextView* view, const QString& href)
{
    // Walks every fragment of every block and clicks the first fragment whose anchor href equals
    // href exactly. A link split over several fragments is clicked in its first fragment.
    QTextDocument* doc = view->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().anchorHref() != href)
                continue;
            QTextCursor cursor(doc);
            // Aims at the fragment's middle character, so the click lands inside the anchor and
            // not at a boundary shared with neighbouring text. A fragment at position 10 with
            // length 6 puts the cursor at 13.
            cursor.setPosition(fragment.position() + fragment.length() / 2);
            const QRect r = view->cursorRect(cursor);
            const QPoint at(r.center().x(), r.center().y());
            // The click goes to the viewport, which is the widget of a scroll view that receives
            // mouse events.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
            return;
        }
    }
    // Reached only when no fragment carries the href. QFAIL records the failure and returns from
    // this helper only, so the calling test goes on.
    QFAIL("no such link");
}

// The font the first character of `document` is drawn in.
QFontInfo firstCharacterFont(const QTextDocument* document)
{
    // QTextCursor takes a non-const document. The cursor is only positioned and read here.
    QTextCursor cursor(const_cast<QTextDocument*>(document));
    // charFormat reports the format of the character before the cursor, so position 1 gives the
    // first character. On an empty document characterCount is 1, and the position falls back to 0.
    cursor.setPosition(std::min(1, document->characterCount() - 1));
    // resolve fills in every attribute the character format leaves unset from the document's
    // default font, so the result is the font actually used for drawing.
    return QFontInfo(cursor.charFormat().font().resolve(document->defaultFont()));
}

// Empty when the popup shows its whole answer: the rendered text as tall as
// its document, nothing of it cut by what holds it, inside the popup, the
// popup at least as tall as it asks to be and nothing left to scroll to;
// else what is wrong.
QString wholeAnswerProblem(WordLookupPopup* popup)
{
    // The checks run in order, and the first one that fails names the problem. Callers poll this
    // function with QTRY_COMPARE until it returns an empty string.
    if (!popup || !popup->isVisible())
        return u"no popup"_s;
    SelectableTextView* view = popup->answerView()->markdownView();
    // A view that is still typing has not reached its final height, so the geometry checks below
    // would compare against a moving target.
    if (!view || !popup->answerView()->isTypingComplete())
        return u"still typing"_s;
    // heightForWidth is the height the whole document needs at the view's current width. A view
    // shorter than that cuts off lines.
    if (view->height() < view->heightForWidth(view->width()))
        return u"text cut: %1 of %2 px"_s.arg(view->height()).arg(view->heightForWidth(view->width()));
    // visibleRegion shrinks when a parent clips the view or a sibling covers it, so any difference
    // from the full rect means part of the view is hidden.
    if (view->visibleRegion() != QRegion(view->rect()))
        return u"text covered or clipped: %1 px shown of %2"_s.arg(view->visibleRegion().boundingRect().height())
            .arg(view->height());
    // Maps the view's rect into popup coordinates to check that it lies wholly within the popup.
    const QRect inPopup(view->mapTo(popup, QPoint(0, 0)), view->size());
    if (!popup->rect().contains(inPopup))
        return u"text outside the popup"_s;
    // A popup shorter than its size hint has been squeezed below the height its layout asks for.
    if (popup->height() < popup->sizeHint().height())
        return u"popup %1 px high, asks for %2"_s.arg(popup->height()).arg(popup->sizeHint().height());
    // Any visible scroll bar with room to move means part of the answer can only be reached by
    // scrolling.
    for (const QScrollBar* bar : popup->findChildren<QScrollBar*>()) {
        if (bar->isVisible() && bar->maximum() > 0)
            return u"the answer scrolls"_s;
    }
    return {};
}

} // namespace

// The word popup and the sentence dialogs over the real AI services, a real
// HTTP server on loopback and the application's own look.
class TstAiViews : public QObject {
    Q_OBJECT

    test::AiServicesRig m_ai;
    // Rebuilt in each init and destroyed in cleanup, so it outlives every popup and dialog
    // parented to it during one row.
    std::unique_ptr<QWidget> m_window;
    // Owned by the test object and handed to each view by address. init clears its record.
    RecordingLauncher m_launcher;
    // Every snack bar text the views asked to show, in order.
    QStringList m_snacks;

    // Wires the popup to the rig's word and speech services, the recording launcher and a snack
    // recorder. The favourite star is left empty.
    WordLookupDependencies wordDeps()
    {
        return {.lookup = m_ai.words.get(),
                .tts = m_ai.tts.get(),
                .urlLauncher = &m_launcher,
                .showSnackBar = [this](const QString& text) { m_snacks << text; },
                .favoriteStar = {}};
    }

    SentenceAiDependencies sentenceDeps()
    {
        // Only the service, the launcher and the snack callback are set. Every other field keeps
        // its default, so a test can add callbacks such as onPlaySlowOnce to the returned value.
        SentenceAiDependencies deps;
        deps.service = m_ai.sentences.get();
        deps.urlLauncher = &m_launcher;
        deps.showSnackBar = [this](const QString& text) { m_snacks << text; };
        return deps;
    }

    // Opens the popup for word in a two-sentence context, with English as source, Chinese as
    // target and en-US speech. The pointer is at (700, 560), near the lower right of the 800x600
    // window, so staying inside means moving left and up.
    WordLookupPopup* tapWord(const QString& word = u"run"_s)
    {
        return openWordLookup(wordDeps(), {word, {u"Ready?"_s, u"Go!"_s}, u"English"_s, u"Chinese"_s, u"en-US"_s},
                              m_window.get(), QPoint(700, 560));
    }

    SentenceAiDialog* pressSentence(SentenceAiKind kind)
    {
        // Opens a translation or grammar dialog for one fixed sentence, parented to the host
        // window.
        return openSentenceAiDialog(kind, sentenceDeps(), {u"I ran."_s, {u"I ran."_s}, u"English"_s, u"Chinese"_s},
                                    m_window.get());
    }

private slots:
    void init()
    {
        // The rig is started here and stopped in cleanup, bracketing each test function and each
        // data row.
        QVERIFY(m_ai.start());
        // A fresh host window for each row. Popups place themselves relative to it, and the tests
        // read their geometry in its coordinates.
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Clears the records of the previous row, so the checks see only this row's launches and
        // snacks.
        m_launcher.launched.clear();
        m_snacks.clear();
    }

    void cleanup()
    {
        // Closes every top-level widget other than the host window, so a popup or dialog left open
        // by a test does not remain for the next row.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != m_window.get())
                w->close();
        // Runs pending deleteLater calls and queued events while the window and the rig still
        // exist.
        QVERIFY(test::drainEventLoop());
        m_window.reset();
        m_ai.stop();
    }

    void failureText_data()
    {
        QTest::addColumn<int>("kind"); // 0 none, 1 request failure, 2 request failure with trace, 3 other
        QTest::addColumn<QString>("text");
        QTest::newRow("no failure object") << 0 << u"前缀（AI_UNKNOWN）"_s;
        QTest::newRow("code") << 1 << u"前缀（AI_HTTP_500）"_s;
        QTest::newRow("code and trace") << 2 << u"前缀（AI_HTTP_500/t1）"_s;
        QTest::newRow("other") << 3 << u"前缀（AI_CLIENT_UNKNOWN）"_s;
    }

    void failureText()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        // httpStatus(500) yields the code AI_HTTP_500. With a trace, the message appends the trace
        // after a slash, as the rows expect.
        const AiRequestFailure plain = AiRequestFailure::httpStatus(500);
        const AiRequestFailure traced = AiRequestFailure::httpStatus(500, u"t1"_s);
        const std::runtime_error other("x");
        // Each branch is cast to the common std::exception base so the conditional has one type. A
        // null pointer stands for no failure object and yields AI_UNKNOWN.
        const std::exception* failure = kind == 0 ? nullptr
            : kind == 1                           ? static_cast<const std::exception*>(&plain)
            : kind == 2                           ? static_cast<const std::exception*>(&traced)
                                                  : static_cast<const std::exception*>(&other);
        // The prefix is kept, and the code follows it in full-width parentheses. An exception that
        // is not an AiRequestFailure maps to AI_CLIENT_UNKNOWN.
        QCOMPARE(formatAiFailureMessage(u"前缀"_s, failure), text);
    }

    void popupTypesTheAnswerThenShowsACachedOneAtOnce()
    {
        // Every chat completion on the proxy path returns the same word answer. The handler
        // ignores the request body.
        m_ai.server().onChatCompletion(kProxyPath, [](const auto&) { return kWordAnswer; });
        QPointer<WordLookupPopup> popup = tapWord();
        QVERIFY(popup);
        QTRY_VERIFY(popup->isVisible());
        // Spoken at once at the default rate, in the panel's language.
        QTRY_COMPARE(m_ai.speech->calls, (QStringList{u"language:en-US"_s, u"rate:0.45"_s, u"stop"_s, u"speak:run"_s}));
        // Kept inside the window: moved left and above the pointer.
        const QRect inWindow(m_window->mapFromGlobal(popup->geometry().topLeft()), popup->size());
        // On failure, the message gives the popup's x, y, width and height in window coordinates,
        // then the window's width and height.
        QVERIFY2(m_window->rect().contains(inWindow),
                 qPrintable(u"%1 %2 %3 %4 / %5 %6"_s.arg(inWindow.x())
                                .arg(inWindow.y())
                                .arg(inWindow.width())
                                .arg(inWindow.height())
                                .arg(m_window->width())
                                .arg(m_window->height())));
        // A freshly asked answer is shown through the typewriter.
        QVERIFY(popup->answerView()->typewriter());

        // answerText holds the parsed plain text, which must match kWordText exactly once the
        // server has answered.
        QTRY_COMPARE(popup->answerText().value(), std::optional(kWordText));
        QVERIFY(popup->typewriterEnabled().value());
        QVERIFY(popup->result());
        // result is the parsed lookup. Its synonyms come from the answer's one-item Synonyms list.
        QCOMPARE(popup->result()->synonyms, std::optional(QStringList{u"sprint"_s}));
        QTRY_VERIFY(popup->answerView()->isTypingComplete());
        QString shown = popup->answerView()->markdownDocument()->toPlainText();
        // The rendered document may break lines with Unicode line separators. Turning them into
        // newlines lets the plain text be compared with kWordText.
        shown.replace(QChar::LineSeparator, u'\n');
        QCOMPARE(shown.trimmed(), kWordText);

        // The speak buttons: normal and slow, in the panel's language.
        m_ai.speech->calls.clear();
        // Each click sets the language and the rate, stops current speech, then speaks. The normal
        // button uses rate 0.5 and the slow one 0.25, half of that, which matches the 1.0x and
        // 0.5x tooltips.
        popup->speakButton()->click();
        popup->slowSpeakButton()->click();
        QTRY_COMPARE(m_ai.speech->calls,
                     (QStringList{u"language:en-US"_s, u"rate:0.5"_s, u"stop"_s, u"speak:run"_s, u"language:en-US"_s,
                                  u"rate:0.25"_s, u"stop"_s, u"speak:run"_s}));
        QCOMPARE(popup->speakButton()->toolTip(), u"1.0x 发音"_s);
        QCOMPARE(popup->slowSpeakButton()->toolTip(), u"0.5x 发音"_s);

        // Escape closes it; the same word again comes from the cache, whole at once.
        QTest::keyClick(popup, Qt::Key_Escape);
        // The QPointer becomes null once the popup is deleted, so Escape both closes and destroys
        // it.
        QTRY_VERIFY(!popup);
        popup = tapWord();
        QTRY_VERIFY(popup && popup->result());
        // The second lookup of the same word comes from the cache. It is shown without the
        // typewriter, and the server has seen only one request in all.
        QVERIFY(popup->result()->fromCache);
        QVERIFY(!popup->typewriterEnabled().value());
        QTRY_VERIFY(popup->answerView()->isTypingComplete());
        QCOMPARE(m_ai.server().requestCount(), 1);
    }

    void failuresShowTheirCode_data()
    {
        QTest::addColumn<int>("kind"); // 0 word, 1 translation, 2 grammar
        QTest::addColumn<QByteArray>("trace");
        QTest::addColumn<QString>("text");
        QTest::newRow("word, traced") << 0 << QByteArray("t1") << u"未查询到释义（AI_HTTP_500/t1）"_s;
        QTest::newRow("word") << 0 << QByteArray() << u"未查询到释义（AI_HTTP_500）"_s;
        QTest::newRow("translation, traced") << 1 << QByteArray("t1") << u"翻译失败或无结果（AI_HTTP_500/t1）"_s;
        QTest::newRow("grammar") << 2 << QByteArray() << u"分析失败或无结果（AI_HTTP_500）"_s;
    }

    void failuresShowTheirCode()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, trace);
        QFETCH(QString, text);
        // A 500 with a plain text body. When the row has a trace, the x-parlowen-ai-trace header
        // carries it, and the message shows it after the code.
        Response failing = Response::text("oops", 500);
        if (!trace.isEmpty())
            failing = failing.withHeader("x-parlowen-ai-trace", trace);
        m_ai.server().on(u"POST"_s, kProxyPath, failing);
        if (kind == 0) {
            QPointer<WordLookupPopup> popup = tapWord();
            QTRY_COMPARE(popup->answerText().value(), std::optional(text));
            QVERIFY(popup->isVisible()); // a failure keeps the popup open
            QVERIFY(popup->typewriterEnabled().value());
        } else {
            QPointer<SentenceAiDialog> dialog = pressSentence(kind == 1 ? SentenceAiKind::Translation
                                                                        : SentenceAiKind::GrammarAnalysis);
            QTRY_COMPARE(dialog->answerText().value(), std::optional(text));
            QVERIFY(dialog->isVisible());
            // After a failure, offeredTranslation stays empty.
            QCOMPARE(dialog->offeredTranslation(), std::nullopt);
        }
        // An ordinary failure stays inside its view. Only the quota refusal tested below goes to
        // the snack bar.
        QVERIFY(m_snacks.isEmpty());
    }

    // Typed in or from the cache, the popup grows to its whole answer: every
    // section shows in full, the same height either way; a failure shows its
    // code and trace.
    void popupFitsItsWholeAnswer_data()
    {
        QTest::addColumn<bool>("failure");
        QTest::newRow("answer, then the cached one") << false;
        QTest::newRow("failure with code and trace") << true;
    }

    void popupFitsItsWholeAnswer()
    {
        QFETCH(bool, failure);
        // A long trace, so that the failure line with its code and trace has to wrap inside the
        // popup.
        const QByteArray trace = "req-7f3a9c2e-5b1d-4e8f-9a6b-2c4d8e1f0a3b-0042";
        if (failure)
            m_ai.server().on(u"POST"_s, kProxyPath,
                             Response::text("oops", 500).withHeader("x-parlowen-ai-trace", trace));
        else
            m_ai.server().onChatCompletion(kProxyPath, [](const auto&) { return kLongWordAnswer; });
        QPointer<WordLookupPopup> popup = tapWord();
        // The long answer types in slowly, so up to 20 s are allowed before the layout is judged.
        QTRY_VERIFY_WITH_TIMEOUT(popup && popup->answerView()->isTypingComplete(), 20000);
        // Polls until every check in wholeAnswerProblem passes, because the popup may still resize
        // after typing completes.
        QTRY_COMPARE_WITH_TIMEOUT(wholeAnswerProblem(popup), QString(), 10000);
        const QString shown = popup->answerView()->markdownDocument()->toPlainText();
        if (failure) {
            QVERIFY2(shown.contains(u"AI_HTTP_500/"_s + QString::fromLatin1(trace)), qPrintable(shown));
            return;
        }
        // One phrase from each section: the end of the definition, the third example, the last
        // synonym and the last antonym.
        for (const QString& part : {u"faster than walking"_s, u"children ran"_s, u"hurry"_s, u"crawl"_s})
            QVERIFY2(shown.contains(part), qPrintable(part));
        // frameGeometry includes the window frame, so the popup with its decoration must fit
        // inside the screen's available area.
        const QRect screen = m_window->screen()->availableGeometry();
        QVERIFY(screen.contains(popup->frameGeometry()));
        // Kept for comparison with the cached answer, which is shown without typing and must end
        // at the same height.
        const int typedHeight = popup->height();

        QTest::keyClick(popup, Qt::Key_Escape);
        QTRY_VERIFY(!popup);
        popup = tapWord();
        QTRY_VERIFY(popup && popup->result() && popup->result()->fromCache);
        QTRY_COMPARE_WITH_TIMEOUT(wholeAnswerProblem(popup), QString(), 10000);
        QCOMPARE(popup->height(), typedHeight);
    }

    // A long answer: the popup opens, while it still asks, on the side of
    // the tapped line with room for an answer (above a line low in the
    // window, else below) and stays there; once the answer is known it takes the whole
    // answer's size, and neither moves nor grows while the answer types in
    // or when it is complete; the typed text is as large as the rendered one.
    void popupIsPlacedAndSizedOnce_data()
    {
        QTest::addColumn<int>("lineTop"); // in the 600 px high window
        QTest::addColumn<QString>("side");
        QTest::newRow("low line: above") << 500 << u"above"_s;
        QTest::newRow("high line: below") << 60 << u"below"_s;
    }
    void popupIsPlacedAndSizedOnce()
    {
        QFETCH(int, lineTop);
        QFETCH(QString, side);
        m_ai.server().onChatCompletion(kProxyPath, [](const auto&) { return kLongWordAnswer; });
        // The tapped line spans the window's width and is 24 px tall, at the row's height. The
        // popup is judged to be above it, below it or over it.
        const QRect line(0, lineTop, 800, 24);
        // Styled as the application is: a style sheet styles the answer's
        // views again when they move into the popup's scroll area.
        const QString sheetBefore = qApp->styleSheet();
        // Applies the light theme's style sheet. The guard restores the previous sheet however the
        // test returns.
        test::applyAppTheme(false);
        const auto restyle = qScopeGuard([&] { qApp->setStyleSheet(sheetBefore); });
        // Holding answers keeps the popup in its asking state, so its first placement is observed
        // before any answer exists.
        m_ai.server().holdAnswers(); // the popup first shows while it asks
        // Passes the tapped line's rect so the popup can choose a side. The pointer sits at the
        // line's vertical middle.
        QPointer<WordLookupPopup> popup = openWordLookup(
            wordDeps(), {u"run"_s, {u"Ready?"_s}, u"English"_s, u"Chinese"_s, u"en-US"_s}, m_window.get(),
            QPoint(40, lineTop + 12), line);
        QVERIFY(popup);
        QSet<QString> sides;     // where it was, against the line
        QList<QRect> withAnswer; // each new geometry once the answer is known
        // The typed text's line height and font, sampled while the typewriter is still shown, to
        // be compared with the rendered answer at the end.
        qreal typedLine = 0;
        QFontInfo typedFont{QFont()};
        QTimer watch;
        // A 1 ms timer samples the popup as often as the event loop allows, so a brief move or
        // resize is caught.
        watch.setInterval(1);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (!popup || !popup->isVisible())
                return;
            // The popup's rect in window coordinates, so it can be compared with line.
            const QRect at(m_window->mapFromGlobal(popup->geometry().topLeft()), popup->size());
            // From the first moment it shows, still asking included.
            sides.insert(at.bottom() < line.top() ? u"above"_s : at.top() > line.bottom() ? u"below"_s : u"over"_s);
            if (!popup->answerText().value())
                return; // still asking
            // Only changes are recorded, so a popup that is placed once leaves exactly one entry.
            if (withAnswer.isEmpty() || withAnswer.last() != at)
                withAnswer.append(at);
            if (TypewriterText* typing = popup->answerView()->typewriter()) {
                // The typewriter draws through its own SelectableTextView. The first line of its
                // first block gives the typed text's line height.
                const QTextDocument* document = typing->findChild<SelectableTextView*>()->document();
                const QTextLayout* first = document->firstBlock().layout();
                if (first && first->lineCount() > 0) {
                    typedLine = first->lineAt(0).height();
                    typedFont = firstCharacterFont(document);
                }
            }
        });
        watch.start();
        // The popup must have shown, and been classified at least once while asking, before the
        // answer is let through.
        QTRY_VERIFY(!sides.isEmpty());
        m_ai.server().releaseAnswers();
        QTRY_VERIFY_WITH_TIMEOUT(popup && popup->answerView()->isTypingComplete(), 20000);
        // Processes any relayout queued by the end of typing, before the timer stops and the final
        // rect is taken.
        QVERIFY(test::drainEventLoop());
        watch.stop();
        QVERIFY(popup);
        const QRect last(m_window->mapFromGlobal(popup->geometry().topLeft()), popup->size());
        // The final rect is recorded too, in case the last change came after the timer's last
        // sample.
        if (withAnswer.isEmpty() || withAnswer.last() != last)
            withAnswer.append(last);
        // Exactly one side over the whole run, and it must be the row's side. A placement over the
        // line, or a switch of sides, fails.
        QCOMPARE(sides, QSet<QString>{side});
        // A single geometry from the moment the answer is known to the end means no move and no
        // growth while typing.
        QVERIFY2(withAnswer.size() == 1, qPrintable(u"placed %1 times"_s.arg(withAnswer.size())));
        QCOMPARE(wholeAnswerProblem(popup), QString());
        const QTextLayout* rendered = popup->answerView()->markdownView()->document()->firstBlock().layout();
        QVERIFY(typedLine > 0 && rendered->lineCount() > 0);
        // Compared after rounding, so sub-pixel differences between the two layouts do not count.
        QCOMPARE(qRound(typedLine), qRound(rendered->lineAt(0).height()));
        const QFontInfo renderedFont = firstCharacterFont(popup->answerView()->markdownView()->document());
        // Pixel size, point size and family are compared together. Equality in just one of them
        // would not prove the same font.
        QCOMPARE(typedFont.pixelSize(), renderedFont.pixelSize());
        QCOMPARE(typedFont.pointSizeF(), renderedFont.pointSizeF());
        QCOMPARE(typedFont.family(), renderedFont.family());
    }

    // In a low window the popup takes the room there is and the answer
    // scrolls: nothing of the popup leaves the window or the screen.
    void popupInALowWindowScrolls()
    {
        m_ai.server().onChatCompletion(kProxyPath, [](const auto&) { return kLongWordAnswer; });
        // 200 px leaves less room than the long answer needs, so the popup has to cap its height.
        m_window->resize(800, 200);
        // Waits for the resize to take effect before the popup reads the window's size.
        QTRY_COMPARE(m_window->height(), 200);
        QPointer<WordLookupPopup> popup = openWordLookup(
            wordDeps(), {u"run"_s, {u"Ready?"_s}, u"English"_s, u"Chinese"_s, u"en-US"_s}, m_window.get(), {40, 20});
        QVERIFY(popup);
        QTRY_VERIFY_WITH_TIMEOUT(popup && popup->answerView()->isTypingComplete(), 20000);
        QScrollBar* bar = popup->answerScrollArea()->verticalScrollBar();
        QTRY_VERIFY(bar->isVisible() && bar->maximum() > 0);
        // The window's rect in global coordinates, to match popup->geometry().
        const QRect window(m_window->mapToGlobal(QPoint(0, 0)), m_window->size());
        QVERIFY(window.contains(popup->geometry()));
        QVERIFY(m_window->screen()->availableGeometry().contains(popup->frameGeometry()));
        // Being shorter than its size hint proves the height was capped and the rest of the answer
        // is reached by scrolling.
        QVERIFY(popup->height() < popup->sizeHint().height());
        // Scrolled to its end, the last line shows.
        bar->setValue(bar->maximum());
        SelectableTextView* view = popup->answerView()->markdownView();
        QWidget* viewport = popup->answerScrollArea()->viewport();
        // The bottom of the answer view mapped into the viewport. After scrolling to the maximum,
        // it must lie at or above the viewport's bottom edge.
        const QPoint end = view->mapTo(viewport, QPoint(0, view->height()));
        QVERIFY2(end.y() <= viewport->height(), qPrintable(u"%1 > %2"_s.arg(end.y()).arg(viewport->height())));
    }

    // On a card of its own surface (dark: no shadow shows) or on the page,
    // the popup's edge stands out 3:1 from what lies behind it.
    void popupEdgeStandsOut_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("onCard");
        QTest::newRow("dark, on the sentence card") << true << true;
        QTest::newRow("dark, on the page") << true << false;
        QTest::newRow("light, on the sentence card") << false << true;
        QTest::newRow("light, on the page") << false << false;
    }

    void popupEdgeStandsOut()
    {
        QFETCH(bool, dark);
        QFETCH(bool, onCard);
        // The theme is applied before the popup opens, so the popup is built in it.
        test::applyAppTheme(dark);
        m_window->setAutoFillBackground(true);
        // Base stands for the sentence card's surface, and Window for the page behind the popup.
        m_window->setBackgroundRole(onCard ? QPalette::Base : QPalette::Window);
        m_ai.server().onChatCompletion(kProxyPath, [](const auto&) { return kWordAnswer; });
        QPointer<WordLookupPopup> popup = tapWord();
        QTRY_VERIFY_WITH_TIMEOUT(popup && popup->answerView()->isTypingComplete(), 20000);
        // Both grabs use widget coordinates. origin maps a popup pixel onto the window pixel
        // behind it.
        const QImage edge = popup->grab().toImage();
        const QImage behind = m_window->grab().toImage();
        const QPoint origin = m_window->mapFromGlobal(popup->geometry().topLeft());
        const int w = edge.width();
        const int h = edge.height();
        QString problems;
        // Samples the middle of each edge: left, right, top and bottom. For a 300x200 popup these
        // are (0,100), (299,100), (150,0) and (150,199).
        for (const QPoint at : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)}) {
            const QRgb line = edge.pixel(at);
            const QRgb under = behind.pixel(origin + at);
            const double ratio = test::contrastRatio(line, under);
            // Every sample below 3:1 is listed with its two colours and its ratio, so one failure
            // message shows all the weak edges.
            if (ratio < 3.0)
                problems += u"(%1,%2) %3 on %4: %5; "_s.arg(at.x())
                                .arg(at.y())
                                .arg(QColor(line).name(), QColor(under).name())
                                .arg(ratio, 0, 'f', 2);
        }
        // The light theme is reset before the check, so a failing row still leaves the light theme
        // for the next one.
        test::applyAppTheme(false);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // A long answer: once typed in, the whole dialog lies on its window's
    // screen (the content scrolls) and "关闭" can be reached.
    void longSentenceAnswerKeepsTheDialogOnScreen_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("translation") << 1;
        QTest::newRow("grammar") << 2;
    }

    void longSentenceAnswerKeepsTheDialogOnScreen()
    {
        QFETCH(int, kind);
        QString answer;
        // Forty short paragraphs separated by blank lines, far more than the dialog can show
        // without scrolling.
        for (int i = 1; i <= 40; ++i)
            answer += u"第%1段。\n\n"_s.arg(i);
        m_ai.server().onChatCompletion(kProxyPath, [answer](const auto&) { return answer; });
        QPointer<SentenceAiDialog> dialog = pressSentence(kind == 1 ? SentenceAiKind::Translation
                                                                    : SentenceAiKind::GrammarAnalysis);
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog && dialog->answerView()->isTypingComplete(), 30000);
        const QRect available = m_window->screen()->availableGeometry();
        const auto describe = [&] {
            const QRect f = dialog->frameGeometry();
            return u"dialog %1,%2 %3x%4 on %5,%6 %7x%8"_s.arg(f.x())
                .arg(f.y())
                .arg(f.width())
                .arg(f.height())
                .arg(available.x())
                .arg(available.y())
                .arg(available.width())
                .arg(available.height());
        };
        // describe gives the dialog's frame and the available area when the check times out.
        QTRY_VERIFY2(available.contains(dialog->frameGeometry()), qPrintable(describe()));
        QPushButton* close = dialog->closeButton();
        QVERIFY(close->isVisible());
        // The close button must be wholly uncovered, not merely visible.
        QVERIFY(close->visibleRegion() == QRegion(close->rect()));
        QVERIFY(available.contains(QRect(close->mapToGlobal(QPoint(0, 0)), close->size())));
        // The rest of the answer is a scroll away.
        auto* scroll = dialog->findChild<QScrollArea*>();
        // A scroll range above zero shows that the content was capped instead of the dialog
        // growing off the screen.
        QVERIFY(scroll && scroll->verticalScrollBar()->maximum() > 0);
        close->click();
        QTRY_VERIFY(!dialog);
    }

    // A long answer in a window of a laptop's height or a taller one: the
    // dialog grows with the answer while it types in and once it is
    // rendered, taking most of the screen's height before the answer
    // scrolls; the title, the play buttons and "关闭" stay in sight.
    void longSentenceAnswerUsesTheRoomThereIs_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("windowHeight");
        QTest::newRow("translation, 745 px window") << 1 << 745;
        QTest::newRow("grammar, 745 px window") << 2 << 745;
        QTest::newRow("grammar, 1000 px window") << 2 << 1000;
    }

    void longSentenceAnswerUsesTheRoomThereIs()
    {
        QFETCH(int, kind);
        QFETCH(int, windowHeight);
        m_window->resize(900, windowHeight);
        QTRY_COMPARE(m_window->height(), windowHeight);
        QString answer;
        for (int i = 1; i <= 50; ++i)
            answer += u"第%1段。\n\n"_s.arg(i);
        m_ai.server().onChatCompletion(kProxyPath, [answer](const auto&) { return answer; });
        QPointer<SentenceAiDialog> dialog = pressSentence(kind == 1 ? SentenceAiKind::Translation
                                                                    : SentenceAiKind::GrammarAnalysis);
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        const QRect available = m_window->screen()->availableGeometry();
        auto* scroll = dialog->findChild<QScrollArea*>();
        QVERIFY(scroll);
        // Most of what the screen leaves besides the title and the buttons.
        const auto wanted = [&] {
            const int fixed = dialog->titleArea()->height() + dialog->actionsArea()->height();
            // Sixty percent of the available height left after the title and action areas. An
            // available height of 1000 px with 120 px fixed gives int(0.6 * 880) = 528 px.
            return int(0.6 * (available.height() - fixed));
        };
        const auto inSight = [&](QWidget* w) {
            // Visible, wholly uncovered, and inside the screen's available area.
            return w->isVisible() && w->visibleRegion() == QRegion(w->rect())
                && available.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
        };
        const auto problem = [&]() -> QString {
            if (!dialog)
                return u"dialog gone"_s;
            const QRect f = dialog->frameGeometry();
            if (!available.contains(f))
                return u"dialog %1,%2 %3x%4 off the screen's %5x%6"_s.arg(f.x())
                    .arg(f.y())
                    .arg(f.width())
                    .arg(f.height())
                    .arg(available.width())
                    .arg(available.height());
            // The viewport must reach the wanted height both while typing and once done, so the
            // dialog uses the room it has before it scrolls.
            if (scroll->viewport()->height() < wanted())
                return u"answer viewport %1 px high, want %2"_s.arg(scroll->viewport()->height()).arg(wanted());
            // The title, the close button and all three play buttons must stay in sight. The first
            // that does not is reported by its object name.
            for (QWidget* w :
                 {static_cast<QWidget*>(dialog->titleLabel()), static_cast<QWidget*>(dialog->closeButton()),
                  static_cast<QWidget*>(dialog->playNormalButton()), static_cast<QWidget*>(dialog->playSlowButton()),
                  static_cast<QWidget*>(dialog->playFastButton())})
                if (!inSight(w))
                    return w->objectName() + u" out of sight"_s;
            return {};
        };

        // Held while typing, once more typed text is in than the room wanted.
        QTRY_VERIFY_WITH_TIMEOUT(
            dialog && dialog->answerView()->typewriter() && dialog->answerView()->typewriter()->view()->height() > 0
                && dialog->answerView()->typewriter()->view()->heightForWidth(dialog->answerView()->width())
                    > wanted() + 100,
            30000);
        // A one-hour tick freezes typing at this point. The checks then run on a half-typed answer
        // whose typed text already needs more than 100 px beyond the wanted room.
        dialog->answerView()->setTick(std::chrono::hours(1));
        QTRY_COMPARE_WITH_TIMEOUT(problem(), QString(), 10000);
        // Proves the checks above ran while typing was still frozen.
        QVERIFY(!dialog->answerView()->isTypingComplete());

        // A 12 ms tick lets typing finish within the timeout.
        dialog->answerView()->setTick(std::chrono::milliseconds(12));
        QTRY_VERIFY_WITH_TIMEOUT(dialog && dialog->answerView()->isTypingComplete(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(problem(), QString(), 10000);
        // The rest of the answer is a scroll away.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        dialog->closeButton()->click();
        QTRY_VERIFY(!dialog);
    }

    // While the answer is awaited, a ring as tall as a line of text turns
    // beside the ellipsis, clearly set off from the dialog in either theme;
    // it goes once the answer is there.
    void waitingForTheAnswerShowsClearly_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("kind");
        QTest::newRow("light, translation") << false << 1;
        QTest::newRow("dark, grammar") << true << 2;
    }

    void waitingForTheAnswerShowsClearly()
    {
        QFETCH(bool, dark);
        QFETCH(int, kind);
        test::applyAppTheme(dark);
        const auto restoreTheme = qScopeGuard([] { test::applyAppTheme(false); });
        // A 500 delayed by 60 s keeps the dialog waiting throughout. The answer is later supplied
        // directly through showAnswer.
        m_ai.server().on(u"POST"_s, kProxyPath, Response::json({{"detail", "late"}}, 500).withDelay(60000));
        QPointer<SentenceAiDialog> dialog = pressSentence(kind == 1 ? SentenceAiKind::Translation
                                                                    : SentenceAiKind::GrammarAnalysis);
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        // Waits until the request has reached the server, so the dialog is in its waiting state.
        QTRY_COMPARE(m_ai.server().requestCount(), 1);
        auto* waiting = dialog->findChild<QWidget*>(u"answerWaitingIndicator"_s);
        QVERIFY2(waiting, "nothing but the ellipsis shows the wait");
        QTRY_VERIFY(waiting->isVisible());
        QVERIFY(!dialog->answerText().value().has_value());
        QCOMPARE(waiting->visibleRegion(), QRegion(waiting->rect()));
        // The height of one line of BodyMedium text. The ring must be at least that tall and that
        // wide.
        const int line = QFontMetrics(AppTheme::textFont(TextRole::BodyMedium)).height();
        QVERIFY2(waiting->height() >= line && waiting->width() >= line,
                 qPrintable(u"%1x%2 beside %3 px text"_s.arg(waiting->width()).arg(waiting->height()).arg(line)));
        // Beside the ellipsis, on the answer's line.
        QWidget* points = nullptr;
        // Several ellipses may exist. The last visible one is taken as the one beside the ring.
        for (QWidget* w : dialog->findChildren<QWidget*>(u"animatedEllipsis"_s))
            if (w->isVisible())
                points = w;
        QVERIFY(points);
        const QRect ring(waiting->mapToGlobal(QPoint(0, 0)), waiting->size());
        const QRect dots(points->mapToGlobal(QPoint(0, 0)), points->size());
        // The ring lies wholly to the left of the dots and overlaps them vertically, so both sit
        // on the same line.
        QVERIFY(ring.right() < dots.left() && ring.bottom() >= dots.top() && ring.top() <= dots.bottom());
        const double contrast = test::strongestContrastIn(waiting);
        // strongestContrastIn must report at least 4.5 for the ring.
        QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast, 'f', 2)));
        test::VisualAuditReport report = test::auditWindow(dialog);
        QVERIFY2(report.passed(), qPrintable(report.describe()));

        // Supplies an answer without waiting for the delayed reply. The ring must then hide.
        dialog->showAnswer(u"我跑了。"_s, true);
        QTRY_VERIFY(!waiting->isVisible());
        dialog->close();
        QTRY_VERIFY(!dialog);
    }

    void quotaRefusalClosesAndReports_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("closedFirst");
        // Each view, left open or closed before the refusal arrives: 0 is the word popup, 1 the
        // translation, 2 the grammar analysis.
        for (int kind : {0, 1, 2}) {
            QTest::addRow("%d open", kind) << kind << false;
            QTest::addRow("%d closed before", kind) << kind << true;
        }
    }

    void quotaRefusalClosesAndReports()
    {
        QFETCH(int, kind);
        QFETCH(bool, closedFirst);
        // A 429 carrying the daily quota error type, delayed by 200 ms so that a row can close the
        // view first.
        m_ai.server().on(
            u"POST"_s, kProxyPath,
            Response::json({{"error_type", "AI_QUOTA_DAILY_REACHED"}, {"detail", "今日已达上限"}}, 429).withDelay(200));
        QPointer<QWidget> view = kind == 0
            ? static_cast<QWidget*>(tapWord())
            : pressSentence(kind == 1 ? SentenceAiKind::Translation : SentenceAiKind::GrammarAnalysis);
        QTRY_VERIFY(view && view->isVisible());
        if (closedFirst) {
            view->close();
            QTRY_VERIFY(!view);
        }
        // The server's detail text becomes the only snack, whether or not the view was still open.
        QTRY_COMPARE(m_snacks, QStringList{u"今日已达上限"_s});
        // The refusal closes a view that is still open. Afterwards the host window is the only
        // top-level widget.
        QTRY_VERIFY(!view);
        QVERIFY(m_window->isVisible());
        QCOMPARE(QApplication::topLevelWidgets().size(), 1);
    }

    void sentenceAnswersRenderAsMarkdown_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("translation") << 1;
        QTest::newRow("grammar") << 2;
    }

    void sentenceAnswersRenderAsMarkdown()
    {
        QFETCH(int, kind);
        // A bold span and a list item separated by a blank line, so the answer renders as two
        // blocks.
        m_ai.server().onChatCompletion(kProxyPath, [](const auto&) { return u"**主语** I\n\n- 动词 ran"_s; });
        int played = 0;
        SentenceAiDependencies deps = sentenceDeps();
        // Replaces the default callback to count presses of the slow play button.
        deps.onPlaySlowOnce = [&] { ++played; };
        const SentenceAiKind which = kind == 1 ? SentenceAiKind::Translation : SentenceAiKind::GrammarAnalysis;
        QPointer<SentenceAiDialog> dialog = openSentenceAiDialog(
            which, deps, {u"I ran."_s, {u"I ran."_s}, u"English"_s, u"Chinese"_s}, m_window.get());
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), kind == 1 ? u"翻译"_s : u"语法分析"_s);
        QCOMPARE(dialog->sentenceView()->toPlainText(), u"I ran."_s);
        QTRY_VERIFY(dialog->answerView()->isTypingComplete());
        QTextDocument* doc = dialog->answerView()->markdownDocument();
        // The markdown markers are gone from the plain text, and the two blocks are joined by one
        // newline.
        QCOMPARE(doc->toPlainText(), u"主语 I\n动词 ran"_s);
        // The first fragment is the bold span, and the last block belongs to a list.
        QVERIFY(doc->begin().begin().fragment().charFormat().font().bold());
        QVERIFY(doc->lastBlock().textList());
        // Only a translation offers its raw markdown answer through offeredTranslation.
        if (kind == 1)
            QCOMPARE(dialog->offeredTranslation(), std::optional(u"**主语** I\n\n- 动词 ran"_s));
        QCOMPARE(dialog->playSlowButton()->toolTip(), u"0.5x 速度播放当前句子"_s);
        dialog->playSlowButton()->click();
        QCOMPARE(played, 1);
        // The dialog's width is at most its maximum content width plus a fixed 50 px.
        QVERIFY(dialog->width() <= SentenceAiDialog::maximumContentWidth + 48 + 2);
        dialog->closeButton()->click();
        QTRY_VERIFY(!dialog);
    }

    void markdownLoadsNothingAndOpensOnlyClickedWebLinks()
    {
        // A second server that would record any image fetch. It answers every method and path with
        // text.
        test::FakeServer images;
        QVERIFY(images.start());
        images.on(u"*"_s, u"/*"_s, Response::text("x"));
        // A loopback port with nothing listening on it, used for one of the image links.
        const quint16 closed = test::closedPort();
        // Images from the closed local port, the live image server, a remote host and a local
        // file, followed by links with http, javascript and file schemes.
        const QString answer = u"图 ![a](http://127.0.0.1:%1/x.png) ![b](%2) ![c](https://images.example.com/c.png)"
                               " ![d](file:///etc/hostname)\n\n[网页](http://example.com/a) [脚本](javascript:alert(1))"
                               " [文件](file:///etc/passwd)"_s.arg(closed)
                                   .arg(images.url(u"/y.png"_s).toString());
        m_ai.server().onChatCompletion(kProxyPath, [&](const auto&) { return answer; });
        // Built directly, not through openSentenceAiDialog, so the document factory can be set
        // before anything renders.
        QPointer<SentenceAiDialog> dialog = new SentenceAiDialog(SentenceAiKind::GrammarAnalysis, sentenceDeps(),
                                                                 u"I ran."_s, m_window.get());
        CountingDocument* document = nullptr;
        // Every document the view creates is a CountingDocument, and document keeps the last one
        // created.
        dialog->answerView()->setDocumentFactory([&] { return document = new CountingDocument; });
        dialog->show();
        dialog->showAnswer(answer, true);
        QTRY_VERIFY(dialog->answerView()->isTypingComplete());
        QVERIFY(document);
        // Painting through grab gives the document the chance to load its images.
        dialog->grab();
        // A fetch would reach the image server within it; nothing marks one
        // that is not made: a bounded wait.
        QTest::qWait(100);
        // Images were asked for, yet none loaded, and the image server saw neither a request nor a
        // connection.
        QVERIFY(!document->asked.isEmpty());
        QCOMPARE(document->loaded, 0);
        QVERIFY(images.requests().isEmpty());
        QCOMPARE(images.connectionCount(), 0);
        QVERIFY(m_launcher.launched.isEmpty());

        SelectableTextView* view = dialog->answerView()->markdownView();
        // The javascript and file links are clicked first and reach no launcher. Only the http
        // link is passed on, once.
        clickAnchor(view, u"javascript:alert(1)"_s);
        clickAnchor(view, u"file:///etc/passwd"_s);
        QVERIFY(m_launcher.launched.isEmpty());
        clickAnchor(view, u"http://example.com/a"_s);
        QCOMPARE(m_launcher.launched, QList<QUrl>{QUrl(u"http://example.com/a"_s)});
        // Clicking a link leaves the dialog open.
        QVERIFY(dialog);
    }

    // The play buttons' icons are the application's own, in the theme's
    // on-surface colour: 3:1 on the view in both themes, also after a switch.
    void playButtonIconsFollowTheTheme_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("darkFirst");
        QTest::addColumn<bool>("dark");
        // Each view in four theme orders: built light or dark and checked that way, or built in
        // one theme and switched to the other.
        for (const char* view : {"popup", "translation", "grammar"}) {
            QTest::addRow("%s, light", view) << QString::fromLatin1(view) << false << false;
            QTest::addRow("%s, dark", view) << QString::fromLatin1(view) << true << true;
            QTest::addRow("%s, light then dark", view) << QString::fromLatin1(view) << false << true;
            QTest::addRow("%s, dark then light", view) << QString::fromLatin1(view) << true << false;
        }
    }
    void playButtonIconsFollowTheTheme()
    {
        QFETCH(QString, view);
        QFETCH(bool, darkFirst);
        QFETCH(bool, dark);
        test::applyAppTheme(darkFirst);
        m_ai.server().onChatCompletion(kProxyPath, [](const Json&) { return u"我跑了。"_s; });
        QPointer<QWidget> shown;
        QStringList buttons;
        if (view == u"popup"_s) {
            shown = tapWord();
            buttons = {u"speakButton"_s, u"slowSpeakButton"_s};
        } else {
            shown = pressSentence(view == u"translation"_s ? SentenceAiKind::Translation
                                                           : SentenceAiKind::GrammarAnalysis);
            buttons = {u"playNormalButton"_s, u"playSlowButton"_s, u"playFastButton"_s};
        }
        QVERIFY(shown);
        QVERIFY(QTest::qWaitForWindowExposed(shown->window()));
        // Switching after the view is shown checks that the icons follow the new theme.
        // processEvents lets the change reach the buttons before they are measured.
        if (dark != darkFirst) {
            test::applyAppTheme(dark);
            QCoreApplication::processEvents();
        }
        for (const QString& name : buttons) {
            auto* button = shown->findChild<QToolButton*>(name);
            QVERIFY2(button && button->isVisible(), qPrintable(name));
            // Every icon button needs a contrast of at least 3:1 as measured by
            // strongestContrastIn.
            const double contrast = test::strongestContrastIn(button);
            QVERIFY2(contrast >= 3.0, qPrintable(name + u": "_s + QString::number(contrast, 'f', 2)));
        }
        shown->close();
        test::applyAppTheme(false);
    }

    void visualAudit_data() { test::addThemeRows(); }

    void visualAudit()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        m_ai.server().onChatCompletion(
            kProxyPath, [](const Json& body) { return body["query_type"] == "WORD" ? kWordAnswer : u"我跑了。"_s; });
        QPointer<WordLookupPopup> popup = tapWord();
        QTRY_VERIFY(popup && popup->answerView()->isTypingComplete());
        // Audits the whole popup in the current theme once typing has completed.
        test::VisualAuditReport report = test::auditWindow(popup);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
        popup->close();
        QPointer<SentenceAiDialog> dialog = pressSentence(SentenceAiKind::Translation);
        QTRY_VERIFY(dialog && dialog->answerView()->isTypingComplete());
        report = test::auditWindow(dialog);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
        dialog->close();
        test::applyAppTheme(false);
    }
};

// Creates the application and runs every private slot, with init and cleanup around each test
// function and each data row.
QTEST_MAIN(TstAiViews)
#include "tst_ai_views.moc"
