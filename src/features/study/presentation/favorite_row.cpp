/*
 * Builds the widget for one saved favorite, either as a compact row or as a detailed card, chosen
 * once in the constructor from the row options. The compact form clamps the favorite's text to two
 * lines with LineLimitedLabel, which keeps the full text and re-elides it on every resize. The
 * card decodes the favorite's stored details and shows them by kind, as plain labels or rendered
 * Markdown. In edit mode both forms add a check box that reports selection changes. Mouse press,
 * release and right click drive a single-shot timer that tells a tap from a long press, and the
 * buttons only emit requests for the page to carry out.
 */
#include "features/study/presentation/favorite_row.h"

#include "core/utils/duration.h"
#include "features/study/domain/favorite_details.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/markdown_document.h"
#include "shared/widgets/selectable_text_view.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace parlowen {

namespace {

// GitHub Markdown without its automatic links and without HTML: saved AI
// answers become formatted text, never addresses to follow.
constexpr auto kMarkdownFeatures = QTextDocument::MarkdownFeatures(0x0100 | 0x0200 | 0x0800 | 0x4000)
    | QTextDocument::MarkdownNoHTML;

// Plain text, so markup characters in saved content show as typed rather than being read as rich
// text; the object name is set only when one is given.
QLabel* wrapped(const QString& text, QWidget* parent, const char* name = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    return label;
}

// The document is a child of the view, so it is deleted with it, and it takes the view's font so
// rendered answers match the labels around them; the text goes through
// MarkdownDocument::withHardLineBreaks before it is parsed.
QWidget* markdownView(const QString& markdown, QWidget* parent)
{
    auto* view = new SelectableTextView(parent);
    view->setObjectName(QStringLiteral("markdownView"));
    auto* document = new MarkdownDocument(view);
    document->setDefaultFont(view->font());
    document->setMarkdown(MarkdownDocument::withHardLineBreaks(markdown), kMarkdownFeatures);
    view->setViewDocument(document);
    return view;
}

// A small filled pill with a short text (the type, "已归档").
QLabel* pill(const QString& text, QWidget* parent, const char* name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(8, 1, 8, 1);
    label->setProperty("pill", true);
    return label;
}

// Qt::TabFocus lets the keyboard reach the button with Tab while a mouse click does not move focus
// onto it.
QPushButton* cardButton(const QString& text, QWidget* parent, const char* name)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

// ---- the small parts --------------------------------------------------------------------

LineLimitedLabel::LineLimitedLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(parent)
    , m_fullText(text)
    , m_maxLines(maxLines)
{
    // The full text stays in m_fullText and the tooltip; the shown text may later be replaced by
    // an elided form in resizeEvent, and the height-for-width policy makes layouts ask
    // heightForWidth for the clamped height.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setToolTip(text);
    setText(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString LineLimitedLabel::elidedFor(int width) const
{
    if (width <= 0)
        return m_fullText;
    QString flat = m_fullText;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QString out;
    for (int line = 0; line < m_maxLines; ++line) {
        QTextLine textLine = layout.createLine();
        if (!textLine.isValid())
            break;
        textLine.setLineWidth(width);
        const QString part = flat.mid(textLine.textStart(), textLine.textLength());
        if (line == m_maxLines - 1 && textLine.textStart() + textLine.textLength() < flat.size()) {
            out += fontMetrics().elidedText(flat.mid(textLine.textStart()), Qt::ElideRight, width);
            break;
        }
        out += part;
    }
    layout.endLayout();
    return out;
}

// The inner width is kept at least 1, and the height limit of 1 << 20 means height never cuts the
// measurement, so the result is the height of the elided text, at most m_maxLines lines, plus the
// margins.
int LineLimitedLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int inner = std::max(1, width - m.left() - m.right());
    const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, inner, 1 << 20), Qt::TextWordWrap, elidedFor(inner));
    return bounds.height() + m.top() + m.bottom();
}

// Elision depends on the width, so it is redone on each resize; setText is called only when the
// text changes, which avoids a needless relayout.
void LineLimitedLabel::resizeEvent(QResizeEvent* event)
{
    const QString elided = elidedFor(contentsRect().width());
    if (elided != text())
        setText(elided);
    QLabel::resizeEvent(event);
}

// Any type other than word or grammar, unknown ones included, gets the subtitles icon.
AppIcon favoriteTypeIcon(const QString& type)
{
    if (type == FavoriteType::word)
        return AppIcon::TextField;
    if (type == FavoriteType::grammar)
        return AppIcon::Head;
    return AppIcon::SubtitlesOutline;
}

// ---- the row --------------------------------------------------------------------------------

FavoriteRow::FavoriteRow(Favorite favorite, FavoriteRowOptions options, QWidget* parent)
    : QFrame(parent)
    , m_favorite(std::move(favorite))
    , m_options(options)
{
    // The favorite's id is kept as a dynamic property on the row.
    setObjectName(m_options.detailed ? QStringLiteral("favoriteCard") : QStringLiteral("favoriteRow"));
    setProperty("favoriteId", m_favorite.id);
    // The long press fires kLongPressMs after a left press unless release or a right click stops
    // it first; m_longPressFired then stops the release from also counting as a tap.
    m_longPress = new QTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);
    connect(m_longPress, &QTimer::timeout, this, [this] {
        m_longPressFired = true;
        Q_EMIT longPressed();
    });
    if (m_options.detailed)
        buildDetailed();
    else
        buildSimple();
}

// The signal blocker stops this programmatic change from emitting selectionToggled back to the
// page. Outside edit mode there is no check box (m_check is null), and only the option is stored.
void FavoriteRow::setSelected(bool selected)
{
    m_options.selected = selected;
    if (m_check) {
        const QSignalBlocker block(m_check);
        m_check->setChecked(selected);
    }
}

QCheckBox* FavoriteRow::makeCheckBox()
{
    m_check = new QCheckBox(this);
    m_check->setObjectName(QStringLiteral("selectBox"));
    m_check->setChecked(m_options.selected);
    m_check->setAccessibleName(QStringLiteral("选择"));
    connect(m_check, &QCheckBox::toggled, this, &FavoriteRow::selectionToggled);
    return m_check;
}

// followPalette redraws the pixmap whenever the palette changes, at the widget's device pixel
// ratio, so the icon keeps the theme's colour.
QLabel* FavoriteRow::makeTypeIcon(QWidget* parent)
{
    auto* icon = new QLabel(parent);
    icon->setObjectName(QStringLiteral("typeIcon"));
    icon->setFixedSize(24, 24);
    const AppIcon kind = favoriteTypeIcon(m_favorite.type);
    followPalette(icon, [icon, kind] {
        icon->setPixmap(appIconPixmap(kind, appIconColor(icon->palette()), 24, icon->devicePixelRatioF()));
    });
    return icon;
}

// Left to right: the check box in edit mode, the type icon, the title clamped to two lines over
// the start time, and a play button that asks for the original audio at speed 1.0.
void FavoriteRow::buildSimple()
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(12);
    if (m_options.editMode)
        row->addWidget(makeCheckBox());
    row->addWidget(makeTypeIcon(this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new LineLimitedLabel(m_favorite.content, 2, this);
    title->setObjectName(QStringLiteral("favoriteTitle"));
    texts->addWidget(title);
    auto* time = new QLabel(formatDuration(m_favorite.startTime), this);
    time->setObjectName(QStringLiteral("favoriteTime"));
    texts->addWidget(time);
    row->addLayout(texts, 1);
    auto* play = new QToolButton(this);
    play->setObjectName(QStringLiteral("playOriginalButton"));
    play->setToolTip(QStringLiteral("原声"));
    play->setAutoRaise(true);
    play->setIconSize(QSize(24, 24));
    play->setFixedSize(40, 40);
    followPalette(play, [play] { play->setIcon(appIcon(AppIcon::VolumeUp, appIconColor(play->palette()))); });
    connect(play, &QToolButton::clicked, this, [this] { Q_EMIT playRequested(1.0); });
    row->addWidget(play, 0, Qt::AlignVCenter);
}

// A header (check box, icon, title, type pill, time), then the decoded details, then a row of
// action buttons.
void FavoriteRow::buildDetailed()
{
    setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    if (m_options.editMode)
        header->addWidget(makeCheckBox(), 0, Qt::AlignTop);
    header->addWidget(makeTypeIcon(this), 0, Qt::AlignTop);
    auto* headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(4);
    QLabel* title = wrapped(m_favorite.content, this, "favoriteTitle");
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    headerTexts->addWidget(title);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(8);
    meta->addWidget(pill(favoriteTypeLabel(m_favorite.type), this, "typeBadge"));
    auto* time = new QLabel(formatDuration(m_favorite.startTime), this);
    time->setObjectName(QStringLiteral("favoriteTime"));
    meta->addWidget(time);
    meta->addStretch(1);
    headerTexts->addLayout(meta);
    header->addLayout(headerTexts, 1);
    column->addLayout(header);
    column->addWidget(buildDetails());

    auto* buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("cardButtons"));
    // FlowLayout wraps the buttons onto further lines when the card is too narrow for all of them.
    auto* flow = new FlowLayout(buttons, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    // Captures by reference, which holds because add is only called inside this function.
    auto add = [&](const QString& text, const char* name, std::function<void()> onClick) {
        QPushButton* button = cardButton(text, buttons, name);
        connect(button, &QPushButton::clicked, this, std::move(onClick));
        flow->addWidget(button);
    };
    add(QStringLiteral("原声"), "playButton", [this] { Q_EMIT playRequested(1.0); });
    add(QStringLiteral("原声 0.5x"), "playSlowButton", [this] { Q_EMIT playRequested(0.5); });
    add(QStringLiteral("快速播放原声"), "playFastButton", [this] { Q_EMIT playFastRequested(); });
    add(QStringLiteral("发音 1.0x"), "speakButton", [this] { Q_EMIT speakRequested(); });
    add(QStringLiteral("跳转到视频"), "openVideoButton", [this] { Q_EMIT openRequested(); });
    // The archived pill appears only on the archive page, after the buttons.
    if (m_options.archivePage)
        flow->addWidget(pill(QStringLiteral("已归档"), buttons, "archivedBadge"));
    column->addWidget(buttons);
}

// The box has no margins of its own, so its content lines up with the header's column.
QWidget* FavoriteRow::buildDetails()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("favoriteDetails"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const FavoriteDetails details = decodeFavoriteDetails(m_favorite);
    // A field counts as absent when it is missing or only whitespace.
    const auto blank = [](const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); };
    switch (details.kind) {
    // Word details: the source sentence, the meaning as Markdown or a placeholder, then synonyms,
    // antonyms and examples, each shown only when present.
    case FavoriteDetails::Kind::word:
        if (!blank(details.sourceSentence))
            column->addWidget(wrapped(QStringLiteral("原句: ") + *details.sourceSentence, box, "sourceSentence"));
        if (!blank(details.meaning))
            column->addWidget(markdownView(*details.meaning, box));
        else
            column->addWidget(wrapped(QStringLiteral("释义: 无更多信息"), box, "noMeaning"));
        if (!details.synonyms.isEmpty())
            column->addWidget(
                wrapped(QStringLiteral("同义词: ") + details.synonyms.join(QStringLiteral(", ")), box, "synonyms"));
        if (!details.antonyms.isEmpty())
            column->addWidget(
                wrapped(QStringLiteral("反义词: ") + details.antonyms.join(QStringLiteral(", ")), box, "antonyms"));
        if (!details.examples.isEmpty()) {
            column->addWidget(wrapped(QStringLiteral("例句:"), box, "examplesLabel"));
            for (const QString& example : details.examples)
                column->addWidget(wrapped(QStringLiteral("• ") + example, box, "example"));
        }
        break;
    // Grammar and sentence texts are checked only with isEmpty, unlike the word fields, so a
    // whitespace-only text still goes to the Markdown view.
    case FavoriteDetails::Kind::grammar:
        if (details.analysis.isEmpty()) {
            column->addWidget(wrapped(QStringLiteral("无更多信息"), box, "noAnalysis"));
        } else {
            column->addWidget(wrapped(QStringLiteral("语法分析"), box, "analysisLabel"));
            column->addWidget(markdownView(details.analysis, box));
        }
        break;
    case FavoriteDetails::Kind::sentence:
        if (details.translation.isEmpty()) {
            column->addWidget(wrapped(QStringLiteral("详情: 暂无"), box, "noTranslation"));
        } else {
            column->addWidget(wrapped(QStringLiteral("译文"), box, "translationLabel"));
            column->addWidget(markdownView(details.translation, box));
        }
        break;
    }
    return box;
}

// A left press restarts the long-press timer and clears the fired flag; the event is accepted so
// it stops at the row. Other buttons keep QFrame's handling.
void FavoriteRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_longPressFired = false;
        m_longPress->start();
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

// A tap needs all three: the timer still running (released before the long press), no long press
// fired, and the release inside the row, so dragging out before release cancels it. Example:
// release after the timer fired gives wasPending false and no tap.
void FavoriteRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const bool wasPending = m_longPress->isActive();
        m_longPress->stop();
        event->accept();
        if (wasPending && !m_longPressFired && rect().contains(event->position().toPoint()))
            Q_EMIT tapped();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

// Stopping the timer means a left button still held cannot send a second longPressed for the same
// gesture.
void FavoriteRow::contextMenuEvent(QContextMenuEvent* event)
{
    // A right click is the desktop's long press.
    m_longPress->stop();
    event->accept();
    Q_EMIT longPressed();
}

} // namespace parlowen
