// The cue edit page's controls, built once, and its style sheet.

#include "features/subtitles/presentation/subtitle_edit_dialog.h"

#include "core/async/task.h"
#include "features/subtitles/presentation/subtitle_edit_dialog_parts.h"
#include "features/subtitles/presentation/subtitle_waveform_timeline.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/snack_bar_host.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsBlurEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace parlowen {

using std::chrono::microseconds;

namespace subtitle_edit_page {

namespace {

// The nudge steps in milliseconds. Each time row gets one button per entry, in this order. Grid
// columns 3 to 6 therefore hold -250, -50, +50 and +250 from left to right, labelled "-250ms",
// "-50ms", "+50ms" and "+250ms".
constexpr int kNudges[] = {-250, -50, 50, 250};
// Upper bound on the card column's width in pixels. On a wider dialog, the spacers on either side
// of the column take the extra width, so the cards stay centred.
constexpr int kContentMaxWidth = 960;

// Small line icons in the given colour (Qt has no Material icon font).
QIcon paintGlyphIcon(Glyph glyph, const QColor& color, const QColor& disabledColor)
{
    // Paints one glyph on a 20x20 logical-pixel canvas in colour c. It is called once for the
    // normal state and once for the disabled state, so both pixmaps share the same geometry.
    const auto paint = [glyph](const QColor& c) {
        // A fixed device pixel ratio of 2 means every pixmap is 40x40 physical pixels, whatever
        // screen it ends up on.
        const qreal dpr = 2;
        QPixmap pixmap(QSize(20, 20) * dpr);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Shared round-capped stroke for the outline glyphs. Play and Pause fill shapes instead,
        // and Close widens the stroke to 2 before using it.
        QPen pen(c, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        switch (glyph) {
        case Glyph::Play: {
            QPainterPath path;
            path.moveTo(6, 4);
            path.lineTo(16, 10);
            path.lineTo(6, 16);
            path.closeSubpath();
            p.fillPath(path, c);
            break;
        }
        case Glyph::Pause:
            // No pen here, so the two 3.5-wide bars are filled only and are not grown by a stroke
            // around their edges.
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(5, 4, 3.5, 12), 1, 1);
            p.drawRoundedRect(QRectF(11.5, 4, 3.5, 12), 1, 1);
            break;
        case Glyph::Linked:
            // Two chain links hooked into each other.
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // The rects span x 2–11 and 9–18, so they overlap by 2 pixels and read as links hooked
            // together.
            p.drawRoundedRect(QRectF(2, 7, 9, 6), 3, 3);
            p.drawRoundedRect(QRectF(9, 7, 9, 6), 3, 3);
            break;
        case Glyph::Unlinked:
            // The same links pulled apart, with a break between them.
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // These rects span x 1.5–8.5 and 11.5–18.5, leaving a gap around x=10. The two short
            // vertical ticks above and below that gap mark the break.
            p.drawRoundedRect(QRectF(1.5, 7, 7, 6), 3, 3);
            p.drawRoundedRect(QRectF(11.5, 7, 7, 6), 3, 3);
            p.drawLine(QPointF(10, 3), QPointF(10, 5));
            p.drawLine(QPointF(10, 15), QPointF(10, 17));
            break;
        case Glyph::Close:
            pen.setWidthF(2);
            p.setPen(pen);
            p.drawLine(QPointF(5, 5), QPointF(15, 15));
            p.drawLine(QPointF(15, 5), QPointF(5, 15));
            break;
        }
        return pixmap;
    };
    QIcon icon;
    icon.addPixmap(paint(color), QIcon::Normal);
    // If disabledColor is invalid (for example default-constructed), the disabled pixmap uses the
    // normal colour, so the icon does not change when its button is disabled.
    icon.addPixmap(paint(disabledColor.isValid() ? disabledColor : color), QIcon::Disabled);
    return icon;
}

} // namespace

// The page redraws on every drag step: icons are painted once per colour.
QIcon glyphIcon(Glyph glyph, const QColor& color, const QColor& disabledColor)
{
    // A function-local static, shared by every dialog for the life of the process. Entries are
    // never removed, so it grows by one per distinct glyph and colour pair requested.
    static QHash<QString, QIcon> cache;
    // The key joins the glyph number with both colours' ARGB values. The same glyph in a new
    // colour, for example after a palette change, gets its own entry instead of reusing a stale
    // one.
    const QString key = QStringLiteral("%1/%2/%3").arg(int(glyph)).arg(color.rgba()).arg(disabledColor.rgba());
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, paintGlyphIcon(glyph, color, disabledColor));
    return *it;
}

QPushButton* makeButton(const QString& text, const char* kind, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    // The "kind" property is matched by the QPushButton[kind=...] rules in applyStyle; the kinds
    // styled there are filled, tonal, outlined and nudge. Turning off autoDefault keeps a QDialog
    // from making this button the default, so Enter does not click it.
    button->setProperty("kind", QString::fromLatin1(kind));
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QFrame* makeCard(QWidget* parent)
{
    auto* card = new QFrame(parent);
    // Matched by the QFrame[card="true"] rule, which gives the frame its background, border and
    // 12px radius.
    card->setProperty("card", true);
    return card;
}

QLabel* makeCaption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setProperty("caption", true);
    return label;
}

QPlainTextEdit* makeTextField(const QString& name, QWidget* parent)
{
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(name);
    // Tab moves focus instead of inserting a tab character. Lines wrap at the widget width, so the
    // field never scrolls sideways.
    edit->setTabChangesFocus(true);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    return edit;
}

QString fieldText(const QPlainTextEdit* edit)
{
    // toRawText keeps QTextDocument's block separators (U+2029), which are then turned into '\n'.
    // Two blocks "a" and "b" come back as "a\nb". Unlike toPlainText, non-breaking spaces are left
    // as they are.
    QString raw = edit->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw;
}

void fitHeight(QPlainTextEdit* edit, int lines)
{
    // Uses the font at the time of the call. Room for the given number of lines plus 26 pixels for
    // frame and padding: with lineSpacing 20 and 3 lines, the height is 86.
    const int lineHeight = edit->fontMetrics().lineSpacing();
    edit->setFixedHeight(lines * lineHeight + 26);
}

} // namespace subtitle_edit_page

using namespace subtitle_edit_page;

void SubtitleEditDialog::buildUi()
{
    // Builds the whole widget tree: app bar, a scrolling column of cards, bottom bar and snack-bar
    // host. Only signals are wired here; colours come from applyStyle, which targets the object
    // names and dynamic properties set below.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // App bar: close control and title.
    auto* appBar = new QWidget(this);
    appBar->setObjectName(QStringLiteral("editAppBar"));
    // The object name is one of applyStyle's scopes. WA_StyledBackground lets a plain QWidget
    // paint the background its style-sheet rule gives it.
    appBar->setAttribute(Qt::WA_StyledBackground);
    appBar->setFixedHeight(56);
    auto* barLayout = new QHBoxLayout(appBar);
    barLayout->setContentsMargins(8, 0, 24, 0);
    barLayout->setSpacing(8);
    auto* closeButton = new QToolButton(appBar);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setToolTip(QStringLiteral("关闭"));
    closeButton->setAutoRaise(true);
    closeButton->setIconSize(QSize(20, 20));
    closeButton->setFixedSize(40, 40);
    closeButton->setCursor(Qt::PointingHandCursor);
    // Closing from the app bar rejects the dialog, exactly like the Cancel button.
    connect(closeButton, &QToolButton::clicked, this, &QDialog::reject);
    barLayout->addWidget(closeButton);
    auto* title = new QLabel(kTitle, appBar);
    title->setObjectName(QStringLiteral("editTitle"));
    barLayout->addWidget(title, 1);
    root->addWidget(appBar);

    // Scrolling body, a centred column of cards.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("editBody"));
    // A resizable widget takes the viewport's width. With the horizontal bar always off, the
    // column shrinks to fit rather than scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* scrollContent = new QWidget;
    scrollContent->setObjectName(QStringLiteral("editBodyContent"));
    auto* centring = new QHBoxLayout(scrollContent);
    centring->setContentsMargins(24, 20, 24, 24);
    auto* column = new QWidget(scrollContent);
    column->setMaximumWidth(kContentMaxWidth);
    // Zero-stretch spacers on both sides and stretch 1 on the column. The column grows up to
    // kContentMaxWidth, and any width beyond that is split between the spacers.
    centring->addStretch(0);
    centring->addWidget(column, 1);
    centring->addStretch(0);
    auto* body = new QVBoxLayout(column);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(16);
    scroll->setWidget(scrollContent);
    root->addWidget(scroll, 1);

    // 1. Waveform.
    auto* waveCard = makeCard(column);
    auto* waveLayout = new QVBoxLayout(waveCard);
    waveLayout->setContentsMargins(16, 12, 16, 16);
    waveLayout->setSpacing(8);
    waveLayout->addWidget(makeCaption(QStringLiteral("波形时间轴"), waveCard));
    // Pages are added in this order: loading indicator, message label, timeline. The stack is
    // fixed to the timeline's height, so switching pages never changes the card's height.
    m_waveformStack = new QStackedWidget(waveCard);
    m_waveformStack->setFixedHeight(SubtitleWaveformTimeline::kHeight);
    m_waveformLoading = new QWidget(m_waveformStack);
    m_waveformLoading->setObjectName(QStringLiteral("waveformLoading"));
    auto* loadingLayout = new QVBoxLayout(m_waveformLoading);
    loadingLayout->addStretch(1);
    auto* progress = new QProgressBar(m_waveformLoading);
    // A range of 0 to 0 turns QProgressBar into a busy indicator with no progress value.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(160, 4);
    loadingLayout->addWidget(progress, 0, Qt::AlignHCenter);
    auto* loadingText = new QLabel(kLoadingWaveform, m_waveformLoading);
    loadingText->setProperty("muted", true);
    loadingLayout->addWidget(loadingText, 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    m_waveformStack->addWidget(m_waveformLoading);
    m_waveformMessageLabel = new QLabel(m_waveformStack);
    m_waveformMessageLabel->setObjectName(QStringLiteral("waveformMessage"));
    m_waveformMessageLabel->setAlignment(Qt::AlignCenter);
    m_waveformMessageLabel->setWordWrap(true);
    m_waveformMessageLabel->setProperty("placeholderBox", true);
    m_waveformStack->addWidget(m_waveformMessageLabel);
    m_timeline = new SubtitleWaveformTimeline(m_waveformStack);
    m_timeline->setObjectName(QStringLiteral("waveformTimeline"));
    // The timeline reports drag positions in microseconds. Each one is applied to the start or end
    // through guarded with kSource.
    m_timeline->setOnStartDragged([this](microseconds t) { guarded(kSource, [&] { applyDraggedStart(t); }); });
    m_timeline->setOnEndDragged([this](microseconds t) { guarded(kSource, [&] { applyDraggedEnd(t); }); });
    m_waveformStack->addWidget(m_timeline);
    waveLayout->addWidget(m_waveformStack);
    body->addWidget(waveCard);

    // 2. Text: one field, or the two parts of a split.
    auto* textCard = makeCard(column);
    auto* textLayout = new QVBoxLayout(textCard);
    textLayout->setContentsMargins(16, 12, 16, 16);
    textLayout->setSpacing(8);

    // The single-text section and the split section share one card. The split section starts
    // hidden and gets no widgets here.
    m_singleTextSection = new QWidget(textCard);
    auto* single = new QVBoxLayout(m_singleTextSection);
    single->setContentsMargins(0, 0, 0, 0);
    single->setSpacing(8);
    single->addWidget(makeCaption(QStringLiteral("句子内容"), m_singleTextSection));
    m_textEdit = makeTextField(QStringLiteral("textField"), m_singleTextSection);
    m_textEdit->setPlainText(m_args.cue.text);
    fitHeight(m_textEdit, 3);
    // When blurTextContent and readOnlyText are both set, this branch wins and the read-only
    // branch below is never reached.
    if (m_args.blurTextContent) {
        // Unreadable, without caret or selection: the learner fixes the
        // timing without seeing the words.
        m_textEdit->setReadOnly(true);
        m_textEdit->setTextInteractionFlags(Qt::NoTextInteraction);
        m_textEdit->setFocusPolicy(Qt::NoFocus);
        m_textEdit->setContextMenuPolicy(Qt::NoContextMenu);
        m_textEdit->viewport()->setCursor(Qt::ArrowCursor);
        QTextCursor all(m_textEdit->document());
        all.select(QTextCursor::Document);
        QTextBlockFormat format;
        // Gives every block of the current text a line height of 140% before the viewport is
        // blurred.
        format.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
        all.mergeBlockFormat(format);
        // The effect is set on the viewport only, so the field's frame is drawn sharp while its
        // contents are blurred at radius 9.
        auto* blur = new QGraphicsBlurEffect(m_textEdit->viewport());
        blur->setBlurRadius(9);
        blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
        m_textEdit->viewport()->setGraphicsEffect(blur);
    } else if (m_args.readOnlyText) {
        m_textEdit->setReadOnly(true);
        // The caret can still be placed for a split.
        m_textEdit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    // Set after the text: a caret placed by the learner (or by code) counts.
    connect(m_textEdit, &QPlainTextEdit::cursorPositionChanged, this, [this] { m_cursorPlaced = true; });
    connect(m_textEdit, &QPlainTextEdit::selectionChanged, this, [this] { m_cursorPlaced = true; });
    // The filter goes on both the edit and its viewport, because a QPlainTextEdit gets key and
    // focus events itself while mouse events arrive at its viewport.
    m_textEdit->installEventFilter(this);
    m_textEdit->viewport()->installEventFilter(this);
    connect(m_textEdit, &QPlainTextEdit::textChanged, this, [this] {
        // Locked or blurred text is not meant to be typed into, so neither validate nor render
        // runs for its textChanged signals.
        if (m_args.readOnlyText || m_args.blurTextContent)
            return;
        validate();
        render();
    });
    single->addWidget(m_textEdit);
    auto* singleActions = new QHBoxLayout;
    singleActions->setSpacing(12);
    m_previewButton = makeButton(kPreview, "tonal", m_singleTextSection);
    m_previewButton->setObjectName(QStringLiteral("previewButton"));
    // Preview is started as a task through spawn with kSource. The other buttons here run their
    // handler through guarded.
    connect(m_previewButton, &QPushButton::clicked, this, [this] { spawn(kSource, handlePreview()); });
    singleActions->addWidget(m_previewButton);
    m_splitButton = makeButton(QStringLiteral("以光标处进行分句"), "outlined", m_singleTextSection);
    m_splitButton->setObjectName(QStringLiteral("splitButton"));
    // When the text is blurred, no caret can be placed, so splitting at the caret stays disabled.
    m_splitButton->setEnabled(!m_args.blurTextContent);
    connect(m_splitButton, &QPushButton::clicked, this, [this] { guarded(kSource, [this] { enterSplitMode(); }); });
    singleActions->addWidget(m_splitButton);
    singleActions->addStretch(1);
    single->addLayout(singleActions);
    textLayout->addWidget(m_singleTextSection);

    m_splitTextSection = new QWidget(textCard);
    auto* split = new QVBoxLayout(m_splitTextSection);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(8);
    m_splitTextSection->hide();
    textLayout->addWidget(m_splitTextSection);
    body->addWidget(textCard);

    // 3-5. Time rows in one grid so the columns line up.
    auto* timeCard = makeCard(column);
    auto* grid = new QGridLayout(timeCard);
    grid->setContentsMargins(16, 14, 16, 14);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(12);
    // Rows 0, 1 and 2 are start, middle and end, matching the nudge dispatch below. Columns: 0
    // name, 1 time box, 2 link button (rows 0 and 2 only), 3–6 nudges, 7 stretch.
    const QString rowNames[3] = {QStringLiteral("开始"), QStringLiteral("中间"), QStringLiteral("结束")};
    for (int row = 0; row < 3; ++row) {
        QList<QWidget*> cells;
        auto* name = new QLabel(rowNames[row], timeCard);
        name->setProperty("rowLabel", true);
        grid->addWidget(name, row, 0);
        cells << name;
        m_timeLabels[row] = new QLabel(timeCard);
        m_timeLabels[row]->setObjectName(QStringLiteral("timeLabel%1").arg(row));
        m_timeLabels[row]->setProperty("timeBox", true);
        m_timeLabels[row]->setAlignment(Qt::AlignCenter);
        m_timeLabels[row]->setFixedHeight(34); // rows with and without a link button alike
        // The time text can be selected with the mouse but not edited.
        m_timeLabels[row]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(m_timeLabels[row], row, 1);
        cells << m_timeLabels[row];
        // Only the start and end rows get a link button; column 2 of the middle row stays empty.
        if (row != 1) {
            auto* link = new QToolButton(timeCard);
            link->setObjectName(row == 0 ? QStringLiteral("startLinkButton") : QStringLiteral("endLinkButton"));
            link->setProperty("link", true);
            link->setIconSize(QSize(20, 20));
            link->setFixedSize(36, 32);
            link->setCursor(Qt::PointingHandCursor);
            grid->addWidget(link, row, 2);
            (row == 0 ? m_startLinkButton : m_endLinkButton) = link;
        }
        for (int i = 0; i < 4; ++i) {
            const int delta = kNudges[i];
            auto* nudge = makeButton(
                QStringLiteral("%1%2ms").arg(delta > 0 ? QStringLiteral("+") : QString()).arg(delta), "nudge",
                timeCard);
            nudge->setObjectName(QStringLiteral("nudge%1_%2").arg(row).arg(delta));
            // row and delta are captured by value, so each button stays bound to its own row and
            // step. For example, the "+50ms" button in row 2 calls nudgeEnd(50).
            connect(nudge, &QPushButton::clicked, this, [this, row, delta] {
                guarded(kSource, [&] {
                    if (row == 0)
                        nudgeStart(delta);
                    else if (row == 1)
                        nudgeMiddle(delta);
                    else
                        nudgeEnd(delta);
                });
            });
            grid->addWidget(nudge, row, 3 + i);
            cells << nudge;
        }
        // The middle row's widgets (name, time box and four nudges, with no link button) are kept
        // together in m_middleRow.
        if (row == 1)
            m_middleRow = cells;
    }
    // The empty column 7 takes all extra width, so the labels, link buttons and nudges stay packed
    // on the left.
    grid->setColumnStretch(7, 1);
    connect(m_startLinkButton, &QToolButton::clicked, this,
            [this] { guarded(kSource, [this] { detachStartLink(); }); });
    connect(m_endLinkButton, &QToolButton::clicked, this, [this] { guarded(kSource, [this] { detachEndLink(); }); });
    body->addWidget(timeCard);

    // 6. Validation text.
    m_validationLabel = new QLabel(column);
    m_validationLabel->setObjectName(QStringLiteral("validationError"));
    m_validationLabel->setWordWrap(true);
    m_validationLabel->setProperty("error", true);
    body->addWidget(m_validationLabel);
    // The trailing stretch keeps the cards at the top when they are shorter than the viewport.
    body->addStretch(1);

    // Bottom bar.
    auto* bottomBar = new QWidget(this);
    bottomBar->setObjectName(QStringLiteral("editBottomBar"));
    bottomBar->setAttribute(Qt::WA_StyledBackground);
    auto* bottom = new QHBoxLayout(bottomBar);
    bottom->setContentsMargins(24, 12, 24, 12);
    bottom->setSpacing(12);
    // Only a hint label; no shortcut is bound here.
    auto* hint = new QLabel(QStringLiteral("Esc 取消 · Ctrl+S 保存"), bottomBar);
    hint->setProperty("muted", true);
    bottom->addWidget(hint);
    bottom->addStretch(1);
    m_cancelButton = makeButton(QStringLiteral("取消"), "outlined", bottomBar);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(m_cancelButton);
    m_saveButton = makeButton(QStringLiteral("保存"), "filled", bottomBar);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    connect(m_saveButton, &QPushButton::clicked, this, [this] { guarded(kSource, [this] { handleSave(); }); });
    bottom->addWidget(m_saveButton);
    root->addWidget(bottomBar);

    // Created last and placed in no layout. As the youngest child of the dialog, it stacks above
    // the app bar, body and bottom bar.
    m_snackBars = new SnackBarHost(this);
}

void SubtitleEditDialog::applyStyle()
{
    // The application's palette: the one of this widget also carries what the
    // style sheet below sets, and would feed back into it.
    const QPalette source = QApplication::palette();
    // Records the cache key of the palette these colours were derived from.
    m_styledFor = source.cacheKey();
    const AppColorScheme c = colorSchemeFor(source);
    const bool dark = isDarkPalette(source);
    // In light mode the page gets a 3.5% primary tint over the background; in dark mode it uses
    // the plain background.
    const QColor page = dark ? c.background : alphaBlend(withAlpha(c.primary, 0.035), c.background);
    const QColor card = elevatedSurface(source, 1);
    // Each translucent tint is blended onto the card colour to give an opaque value. For example,
    // the outline is onSurface at 22% over card in dark mode and at 14% in light mode.
    const QColor outline = alphaBlend(withAlpha(c.onSurface, dark ? 0.22 : 0.14), card);
    const QColor muted = alphaBlend(withAlpha(c.onSurface, 0.6), card);
    const QColor tonal = alphaBlend(withAlpha(c.primary, dark ? 0.22 : 0.12), card);
    const QColor tonalHover = alphaBlend(withAlpha(c.primary, dark ? 0.3 : 0.18), card);
    const QColor hover = alphaBlend(withAlpha(c.primary, 0.08), card);
    const QColor disabled = alphaBlend(withAlpha(c.onSurface, 0.38), card);
    const QColor disabledFill = alphaBlend(withAlpha(c.onSurface, 0.12), card);
    const QColor timeFill = alphaBlend(withAlpha(c.onSurface, dark ? 0.08 : 0.04), card);
    // Writes #AARRGGBB, so any alpha left in a colour reaches the style sheet.
    const auto n = [](const QColor& color) { return color.name(QColor::HexArgb); };
    // Rules reach only the page's own parts, not the snack bar above them.
    const auto scoped = [](const QString& rules) {
        QString out;
        for (const QString& scope :
             {QStringLiteral("#editAppBar"), QStringLiteral("#editBodyContent"), QStringLiteral("#editBottomBar")}) {
            QString copy = rules;
            copy.replace(QStringLiteral("$"), scope + QLatin1Char(' '));
            out += copy;
        }
        return out;
    };

    QString css;
    css += QStringLiteral("#subtitleEditPage { background: %1; }").arg(n(page));
    css += QStringLiteral("#editAppBar { background: %1; border-bottom: 1px solid %2; }").arg(n(card), n(outline));
    css += QStringLiteral("#editBottomBar { background: %1; border-top: 1px solid %2; }").arg(n(card), n(outline));
    css += QStringLiteral("#editAppBar QLabel#editTitle { font-size: 20px; font-weight: 600; color: %1; }")
               .arg(n(c.onSurface));
    // The scroll area and its content are transparent, so the page colour shows between the cards.
    css += QStringLiteral("#editBody, #editBodyContent { background: transparent; }");
    QString parts;
    parts += QStringLiteral("$QFrame[card=\"true\"] { background: %1; border: 1px solid %2; border-radius: 12px; }")
                 .arg(n(card), n(outline));
    parts += QStringLiteral("$QLabel { color: %1; font-size: 14px; }").arg(n(c.onSurface));
    parts +=
        QStringLiteral("$QLabel[caption=\"true\"] { color: %1; font-size: 13px; font-weight: 600; }").arg(n(muted));
    parts += QStringLiteral("$QLabel[muted=\"true\"] { color: %1; font-size: 13px; }").arg(n(muted));
    parts += QStringLiteral("$QLabel[rowLabel=\"true\"] { font-size: 15px; font-weight: 600; min-width: 40px; }");
    parts += QStringLiteral("$QLabel[error=\"true\"] { color: %1; font-size: 14px; }").arg(n(c.error));
    parts += QStringLiteral("$QLabel[placeholderBox=\"true\"] { color: %1; background: %2; border-radius: 12px; }")
                 .arg(n(muted), n(timeFill));
    parts += QStringLiteral("$QLabel[timeBox=\"true\"] { background: %1; border: 1px solid %2; border-radius: 6px;"
                            " padding: 4px 10px; min-width: 104px; font-family: 'DejaVu Sans Mono', monospace;"
                            " font-size: 15px; }")
                 .arg(n(timeFill), n(outline));
    // On focus, the border grows from 1 to 2 pixels while the padding drops from 4/6 to 3/5, so
    // the text does not move.
    parts += QStringLiteral("$QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                            " padding: 4px 6px; font-size: 16px; selection-background-color: %4;"
                            " selection-color: %5; }"
                            "$QPlainTextEdit:focus { border: 2px solid %4; padding: 3px 5px; }")
                 .arg(n(c.surface), n(c.onSurface), n(outline), n(c.primary), n(c.onPrimary));
    // The first arg call fills %1 to %9. The chained arg(disabled) then replaces the lowest
    // placeholder still left, which is %10. Text on tonal, outlined and nudge buttons uses the
    // palette's ButtonText colour (%5).
    parts += QStringLiteral(
                 "$QPushButton { border-radius: 18px; padding: 7px 18px; min-height: 22px;"
                 " font-size: 14px; font-weight: 600; }"
                 "$QPushButton[kind=\"filled\"] { background: %1; color: %2; border: none; }"
                 "$QPushButton[kind=\"filled\"]:hover { background: %3; }"
                 "$QPushButton[kind=\"tonal\"] { background: %4; color: %5; border: none; }"
                 "$QPushButton[kind=\"tonal\"]:hover { background: %6; }"
                 "$QPushButton[kind=\"outlined\"] { background: transparent; color: %5; border: 1px solid %7; }"
                 "$QPushButton[kind=\"outlined\"]:hover { background: %8; }"
                 "$QPushButton[kind=\"nudge\"] { background: transparent; color: %5; border: 1px solid %7;"
                 " border-radius: 14px; padding: 4px 12px; min-height: 18px; min-width: 56px;"
                 " font-size: 13px; font-family: 'DejaVu Sans Mono', monospace; }"
                 "$QPushButton[kind=\"nudge\"]:hover { background: %8; }"
                 "$QPushButton:disabled, $QPushButton[kind=\"filled\"]:disabled,"
                 " $QPushButton[kind=\"tonal\"]:disabled { background: %9; color: %10; border: none; }"
                 "$QPushButton[kind=\"outlined\"]:disabled { background: transparent; color: %10;"
                 " border: 1px solid %9; }")
                 .arg(n(c.primary), n(c.onPrimary), n(c.primary.lighter(110)), n(tonal),
                      n(source.color(QPalette::ButtonText)), n(tonalHover), n(outline), n(hover), n(disabledFill))
                 .arg(n(disabled));
    // Link buttons get a tonal fill only while enabled; disabled ones stay transparent.
    parts += QStringLiteral("$QToolButton { border: none; border-radius: 16px; background: transparent; }"
                            "$QToolButton:hover { background: %1; }"
                            "$QToolButton[link=\"true\"]:enabled { background: %2; }")
                 .arg(n(hover), n(tonal));
    css += scoped(parts);
    setStyleSheet(css);

    // The close icon is repainted in the current onSurface colour on each call. glyphIcon's cache
    // returns the same icon for colours it has already seen.
    if (auto* closeButton = findChild<QToolButton*>(QStringLiteral("closeButton")))
        closeButton->setIcon(glyphIcon(Glyph::Close, c.onSurface));
    if (m_args.blurTextContent) {
        // The text itself is hidden under its blurred shadow.
        QPalette p = m_textEdit->palette();
        // The blurred text is drawn in onSurface at 90% alpha.
        p.setColor(QPalette::Text, withAlpha(c.onSurface, 0.9));
        m_textEdit->setPalette(p);
    }
}

} // namespace parlowen
