/*
 * Shows the player's current cue as a card with three parts: a header of playback buttons, a
 * scrollable flow of word tokens and a footer of study actions. The owner hands all state in at
 * once through setInputs, and applyInputs pushes it to the widgets. applyInputs rebuilds the
 * tokens only when they changed, redraws icons only when the loop state changed and refits the
 * rows only when their texts changed. Pointer events on the sentence go through SentenceView and
 * SentenceCard, which either report a pressed word or flip the hide-text reveal. Every callback
 * runs through guarded under kSource. The edit button starts a coroutine that opens the edit page
 * and hands the edited list back to the owner.
 */
#include "features/player/presentation/current_sentence_panel.h"

#include "core/async/task.h"
#include "core/errors/uncaught_error.h"
#include "features/player/domain/sentence_tokens.h"
#include "features/player/presentation/player_page_layout.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/blurred_text.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "shared/widgets/switch.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <QFontMetrics>

#include <algorithm>
#include <utility>

namespace parlowen {

namespace {

// Source name passed to guarded and spawn for every callback and task started from this panel.
const QString kSource = QStringLiteral("CurrentSentencePanel");
// Dynamic property set on each token label: true for word tokens, false for marks and the
// placeholder. wordAt, applyRevealState and the cursor handling all read it.
const char* const kWordProperty = "sentenceWord";
constexpr int kIconSize = 20; // the buttons under the sentence

} // namespace

// The sentence: its tokens flow and wrap. It takes every pointer event of
// its tokens itself, so a blurred sentence never lets one reach a word.
class CurrentSentencePanel::SentenceView : public QWidget {
public:
    // The flow layout is installed on the view itself. The blur is owned by the view and starts
    // disabled, so a sentence is readable until applyRevealState turns the blur on.
    explicit SentenceView(CurrentSentencePanel* panel)
        : QWidget(panel)
        , m_panel(panel)
        , m_flow(new FlowLayout(this, 0, 4))
        , m_blur(new QGraphicsBlurEffect(this))
    {
        setObjectName(QStringLiteral("sentence"));
        m_flow->setContentsMargins(0, 0, 0, 0);
        // Words unreadable, the sentence's shape still there.
        m_blur->setBlurRadius(BlurredText::blurRadiusForSigma(kHideTextSigma));
        m_blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
        m_blur->setEnabled(false);
        setGraphicsEffect(m_blur);
    }

    FlowLayout* flow() const { return m_flow; }
    void setBlurred(bool blurred) { m_blur->setEnabled(blurred); }
    bool isBlurred() const { return m_blur->isEnabled(); }

    // The word token at `pos`, or none.
    QLabel* wordAt(const QPoint& pos) const
    {
        // findChildren searches recursively, so labels nested in piece widgets are found too; each
        // label's box is mapped into the view's coordinates for the hit test. The first visible
        // word whose box holds `pos` is returned.
        for (QLabel* label : findChildren<QLabel*>()) {
            if (label->isVisible() && label->property(kWordProperty).toBool()
                && QRect(label->mapTo(this, QPoint(0, 0)), label->size()).contains(pos))
                return label;
        }
        return nullptr;
    }

protected:
    // The press is accepted in every case, so it never reaches the card and cannot toggle the
    // reveal. A blurred sentence ignores presses; a readable one reports the word on press, not on
    // release.
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        if (event->button() != Qt::LeftButton || isBlurred())
            return;
        if (QLabel* word = wordAt(event->position().toPoint()))
            m_panel->onWordPressed(word->text(), event->globalPosition().toPoint());
    }

    // Release matters only while blurred. A release inside the view reveals the sentence; a drag
    // that ends outside it does nothing. Being accepted, the release never reaches the card, so a
    // tap on a blurred sentence can only reveal it and never hide it again.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        if (event->button() == Qt::LeftButton && isBlurred() && rect().contains(event->position().toPoint()))
            m_panel->onSentenceTapped();
    }

private:
    CurrentSentencePanel* m_panel;
    FlowLayout* m_flow;
    QGraphicsBlurEffect* m_blur;
};

// The card around the sentence and the footer: a tap on its free space
// flips the reveal in hide-text mode.
class CurrentSentencePanel::SentenceCard : public QFrame {
public:
    explicit SentenceCard(CurrentSentencePanel* panel)
        : QFrame(panel)
        , m_panel(panel)
    {
        setObjectName(QStringLiteral("sentenceCard"));
    }

protected:
    // Accepting the press makes this frame receive the matching release, which is where the tap is
    // handled.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        // A release outside the card cancels the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_panel->onCardTapped();
    }
    // Draws a 1px border at 12% onSurface around a Base-coloured fill with a 12px corner radius.
    // The half-pixel inset keeps the stroke inside the widget's rect.
    void paintEvent(QPaintEvent*) override
    {
        const AppColorScheme colors = colorSchemeFor(palette());
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withAlpha(colors.onSurface, 0.12), 1));
        p.setBrush(palette().color(QPalette::Base));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }

private:
    CurrentSentencePanel* m_panel;
};

// Natural height of the sentence unless the panel is given less: then it
// scrolls inside the card.
class SentenceScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // The scroll bar shows only when the sentence does not fit at the
    // area's full width. Left to itself, a bar that came up while the area
    // was briefly too low stays: the text then wraps around it onto one more
    // line than the area was sized for, and that line is cut off.
    void fitScrollBar()
    {
        // Example: an area 80px high whose content needs 60px at full width gets
        // ScrollBarAlwaysOff. If the content needs 90px, the policy becomes AsNeeded and the bar
        // appears.
        const bool fits = height() >= heightForWidth(width());
        setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }

    bool hasHeightForWidth() const override { return true; }
    // Answers for the content at this outer width: the frame is taken off both sides (floored at
    // 1) and added back. With no content or no content layout, it falls back to the base height
    // hint.
    int heightForWidth(int width) const override
    {
        const QWidget* content = widget();
        if (!content || !content->layout())
            return QScrollArea::sizeHint().height();
        // The constructor sets NoFrame, so frameWidth is 0 here. A 320px area therefore asks the
        // flow for its height at exactly 320.
        return content->layout()->heightForWidth(std::max(width - 2 * frameWidth(), 1)) + 2 * frameWidth();
    }
    QSize sizeHint() const override
    {
        // The viewport width is floored at 100, so an area not yet laid out (width 0) still asks
        // for a sensible height. The frame is added back because heightForWidth expects the outer
        // width.
        const int width = std::max(viewport()->width(), 100);
        return {QScrollArea::sizeHint().width(), heightForWidth(width + 2 * frameWidth())};
    }
    // A small minimum lets the panel shrink below the sentence's height; the sentence then
    // scrolls.
    QSize minimumSizeHint() const override { return {60, 24}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The policy is set before the base class resizes the viewport, so the viewport is laid
        // out with the right bar state.
        fitScrollBar();
        QScrollArea::resizeEvent(event);
    }

    // A scroll area never passes its content's new height on: the card
    // would keep the height it asked for before the sentence's words were
    // shown (they show from the event loop, after the card may have been
    // laid out), and a panel sized to its card would leave the sentence no
    // room until the next resize.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            fitScrollBar();
        }
        // The event is forwarded so the base class's own handling of its widget still runs.
        return QScrollArea::eventFilter(watched, event);
    }
};

// Builds the header, then the card (scroll area holding the sentence view, plus the footer), and
// finally applies the first inputs once so every widget shows them.
CurrentSentencePanel::CurrentSentencePanel(CurrentSentencePanelInputs inputs,
                                           CurrentSentencePanelDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_dependencies(std::move(dependencies))
{
    setObjectName(QStringLiteral("currentSentencePanel"));
    if (!m_dependencies.showEditPage)
        m_dependencies.showEditPage = &showSubtitleEditPage;

    auto* column = new QVBoxLayout(this);
    // The panel's side margins (8 + 8) are taken off again in fitRowsToWidth's headerRoom.
    column->setContentsMargins(8, 4, 8, 12);
    column->setSpacing(4);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("sentenceHeader"));
    buildHeader(m_header);
    column->addWidget(m_header);

    m_card = new SentenceCard(this);
    auto* cardColumn = new QVBoxLayout(m_card);
    // These card margins (16 left, 8 right) are what fitRowsToWidth takes off the card width to
    // get the footer room.
    cardColumn->setContentsMargins(16, 12, 8, 4);
    cardColumn->setSpacing(4);
    m_scroll = new SentenceScrollArea(m_card);
    m_scroll->setObjectName(QStringLiteral("sentenceScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Nothing to do with the keyboard in there: Tab goes from button to button.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // With a resizable widget, the sentence view takes the viewport's width, so the flow wraps at
    // the visible width.
    m_scroll->setWidgetResizable(true);
    // Long sentences wrap instead of scrolling sideways.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The card's own colour shows through the scrolling area.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#sentenceScroll, QWidget#qt_scrollarea_viewport,"
                                           " QWidget#sentence { background: transparent; }"));
    // setWidget moves the view into the scroll area's viewport, whatever parent it was created
    // with.
    m_sentence = new SentenceView(this);
    m_sentence->setAutoFillBackground(false);
    m_scroll->setWidget(m_sentence);
    // Stretch 1 gives the scroll area the card's spare height; the footer keeps only its own.
    cardColumn->addWidget(m_scroll, 1);

    m_footer = new QWidget(m_card);
    m_footer->setObjectName(QStringLiteral("sentenceFooter"));
    buildFooter(m_footer);
    cardColumn->addWidget(m_footer);
    column->addWidget(m_card, 1);

    applyInputs();
}

CurrentSentencePanel::~CurrentSentencePanel() = default;

void CurrentSentencePanel::buildHeader(QWidget* header)
{
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(4, 0, 0, 0);
    row->setSpacing(2);

    m_title = new QLabel(kTitle, header);
    m_title->setObjectName(QStringLiteral("sentenceTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    row->addWidget(m_title);
    row->addStretch(1);

    // Every header button gets the same 36px square, 20px icon, auto-raise and pointing cursor,
    // and is appended to the row in call order.
    auto makeButton = [&](const char* name, const QString& toolTip) {
        auto* button = new QToolButton(header);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoRaise(true);
        button->setIconSize(QSize(kIconSize, kIconSize));
        button->setFixedSize(36, 36);
        button->setToolTip(toolTip);
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button);
        return button;
    };
    // A copy of the callback: the owner may hand over new inputs from inside it.
    auto call = [this](std::function<void()> CurrentSentencePanelInputs::*member) {
        return [this, member] {
            // The member pointer is read when the button is clicked, not when it is built, so
            // inputs handed in later take effect without reconnecting.
            if (const auto callback = m_inputs.*member)
                guarded(kSource, [&] { callback(); });
        };
    };

    // Text and minimum width come from applyInputs, based on playbackSpeed.
    m_speedButton = makeButton("speedButton", QString());
    // As wide as its label (such as "0.75x") needs.
    m_speedButton->setMinimumSize(44, 36);
    m_speedButton->setMaximumSize(QWIDGETSIZE_MAX, 36);
    m_speedButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(m_speedButton, &QToolButton::clicked, this, call(&CurrentSentencePanelInputs::onCycleSpeed));
    m_playNormalButton = makeButton("playNormalButton", QStringLiteral("正常速度播放当前句子"));
    connect(m_playNormalButton, &QToolButton::clicked, this, call(&CurrentSentencePanelInputs::onPlayNormal));
    m_playSlowButton = makeButton("playSlowButton", QStringLiteral("慢速播放当前句子"));
    connect(m_playSlowButton, &QToolButton::clicked, this, call(&CurrentSentencePanelInputs::onPlaySlow));
    m_playFastButton = makeButton("playFastButton", QStringLiteral("快速播放当前句子"));
    connect(m_playFastButton, &QToolButton::clicked, this, call(&CurrentSentencePanelInputs::onPlayFast));
    m_loopButton = makeButton("loopButton", QString());
    // The button holds no loop state: it asks the owner for the opposite of the current isLooping.
    // Tooltip, highlight and icon change only when the owner hands new inputs.
    connect(m_loopButton, &QToolButton::clicked, this, [this] {
        if (const auto callback = m_inputs.onLoopChanged)
            guarded(kSource, [&] { callback(!m_inputs.isLooping); });
    });
    m_editButton = makeButton("editSubtitleButton", QStringLiteral("编辑字幕"));
    // Runs editCurrentCue as a detached task under kSource. applyInputs disables the button when
    // there is no cue or no cue list.
    connect(m_editButton, &QToolButton::clicked, this, [this] { spawn(kSource, editCurrentCue()); });
}

// The footer row holds the time range, a stretch, translate, grammar, the switch, its label and
// test mode. fitRowsToWidth hides the time box and the label first when the row runs out of width.
void CurrentSentencePanel::buildFooter(QWidget* footer)
{
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);

    m_timeBox = new QWidget(footer);
    m_timeBox->setObjectName(QStringLiteral("timeRange"));
    auto* timeRow = new QHBoxLayout(m_timeBox);
    timeRow->setContentsMargins(0, 0, 0, 0);
    timeRow->setSpacing(4);
    m_clockIcon = new QLabel(m_timeBox);
    m_clockIcon->setObjectName(QStringLiteral("clockIcon"));
    m_clockIcon->setFixedSize(16, 16);
    timeRow->addWidget(m_clockIcon);
    m_timeLabel = new QLabel(m_timeBox);
    m_timeLabel->setObjectName(QStringLiteral("timeRangeLabel"));
    m_timeLabel->setProperty("textRole", QStringLiteral("secondary"));
    timeRow->addWidget(m_timeLabel);
    row->addWidget(m_timeBox);
    row->addStretch(1);

    // Reads the CurrentSentencePanelActions member at click time, so actions given later through
    // setActions are used.
    auto makeTextButton = [&](const char* name, const QString& text,
                              std::function<void()> CurrentSentencePanelActions::*member) {
        auto* button = new QPushButton(text, footer);
        button->setObjectName(QString::fromLatin1(name));
        CompactAlertDialog::styleAsTextButton(button);
        // Adds tighter padding on top of the style sheet that styleAsTextButton set.
        button->setStyleSheet(button->styleSheet() + QStringLiteral("QPushButton { padding: 6px 8px; }"));
        connect(button, &QPushButton::clicked, this, [this, member] {
            if (const auto callback = m_actions.*member)
                guarded(kSource, [&] { callback(); });
        });
        row->addWidget(button);
        return button;
    };
    m_translateButton = makeTextButton("translateButton", QStringLiteral("翻译"),
                                       &CurrentSentencePanelActions::onTranslate);
    m_grammarButton = makeTextButton("grammarButton", QStringLiteral("语法分析"),
                                     &CurrentSentencePanelActions::onGrammar);

    m_hideTextSwitch = new Switch(footer);
    m_hideTextSwitch->setObjectName(QStringLiteral("hideTextSwitch"));
    // With a zero duration the switch jumps straight to whatever value the click handler restores.
    m_hideTextSwitch->setAnimationDuration(0);
    connect(m_hideTextSwitch, &Switch::clicked, this, [this] {
        // The owner keeps the mode: show its value until it hands a new one.
        m_hideTextSwitch->setChecked(m_inputs.hideText);
        if (const auto callback = m_inputs.onHideTextChanged)
            guarded(kSource, [&] { callback(!m_inputs.hideText); });
    });
    row->addWidget(m_hideTextSwitch);
    m_hideTextLabel = new QLabel(footer);
    m_hideTextLabel->setObjectName(QStringLiteral("hideTextLabel"));
    row->addWidget(m_hideTextLabel);

    m_testModeButton = makeTextButton("testModeButton", QStringLiteral("测试模式"),
                                      &CurrentSentencePanelActions::onTestMode);
}

// The reveal is reset in two cases: when hide-text mode is left, and, in hide-text mode, when the
// cue id changes (a missing cue counts as a change). Example: in hide mode with cue "a" revealed,
// new inputs with cue "a" and another speed keep it revealed, while cue "b" starts blurred.
void CurrentSentencePanel::setInputs(CurrentSentencePanelInputs inputs)
{
    const bool wasHiding = m_inputs.hideText;
    // Both ids are read before the move, because `inputs` is empty afterwards.
    const std::optional<QString> oldId = m_inputs.cue ? std::optional<QString>(m_inputs.cue->id) : std::nullopt;
    const std::optional<QString> newId = inputs.cue ? std::optional<QString>(inputs.cue->id) : std::nullopt;
    m_inputs = std::move(inputs);
    if ((wasHiding && !m_inputs.hideText) || (m_inputs.hideText && oldId != newId))
        m_textRevealed = false;
    applyInputs();
}

QString CurrentSentencePanel::sentenceText() const
{
    return m_inputs.cue ? toSingleLine(m_inputs.cue->text) : QString();
}

bool CurrentSentencePanel::isSentenceBlurred() const
{
    return m_sentence->isBlurred();
}

void CurrentSentencePanel::applyInputs()
{
    // Texts and states come first, then tokens, then the reveal state. applyRevealState depends on
    // m_tokens, which rebuildTokens has just set.
    m_speedButton->setText(playbackSpeedLabel(m_inputs.playbackSpeed));
    // Minimum width is the text's advance plus 16, but at least 44. Example: a 36px text gives 52,
    // a 20px text gives 44.
    m_speedButton->setMinimumWidth(
        std::max(44, m_speedButton->fontMetrics().horizontalAdvance(m_speedButton->text()) + 16));
    m_loopButton->setToolTip(m_inputs.isLooping ? QStringLiteral("关闭单句循环") : QStringLiteral("开启单句循环"));
    m_loopButton->setProperty("highlighted", m_inputs.isLooping);
    m_editButton->setEnabled(m_inputs.cue.has_value() && !m_inputs.allCues.isEmpty());
    m_timeLabel->setText(cueTimeRangeText(m_inputs.cue));
    m_hideTextSwitch->setChecked(m_inputs.hideText);
    const QString hideTextLabel = m_inputs.hideText ? QStringLiteral("显示字幕文字") : QStringLiteral("隐藏字幕文字");
    m_hideTextLabel->setText(hideTextLabel);
    m_hideTextSwitch->setToolTip(hideTextLabel);
    rebuildTokens();
    applyRevealState();
    // The page hands new inputs on every play-state change: redraw the
    // icons and refit the rows only when what they show changed.
    if (m_iconsLooping != m_inputs.isLooping) {
        m_iconsLooping = m_inputs.isLooping;
        applyIcons();
    }
    // A key made of the texts that set the rows' widths. The key starts empty, so the first call
    // always fits the rows; later calls refit only when one of these texts changes.
    const QString rowsShape = QStringList{m_speedButton->text(),
                                          m_inputs.showTitle ? QStringLiteral("title") : QString(), m_timeLabel->text(),
                                          m_hideTextLabel->text()}
                                  .join(QLatin1Char('|'));
    if (m_rowsShape != rowsShape) {
        m_rowsShape = rowsShape;
        updateOrientation();
    }
}

// Does nothing when the tokens are unchanged and the flow already holds labels. The flow is empty
// only before the first build, because an empty sentence still gets the placeholder; so the first
// call always builds, even with no cue.
void CurrentSentencePanel::rebuildTokens()
{
    const QString text = sentenceText();
    const QStringList tokens = m_inputs.cue ? tokenize(text) : QStringList();
    if (tokens == m_tokens && !m_sentence->flow()->isEmpty())
        return;
    m_tokens = tokens;
    // Each item's widget is deleted: a piece widget, with its child labels, or the placeholder
    // label.
    while (QLayoutItem* item = m_sentence->flow()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QFont font = m_sentence->font();
    // Sentence text is 20px; word tokens use the same font underlined.
    font.setPixelSize(20);
    QFont wordFont = font;
    wordFont.setUnderline(true);
    const auto addLabel = [&](QWidget* parent, QHBoxLayout* row, const QString& text, bool word) {
        auto* label = new QLabel(text, parent);
        label->setTextFormat(Qt::PlainText);
        label->setFont(word ? wordFont : font);
        label->setProperty(kWordProperty, word);
        // Labels ignore the mouse, so SentenceView receives every press and decides what it means.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (word)
            label->setCursor(Qt::PointingHandCursor);
        if (row)
            row->addWidget(label);
        else
            m_sentence->flow()->addWidget(label);
        return label;
    };
    // With no tokens the placeholder is added straight to the flow, marked as not a word. A word
    // press never finds it, and applyRevealState never blurs it.
    if (m_tokens.isEmpty())
        addLabel(m_sentence, nullptr, kNoSubtitle, false)->setObjectName(QStringLiteral("noSubtitleLabel"));
    // The tokens between two blanks wrap as one piece, so a line never
    // starts with a mark or a blank; the blank itself is the flow's spacing.
    QWidget* piece = nullptr;
    QHBoxLayout* pieceRow = nullptr;
    for (const QString& token : std::as_const(m_tokens)) {
        // A blank closes the current piece without adding a label; consecutive blanks produce
        // nothing extra.
        if (token == QStringLiteral(" ")) {
            piece = nullptr;
            continue;
        }
        if (!piece) {
            piece = new QWidget(m_sentence);
            piece->setAttribute(Qt::WA_TransparentForMouseEvents);
            pieceRow = new QHBoxLayout(piece);
            pieceRow->setContentsMargins(0, 0, 0, 0);
            pieceRow->setSpacing(0);
            m_sentence->flow()->addWidget(piece);
        }
        // Example: tokens "Hello", ",", " ", "world", "!" make two pieces, [Hello,] and [world!].
        // Only tokens that isWord accepts get the underlined word font and the word property.
        addLabel(piece, pieceRow, token, isWord(token));
    }
    // The flow's spacing is the width of one space in the 20px font, standing in for the dropped
    // blanks.
    m_sentence->flow()->setHorizontalSpacing(QFontMetrics(font).horizontalAdvance(u' '));
    m_scroll->updateGeometry();
    // The cast holds because the constructor always creates m_scroll as a SentenceScrollArea.
    static_cast<SentenceScrollArea*>(m_scroll)->fitScrollBar();
}

void CurrentSentencePanel::applyRevealState()
{
    // Only a sentence is hidden; the placeholder of no cue is not one.
    const bool blurred = m_inputs.hideText && !m_textRevealed && !m_tokens.isEmpty();
    m_sentence->setBlurred(blurred);
    const bool revealed = !blurred;
    // Word labels show the pointing hand only while the sentence is readable.
    for (QLabel* label : m_sentence->findChildren<QLabel*>()) {
        if (label->property(kWordProperty).toBool())
            label->setCursor(revealed ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

void CurrentSentencePanel::applyIcons()
{
    // Icons are drawn at 70% onSurface. The loop icon switches to the primary colour while
    // looping, and the clock is drawn at 60% for the label's pixel ratio. This runs again on
    // palette or style changes.
    const AppColorScheme colors = colorSchemeFor(palette());
    const QColor muted = withAlpha(colors.onSurface, 0.7);
    m_playNormalButton->setIcon(appIcon(AppIcon::Play, muted, kIconSize));
    m_playSlowButton->setIcon(appIcon(AppIcon::PlaySlow, muted, kIconSize));
    m_playFastButton->setIcon(appIcon(AppIcon::PlayFast, muted, kIconSize));
    m_loopButton->setIcon(appIcon(AppIcon::Loop, m_inputs.isLooping ? colors.primary : muted, kIconSize));
    m_editButton->setIcon(appIcon(AppIcon::Edit, muted, kIconSize));
    m_clockIcon->setPixmap(
        appIconPixmap(AppIcon::Clock, withAlpha(colors.onSurface, 0.6), 16, m_clockIcon->devicePixelRatioF()));
}

void CurrentSentencePanel::updateOrientation()
{
    const QWidget* top = window();
    // The same rule as the page's layouts.
    m_landscape = top && top->width() > top->height() && top->width() >= PlayerPageLayout::kMinLandscapeWidth;
    fitRowsToWidth();
}

void CurrentSentencePanel::fitRowsToWidth()
{
    // A narrow panel drops what can go rather than cut its texts: the time
    // range, then the switch's label (its tooltip says the same), and the
    // header's title.
    const auto rowWidth = [](QWidget* row, std::initializer_list<QWidget*> shown) {
        const int spacing = static_cast<QBoxLayout*>(row->layout())->spacing();
        int width = row->layout()->contentsMargins().left() + row->layout()->contentsMargins().right();
        int count = 0;
        for (QWidget* w : shown) {
            if (w) {
                width += w->sizeHint().expandedTo(w->minimumSize()).width();
                ++count;
            }
        }
        return width + std::max(0, count - 1) * spacing;
    };
    // The card width minus its column margins of 16 and 8.
    const int footerRoom = m_card->width() - m_card->layout()->contentsMargins().left()
        - m_card->layout()->contentsMargins().right();
    const int fixedFooter = rowWidth(m_footer,
                                     {m_translateButton, m_grammarButton, m_hideTextSwitch, m_testModeButton});
    // The extra 2 on the label and time widths pays for the row spacing each brings in.
    const int labelWidth = m_hideTextLabel->sizeHint().width() + 2;
    const int timeWidth = m_timeBox->sizeHint().width() + 2;
    // Example: room 400, fixed 276 and label 70 give 346, so the label shows. A 90px time box
    // would need 436 and stays hidden. The time box also needs landscape and a visible label.
    const bool showLabel = fixedFooter + labelWidth <= footerRoom;
    m_hideTextLabel->setVisible(showLabel);
    m_timeBox->setVisible(m_landscape && showLabel && fixedFooter + labelWidth + timeWidth <= footerRoom);

    // The title needs its own width plus 8 beside all six buttons, within the panel width less its
    // 8 + 8 side margins.
    const int headerRoom = width() - layout()->contentsMargins().left() - layout()->contentsMargins().right();
    const int buttons = rowWidth(
        m_header, {m_speedButton, m_playNormalButton, m_playSlowButton, m_playFastButton, m_loopButton, m_editButton});
    m_title->setVisible(m_inputs.showTitle && buttons + m_title->sizeHint().width() + 8 <= headerRoom);
}

void CurrentSentencePanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Panel width changes only refit the rows; orientation follows the window through eventFilter.
    fitRowsToWidth();
}

void CurrentSentencePanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The filter moves to the new top-level window if the panel now sits in another one. The
    // QPointer clears itself if the old window was destroyed.
    if (m_watchedWindow != window()) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    updateOrientation();
}

bool CurrentSentencePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        updateOrientation();
    // The resize is passed on and never consumed.
    return QWidget::eventFilter(watched, event);
}

void CurrentSentencePanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Icon colours come from the palette, so they are redrawn when it or the style changes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyIcons();
}

void CurrentSentencePanel::setTextRevealed(bool revealed)
{
    // Unchanged values skip the redraw.
    if (m_textRevealed == revealed)
        return;
    m_textRevealed = revealed;
    applyRevealState();
}

void CurrentSentencePanel::onSentenceTapped()
{
    // A tap on the blurred sentence only reveals it.
    if (m_inputs.hideText && !m_textRevealed)
        setTextRevealed(true);
}

void CurrentSentencePanel::onCardTapped()
{
    // A tap on the card's free space toggles the reveal, and does so only in hide-text mode.
    if (m_inputs.hideText)
        setTextRevealed(!m_textRevealed);
}

QRect CurrentSentencePanel::sentenceLineAt(QPoint globalPos) const
{
    const QPoint at = m_sentence->mapFromGlobal(globalPos);
    const QList<QLabel*> labels = m_sentence->findChildren<QLabel*>();
    const auto boxOf = [this](const QLabel* label) {
        return QRect(label->mapTo(m_sentence, QPoint(0, 0)), label->size());
    };
    QRect hit;
    // If boxes overlap, the last visible label containing the point wins. No hit leaves the rect
    // null, and an empty rect is returned.
    for (const QLabel* label : labels) {
        if (label->isVisible() && boxOf(label).contains(at))
            hit = boxOf(label);
    }
    if (hit.isNull())
        return {};
    // Every token that shares the tapped one's row.
    QRect line = hit;
    for (const QLabel* label : labels) {
        const QRect box = boxOf(label);
        // A label joins the line when its vertical span covers the hit's centre. Example: a hit
        // spanning y 30 to 54 (centre 42) takes a label spanning 28 to 52 and leaves out one
        // spanning 0 to 24.
        if (label->isVisible() && box.top() <= hit.center().y() && box.bottom() >= hit.center().y())
            line |= box;
    }
    return QRect(m_sentence->mapToGlobal(line.topLeft()), line.size());
}

void CurrentSentencePanel::onWordPressed(const QString& word, QPoint globalPos)
{
    // Without an onWordPressed action the press is dropped.
    if (const auto callback = m_actions.onWordPressed)
        guarded(kSource, [&] { callback(word, globalPos); });
}

void CurrentSentencePanel::trackAction(const QString& name) const
{
    if (m_dependencies.trackAction)
        m_dependencies.trackAction(name);
}

QCoro::Task<void> CurrentSentencePanel::editCurrentCue()
{
    // The page's neighbours come from a copy of the list, so inputs handed in during the await
    // cannot change them. A current cue not found in the list ends the task without opening
    // anything or tracking the action.
    if (!m_inputs.cue || m_inputs.allCues.isEmpty())
        co_return;
    const QList<SubtitleCue> cues = m_inputs.allCues;
    const QString id = m_inputs.cue->id;
    const auto found = std::find_if(cues.begin(), cues.end(), [&](const SubtitleCue& c) { return c.id == id; });
    if (found == cues.end())
        co_return;
    const qsizetype index = found - cues.begin();
    trackAction(kEditEvent);

    // The QPointer lets the coroutine see whether the panel was destroyed while the page was open.
    QPointer<CurrentSentencePanel> self(this);
    SubtitleEditPageArgs args;
    args.cue = *m_inputs.cue;
    // Example: the first of three cues gets no previous cue and cues[1] as its next.
    if (index > 0)
        args.previousCue = cues[index - 1];
    if (index + 1 < cues.size())
        args.nextCue = cues[index + 1];
    args.video = m_inputs.video;
    args.readOnlyText = false;
    args.blurTextContent = false;
    args.onStopPreview = m_inputs.onStopPreview;
    const SubtitleCue cue = *m_inputs.cue;
    // The current cue is captured by value. Each preview copies it with the new bounds and goes
    // through previewRange, which asks for exact bounds; the third argument is ignored.
    args.onPreviewRange = [self, cue](std::chrono::microseconds start, std::chrono::microseconds end,
                                      bool) -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto preview = self->previewRange(cue.copyWith({.startTime = start, .endTime = end}));
        co_await preview;
    };
    auto page = m_dependencies.showEditPage(this, std::move(args));
    // A result of nullopt (no edit) leaves everything as it was.
    const std::optional<SubtitleBoundaryEditResult> result = co_await page;
    if (!self || !result)
        co_return;
    // The result is applied to the list the owner holds now, not to the copy taken before the page
    // opened.
    QList<SubtitleCue> updated = result->applyToList(m_inputs.allCues);
    // The owner's failure stays the owner's: it is reported, never thrown here.
    if (const auto callback = m_inputs.onSubtitlesUpdated) {
        guarded(kSource, [&] {
            // The owner's update task is spawned rather than awaited, so the snack bar below does
            // not wait for it.
            auto update = callback(std::move(updated));
            spawn(kSource, std::move(update));
        });
    }
    // Checked again because the owner's callback ran in between.
    if (self)
        SnackBarOverlay::ensureFor(this)->showSnackBar(kEditedMessage);
}

QCoro::Task<void> CurrentSentencePanel::previewRange(SubtitleCue cue)
{
    // Without an onPreviewCue callback nothing is played. When there is one, the cue is passed
    // with exactBounds set to true.
    if (!m_inputs.onPreviewCue)
        co_return;
    auto preview = m_inputs.onPreviewCue(std::move(cue), true);
    co_await preview;
}

} // namespace parlowen
