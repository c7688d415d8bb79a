#include "features/subtitles/presentation/subtitle_edit_dialog.h"

#include "shared/navigation/navigator.h"
#include "shared/navigation/root_navigator_key.h"
#include "core/async/task.h"
#include "core/utils/iso_date_time.h"
#include "core/utils/text.h"
#include "features/subtitles/presentation/subtitle_waveform_timeline.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/snack_bar_host.h"

#include <QApplication>
#include <QCoroFuture>
#include <QFuture>
#include <QFutureInterface>
#include <QEvent>
#include <QHash>
#include <QFrame>
#include <QGraphicsBlurEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parlowen {

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

const QString kSource = QStringLiteral("SubtitleEditDialog");

constexpr microseconds kOneMs{1'000};
constexpr int kNudges[] = {-250, -50, 50, 250};
constexpr int kContentMaxWidth = 960;

const QString kTitle = QStringLiteral("编辑字幕");
const QString kLoadingWaveform = QStringLiteral("正在生成波形时间轴...");
const QString kNoWaveform = QStringLiteral("波形不可用，仍可使用步进按钮调整时间");
const QString kWaveformUnavailable = QStringLiteral("波形暂不可用，仍可使用步进按钮调整时间");
const QString kSplitPointInvalid = QStringLiteral("分句时间点无效");
const QString kSplitPartTooShort = QStringLiteral("分句后的两段时长都不能少于 50ms");
const QString kSplitPartEmpty = QStringLiteral("分句后的两句内容都不能为空");
const QString kCueTooShortToSplit = QStringLiteral("当前字幕时长不足 100ms，无法分句");
const QString kNoCursor = QStringLiteral("请先把光标放到要分句的位置");
const QString kSelectionNotCollapsed = QStringLiteral("分句仅支持折叠光标，不支持选区");
const QString kCursorAtEdge = QStringLiteral("光标位于句首或句尾，无法分句");
const QString kCannotDetachStart = QStringLiteral("当前句子时长不足，无法断开开始吸附");
const QString kCannotDetachEnd = QStringLiteral("当前句子时长不足，无法断开结束吸附");
const QString kStartLinked = QStringLiteral("已吸附上一句，点击断开");
const QString kStartUnlinked = QStringLiteral("未吸附上一句");
const QString kEndLinked = QStringLiteral("已吸附下一句，点击断开");
const QString kEndUnlinked = QStringLiteral("未吸附下一句");
const QString kPreview = QStringLiteral("试听");
const QString kStopPreview = QStringLiteral("暂停试听");

// round(numerator / denominator) with halves away from zero; denominator > 0.
qint64 roundedDivision(qint64 numerator, qint64 denominator)
{
    const qint64 magnitude = numerator < 0 ? -numerator : numerator;
    const qint64 rounded = (2 * magnitude + denominator) / (2 * denominator);
    return numerator < 0 ? -rounded : rounded;
}

microseconds floorAtZero(microseconds t) { return t < microseconds(0) ? microseconds(0) : t; }

// Runs a caller's callback to its end; keeping the callable in this frame
// keeps a capturing coroutine lambda alive while its task runs.
QCoro::Task<void> runCallback(std::function<QCoro::Task<void>()> callback)
{
    if (!callback)
        co_return;
    auto task = callback();
    co_await std::move(task);
}

enum class Glyph { Play, Pause, Linked, Unlinked, Close };

// Small line icons in the given colour (Qt has no Material icon font).
QIcon paintGlyphIcon(Glyph glyph, const QColor& color, const QColor& disabledColor)
{
    const auto paint = [glyph](const QColor& c) {
        const qreal dpr = 2;
        QPixmap pixmap(QSize(20, 20) * dpr);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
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
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(5, 4, 3.5, 12), 1, 1);
            p.drawRoundedRect(QRectF(11.5, 4, 3.5, 12), 1, 1);
            break;
        case Glyph::Linked:
            // Two chain links hooked into each other.
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(2, 7, 9, 6), 3, 3);
            p.drawRoundedRect(QRectF(9, 7, 9, 6), 3, 3);
            break;
        case Glyph::Unlinked:
            // The same links pulled apart, with a break between them.
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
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
    icon.addPixmap(paint(disabledColor.isValid() ? disabledColor : color), QIcon::Disabled);
    return icon;
}

// The page redraws on every drag step: icons are painted once per colour.
QIcon glyphIcon(Glyph glyph, const QColor& color, const QColor& disabledColor = {})
{
    static QHash<QString, QIcon> cache;
    const QString key = QStringLiteral("%1/%2/%3").arg(int(glyph)).arg(color.rgba()).arg(disabledColor.rgba());
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, paintGlyphIcon(glyph, color, disabledColor));
    return *it;
}

QPushButton* makeButton(const QString& text, const char* kind, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setProperty("kind", QString::fromLatin1(kind));
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QFrame* makeCard(QWidget* parent)
{
    auto* card = new QFrame(parent);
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
    edit->setTabChangesFocus(true);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    return edit;
}

// The field's text as typed: toPlainText() would turn no-break spaces into
// plain ones. Positions stay those of the field's cursor (one unit per
// paragraph break).
QString fieldText(const QPlainTextEdit* edit)
{
    QString raw = edit->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw;
}

void fitHeight(QPlainTextEdit* edit, int lines)
{
    const int lineHeight = edit->fontMetrics().lineSpacing();
    edit->setFixedHeight(lines * lineHeight + 26);
}

} // namespace

// ---- opening ---------------------------------------------------------------

SubtitleEditDialog::SubtitleEditDialog(SubtitleEditPageArgs args, QWidget* parent)
    : QDialog(parent ? parent->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint)
    , m_args(std::move(args))
{
    setObjectName(QStringLiteral("subtitleEditPage"));
    setWindowTitle(kTitle);
    setModal(true);

    m_waveformService = m_args.waveformService;
    if (!m_waveformService) {
        // A real decode on top of the service's own structure check: a file
        // Qt cannot draw would leave the strip empty.
        m_waveformService = std::make_shared<SubtitleWaveformService>(nullptr, [](const QString& path) {
            return SubtitleWaveformService::isUsablePng(path) && !QImage(path).isNull();
        });
    }

    m_linkagePolicy = SubtitleBoundaryLinkagePolicy::fromInitialCues(m_args.cue, m_args.nextCue, m_args.previousCue);
    m_currentCue = m_args.cue;
    m_previousCue = m_args.previousCue;
    m_nextCue = m_args.nextCue;

    m_previewResetTimer = new QTimer(this);
    m_previewResetTimer->setSingleShot(true);
    connect(m_previewResetTimer, &QTimer::timeout, this, [this] {
        if (isOpen() && m_previewingSegment == m_previewResetMarker) {
            m_previewingSegment.reset();
            render();
        }
    });
    m_waveformRefreshTimer = new QTimer(this);
    m_waveformRefreshTimer->setSingleShot(true);
    m_waveformRefreshTimer->setInterval(kWaveformRefreshDelay);
    connect(m_waveformRefreshTimer, &QTimer::timeout, this, [this] {
        if (isOpen())
            spawn(kSource, loadWaveformIfPossible(false));
    });

    buildUi();
    applyStyle();
    followParentWindow();

    auto* save = new QShortcut(QKeySequence::Save, this);
    save->setContext(Qt::WindowShortcut);
    connect(save, &QShortcut::activated, this, [this] {
        if (m_saveButton->isEnabled())
            guarded(kSource, [this] { handleSave(); });
    });

    validate();
    render();
    spawn(kSource, loadWaveformIfPossible(true));
}

SubtitleEditDialog::~SubtitleEditDialog()
{
    const bool wasOpen = isOpen();
    releasePage();
    // Taken down with its window: whoever awaits the page gets none instead
    // of waiting for ever.
    if (wasOpen)
        Q_EMIT finished(QDialog::Rejected);
}

void SubtitleEditDialog::buildUi()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // App bar: close control and title.
    auto* appBar = new QWidget(this);
    appBar->setObjectName(QStringLiteral("editAppBar"));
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
    connect(closeButton, &QToolButton::clicked, this, &QDialog::reject);
    barLayout->addWidget(closeButton);
    auto* title = new QLabel(kTitle, appBar);
    title->setObjectName(QStringLiteral("editTitle"));
    barLayout->addWidget(title, 1);
    root->addWidget(appBar);

    // Scrolling body, a centred column of cards.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("editBody"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* scrollContent = new QWidget;
    scrollContent->setObjectName(QStringLiteral("editBodyContent"));
    auto* centring = new QHBoxLayout(scrollContent);
    centring->setContentsMargins(24, 20, 24, 24);
    auto* column = new QWidget(scrollContent);
    column->setMaximumWidth(kContentMaxWidth);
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
    m_waveformStack = new QStackedWidget(waveCard);
    m_waveformStack->setFixedHeight(SubtitleWaveformTimeline::kHeight);
    m_waveformLoading = new QWidget(m_waveformStack);
    m_waveformLoading->setObjectName(QStringLiteral("waveformLoading"));
    auto* loadingLayout = new QVBoxLayout(m_waveformLoading);
    loadingLayout->addStretch(1);
    auto* progress = new QProgressBar(m_waveformLoading);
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

    m_singleTextSection = new QWidget(textCard);
    auto* single = new QVBoxLayout(m_singleTextSection);
    single->setContentsMargins(0, 0, 0, 0);
    single->setSpacing(8);
    single->addWidget(makeCaption(QStringLiteral("句子内容"), m_singleTextSection));
    m_textEdit = makeTextField(QStringLiteral("textField"), m_singleTextSection);
    m_textEdit->setPlainText(m_args.cue.text);
    fitHeight(m_textEdit, 3);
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
        format.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
        all.mergeBlockFormat(format);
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
    m_textEdit->installEventFilter(this);
    m_textEdit->viewport()->installEventFilter(this);
    connect(m_textEdit, &QPlainTextEdit::textChanged, this, [this] {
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
    connect(m_previewButton, &QPushButton::clicked, this, [this] { spawn(kSource, handlePreview()); });
    singleActions->addWidget(m_previewButton);
    m_splitButton = makeButton(QStringLiteral("以光标处进行分句"), "outlined", m_singleTextSection);
    m_splitButton->setObjectName(QStringLiteral("splitButton"));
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
        m_timeLabels[row]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(m_timeLabels[row], row, 1);
        cells << m_timeLabels[row];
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
            auto* nudge = makeButton(QStringLiteral("%1%2ms").arg(delta > 0 ? QStringLiteral("+") : QString()).arg(delta),
                                     "nudge", timeCard);
            nudge->setObjectName(QStringLiteral("nudge%1_%2").arg(row).arg(delta));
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
        if (row == 1)
            m_middleRow = cells;
    }
    grid->setColumnStretch(7, 1);
    connect(m_startLinkButton, &QToolButton::clicked, this, [this] { guarded(kSource, [this] { detachStartLink(); }); });
    connect(m_endLinkButton, &QToolButton::clicked, this, [this] { guarded(kSource, [this] { detachEndLink(); }); });
    body->addWidget(timeCard);

    // 6. Validation text.
    m_validationLabel = new QLabel(column);
    m_validationLabel->setObjectName(QStringLiteral("validationError"));
    m_validationLabel->setWordWrap(true);
    m_validationLabel->setProperty("error", true);
    body->addWidget(m_validationLabel);
    body->addStretch(1);

    // Bottom bar.
    auto* bottomBar = new QWidget(this);
    bottomBar->setObjectName(QStringLiteral("editBottomBar"));
    bottomBar->setAttribute(Qt::WA_StyledBackground);
    auto* bottom = new QHBoxLayout(bottomBar);
    bottom->setContentsMargins(24, 12, 24, 12);
    bottom->setSpacing(12);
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

    m_snackBars = new SnackBarHost(this);
}

void SubtitleEditDialog::applyStyle()
{
    // The application's palette: the one of this widget also carries what the
    // style sheet below sets, and would feed back into it.
    const QPalette source = QApplication::palette();
    m_styledFor = source.cacheKey();
    const AppColorScheme c = colorSchemeFor(source);
    const bool dark = isDarkPalette(source);
    const QColor page = dark ? c.background : alphaBlend(withAlpha(c.primary, 0.035), c.background);
    const QColor card = elevatedSurface(source, 1);
    const QColor outline = alphaBlend(withAlpha(c.onSurface, dark ? 0.22 : 0.14), card);
    const QColor muted = alphaBlend(withAlpha(c.onSurface, 0.6), card);
    const QColor tonal = alphaBlend(withAlpha(c.primary, dark ? 0.22 : 0.12), card);
    const QColor tonalHover = alphaBlend(withAlpha(c.primary, dark ? 0.3 : 0.18), card);
    const QColor hover = alphaBlend(withAlpha(c.primary, 0.08), card);
    const QColor disabled = alphaBlend(withAlpha(c.onSurface, 0.38), card);
    const QColor disabledFill = alphaBlend(withAlpha(c.onSurface, 0.12), card);
    const QColor timeFill = alphaBlend(withAlpha(c.onSurface, dark ? 0.08 : 0.04), card);
    const auto n = [](const QColor& color) { return color.name(QColor::HexArgb); };
    // Rules reach only the page's own parts, not the snack bar above them.
    const auto scoped = [](const QString& rules) {
        QString out;
        for (const QString& scope : {QStringLiteral("#editAppBar"), QStringLiteral("#editBodyContent"),
                                     QStringLiteral("#editBottomBar")}) {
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
    css += QStringLiteral("#editAppBar QLabel#editTitle { font-size: 20px; font-weight: 600; color: %1; }").arg(n(c.onSurface));
    css += QStringLiteral("#editBody, #editBodyContent { background: transparent; }");
    QString parts;
    parts += QStringLiteral("$QFrame[card=\"true\"] { background: %1; border: 1px solid %2; border-radius: 12px; }")
               .arg(n(card), n(outline));
    parts += QStringLiteral("$QLabel { color: %1; font-size: 14px; }").arg(n(c.onSurface));
    parts += QStringLiteral("$QLabel[caption=\"true\"] { color: %1; font-size: 13px; font-weight: 600; }").arg(n(muted));
    parts += QStringLiteral("$QLabel[muted=\"true\"] { color: %1; font-size: 13px; }").arg(n(muted));
    parts += QStringLiteral("$QLabel[rowLabel=\"true\"] { font-size: 15px; font-weight: 600; min-width: 40px; }");
    parts += QStringLiteral("$QLabel[error=\"true\"] { color: %1; font-size: 14px; }").arg(n(c.error));
    parts += QStringLiteral("$QLabel[placeholderBox=\"true\"] { color: %1; background: %2; border-radius: 12px; }")
               .arg(n(muted), n(timeFill));
    parts += QStringLiteral("$QLabel[timeBox=\"true\"] { background: %1; border: 1px solid %2; border-radius: 6px;"
                          " padding: 4px 10px; min-width: 104px; font-family: 'DejaVu Sans Mono', monospace;"
                          " font-size: 15px; }")
               .arg(n(timeFill), n(outline));
    parts += QStringLiteral("$QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                          " padding: 4px 6px; font-size: 16px; selection-background-color: %4;"
                          " selection-color: %5; }"
                          "$QPlainTextEdit:focus { border: 2px solid %4; padding: 3px 5px; }")
               .arg(n(c.surface), n(c.onSurface), n(outline), n(c.primary), n(c.onPrimary));
    parts += QStringLiteral("$QPushButton { border-radius: 18px; padding: 7px 18px; min-height: 22px;"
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
               .arg(n(c.primary), n(c.onPrimary), n(c.primary.lighter(110)), n(tonal), n(c.primary), n(tonalHover),
                    n(outline), n(hover), n(disabledFill))
               .arg(n(disabled));
    parts += QStringLiteral("$QToolButton { border: none; border-radius: 16px; background: transparent; }"
                          "$QToolButton:hover { background: %1; }"
                          "$QToolButton[link=\"true\"]:enabled { background: %2; }")
               .arg(n(hover), n(tonal));
    css += scoped(parts);
    setStyleSheet(css);

    if (auto* closeButton = findChild<QToolButton*>(QStringLiteral("closeButton")))
        closeButton->setIcon(glyphIcon(Glyph::Close, c.onSurface));
    if (m_args.blurTextContent) {
        // The text itself is hidden under its blurred shadow.
        QPalette p = m_textEdit->palette();
        p.setColor(QPalette::Text, withAlpha(c.onSurface, 0.9));
        m_textEdit->setPalette(p);
    }
}

void SubtitleEditDialog::followParentWindow()
{
    QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    if (!host) {
        resize(1000, 720);
        return;
    }
    m_followedWindow = host;
    host->installEventFilter(this);
    setGeometry(host->geometry());
}

bool SubtitleEditDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_followedWindow && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        setGeometry(m_followedWindow->geometry());
    // A click or focus places the caret even where it already was.
    if ((watched == m_textEdit && event->type() == QEvent::FocusIn)
        || (m_textEdit && watched == m_textEdit->viewport() && event->type() == QEvent::MouseButtonPress))
        m_cursorPlaced = true;
    return QDialog::eventFilter(watched, event);
}

void SubtitleEditDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ApplicationPaletteChange && m_saveButton
        && QApplication::palette().cacheKey() != m_styledFor) {
        applyStyle();
        render();
    }
    QDialog::changeEvent(event);
}

// ---- drawing -----------------------------------------------------------------

QString SubtitleEditDialog::formatDuration(microseconds duration)
{
    const bool negative = duration < microseconds(0);
    qint64 ms = (negative ? -duration.count() : duration.count()) / 1000;
    const qint64 hours = ms / 3'600'000;
    const qint64 minutes = ms / 60'000 % 60;
    const qint64 seconds = ms / 1000 % 60;
    ms %= 1000;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    QString text = QStringLiteral("%1:%2.%3").arg(two(minutes), two(seconds)).arg(ms, 3, 10, QLatin1Char('0'));
    if (hours >= 1)
        text = two(hours) + QLatin1Char(':') + text;
    return negative ? QLatin1Char('-') + text : text;
}

bool SubtitleEditDialog::hasStartLink() const
{
    return m_previousCue.has_value() && m_linkagePolicy.allowPreviousLinkage;
}

bool SubtitleEditDialog::hasEndLink() const
{
    return m_nextCue.has_value() && m_linkagePolicy.allowNextLinkage;
}

bool SubtitleEditDialog::isWaveformRefreshPending() const
{
    return m_waveformRefreshTimer->isActive();
}

void SubtitleEditDialog::render()
{
    const AppColorScheme c = colorSchemeFor(QApplication::palette());
    const QColor disabled = alphaBlend(withAlpha(c.onSurface, 0.38), c.surface);

    renderWaveformSection();

    const auto setPreview = [&](QPushButton* button, bool playing) {
        if (!button)
            return;
        button->setText(playing ? kStopPreview : kPreview);
        button->setIcon(glyphIcon(playing ? Glyph::Pause : Glyph::Play, c.primary, disabled));
    };
    setPreview(m_previewButton, m_previewingSegment == -1);
    setPreview(m_partPreviewButtons[0], m_previewingSegment == 0);
    setPreview(m_partPreviewButtons[1], m_previewingSegment == 1);

    m_singleTextSection->setVisible(!m_isSplitMode);
    m_splitTextSection->setVisible(m_isSplitMode);
    for (QWidget* cell : m_middleRow)
        cell->setVisible(m_isSplitMode);

    m_timeLabels[0]->setText(formatDuration(m_currentCue.startTime));
    m_timeLabels[1]->setText(m_splitPoint ? formatDuration(*m_splitPoint) : QStringLiteral("--:--.---"));
    m_timeLabels[2]->setText(formatDuration(m_currentCue.endTime));

    const auto setLink = [&](QToolButton* button, bool linked, const QString& on, const QString& off) {
        button->setEnabled(linked);
        button->setIcon(glyphIcon(linked ? Glyph::Linked : Glyph::Unlinked, c.primary, disabled));
        button->setToolTip(linked ? on : off);
    };
    setLink(m_startLinkButton, hasStartLink(), kStartLinked, kStartUnlinked);
    setLink(m_endLinkButton, hasEndLink(), kEndLinked, kEndUnlinked);

    m_validationLabel->setText(m_validationError.value_or(QString()));
    m_validationLabel->setVisible(m_validationError.has_value());
    m_saveButton->setEnabled(!m_validationError.has_value());
}

void SubtitleEditDialog::renderWaveformSection()
{
    if (m_isLoadingWaveform) {
        m_waveformStack->setCurrentWidget(m_waveformLoading);
        return;
    }
    if (!m_waveformData) {
        m_waveformMessageLabel->setText(m_waveformMessage.value_or(kNoWaveform));
        m_waveformStack->setCurrentWidget(m_waveformMessageLabel);
        return;
    }
    if (m_timeline->data() != *m_waveformData)
        m_timeline->setData(*m_waveformData);
    m_timeline->setCues(m_currentCue, m_previousCue, m_nextCue);
    m_timeline->setSplitPoint(m_splitPoint);
    m_waveformStack->setCurrentWidget(m_timeline);
}

void SubtitleEditDialog::showSnackBar(const QString& text)
{
    m_snackBars->showSnackBar(text);
}

// ---- validation and boundary edits -------------------------------------------

void SubtitleEditDialog::validate()
{
    m_validationError = SubtitleBoundaryEditService::validateCurrentRange(m_currentCue.startTime, m_currentCue.endTime);
    if (m_validationError || !m_isSplitMode)
        return;
    if (!m_splitPoint) {
        m_validationError = kSplitPointInvalid;
        return;
    }
    if (*m_splitPoint - m_currentCue.startTime < kMinPart || m_currentCue.endTime - *m_splitPoint < kMinPart) {
        m_validationError = kSplitPartTooShort;
        return;
    }
    if (!m_firstPartEdit || !m_secondPartEdit || text::trim(fieldText(m_firstPartEdit)).isEmpty()
        || text::trim(fieldText(m_secondPartEdit)).isEmpty())
        m_validationError = kSplitPartEmpty;
}

void SubtitleEditDialog::takeEditResult(const SubtitleBoundaryEditResult& result)
{
    m_currentCue = result.currentCue();
    m_linkagePolicy = result.policy;
    m_previousCue = result.previous;
    m_nextCue = result.next;
    if (m_isSplitMode && m_splitPoint)
        m_splitPoint = clampMiddleForSplit(*m_splitPoint);
    validate();
    render();
}

void SubtitleEditDialog::applyBoundaryEdit(const CueBoundaryChange& change)
{
    takeEditResult(SubtitleBoundaryEditService::applyCueBoundaryEdit(m_currentCue, m_linkagePolicy, m_nextCue,
                                                                     m_previousCue, change));
    scheduleWaveformRefreshIfNeeded();
}

microseconds SubtitleEditDialog::clampStartForSplit(microseconds t) const
{
    if (m_isSplitMode && m_splitPoint)
        t = std::min(t, *m_splitPoint - kMinPart);
    t = std::min(t, m_currentCue.endTime - kOneMs);
    return floorAtZero(t);
}

microseconds SubtitleEditDialog::clampEndForSplit(microseconds t) const
{
    if (m_isSplitMode && m_splitPoint)
        t = std::max(t, *m_splitPoint + kMinPart);
    t = std::max(t, m_currentCue.startTime + kOneMs);
    return floorAtZero(t);
}

microseconds SubtitleEditDialog::clampMiddleForSplit(microseconds t) const
{
    if (!m_isSplitMode)
        return t;
    const microseconds lo = m_currentCue.startTime + kMinPart;
    const microseconds hi = m_currentCue.endTime - kMinPart;
    if (hi < lo || t < lo)
        return lo;
    return t > hi ? hi : t;
}

microseconds SubtitleEditDialog::clampForTimelineStart(microseconds t) const
{
    if (m_waveformData)
        t = floorAtZero(std::min(std::max(t, m_waveformData->windowStart), m_waveformData->windowEnd - kOneMs));
    return clampStartForSplit(t);
}

microseconds SubtitleEditDialog::clampForTimelineEnd(microseconds t) const
{
    if (m_waveformData)
        t = floorAtZero(std::min(std::max(t, m_waveformData->windowStart + kOneMs), m_waveformData->windowEnd));
    return clampEndForSplit(t);
}

microseconds SubtitleEditDialog::clampForTimelineMiddle(microseconds t) const
{
    if (m_waveformData)
        t = std::min(std::max(t, m_waveformData->windowStart), m_waveformData->windowEnd);
    return clampMiddleForSplit(t);
}

void SubtitleEditDialog::nudgeStart(int deltaMs)
{
    const microseconds t = clampStartForSplit(floorAtZero(m_currentCue.startTime + milliseconds(deltaMs)));
    applyBoundaryEdit({.newStart = t});
}

void SubtitleEditDialog::nudgeEnd(int deltaMs)
{
    const microseconds t = clampEndForSplit(floorAtZero(m_currentCue.endTime + milliseconds(deltaMs)));
    applyBoundaryEdit({.newEnd = t});
}

void SubtitleEditDialog::nudgeMiddle(int deltaMs)
{
    if (!m_isSplitMode || !m_splitPoint)
        return;
    m_splitPoint = clampMiddleForSplit(*m_splitPoint + milliseconds(deltaMs));
    validate();
    render();
}

void SubtitleEditDialog::applyDraggedStart(microseconds time)
{
    applyBoundaryEdit({.newStart = clampForTimelineStart(time)});
}

void SubtitleEditDialog::applyDraggedEnd(microseconds time)
{
    applyBoundaryEdit({.newEnd = clampForTimelineEnd(time)});
}

void SubtitleEditDialog::applyDraggedMiddle(microseconds time)
{
    if (!m_isSplitMode)
        return;
    m_splitPoint = clampForTimelineMiddle(time);
    validate();
    render();
}

void SubtitleEditDialog::detachStartLink()
{
    detachLink(true);
}

void SubtitleEditDialog::detachEndLink()
{
    detachLink(false);
}

void SubtitleEditDialog::detachLink(bool atStart)
{
    if (atStart ? !hasStartLink() : !hasEndLink())
        return;
    // The edge moves 50 ms away from the neighbour as it is now; when the cue
    // is too short for that, the edit would link them again.
    const SubtitleCue neighbour = atStart ? *m_previousCue : *m_nextCue;
    SubtitleBoundaryLinkagePolicy::Changes unlink;
    CueBoundaryChange change;
    if (atStart) {
        unlink.allowPreviousLinkage = false;
        change.newStart = clampStartForSplit(m_currentCue.startTime + kMinPart);
    } else {
        unlink.allowNextLinkage = false;
        change.newEnd = clampEndForSplit(m_currentCue.endTime - kMinPart);
    }
    const SubtitleBoundaryEditResult result = SubtitleBoundaryEditService::applyCueBoundaryEdit(
        m_currentCue, m_linkagePolicy.copyWith(unlink), m_nextCue, m_previousCue, change);
    const microseconds gap = atStart ? result.currentCue().startTime - neighbour.endTime
                                     : neighbour.startTime - result.currentCue().endTime;
    if (gap < kMinPart) {
        showSnackBar(atStart ? kCannotDetachStart : kCannotDetachEnd);
        return;
    }
    takeEditResult(result);
    scheduleWaveformRefreshIfNeeded();
}

// ---- splitting ---------------------------------------------------------------

void SubtitleEditDialog::enterSplitMode()
{
    if (m_args.blurTextContent || m_isSplitMode)
        return;
    if (m_currentCue.duration() < kMinSplittable) {
        showSnackBar(kCueTooShortToSplit);
        return;
    }
    const QTextCursor cursor = m_textEdit->textCursor();
    if (!m_cursorPlaced) {
        showSnackBar(kNoCursor);
        return;
    }
    if (cursor.hasSelection()) {
        showSnackBar(kSelectionNotCollapsed);
        return;
    }
    // Document positions count UTF-16 units of the plain text (a line break is one).
    const QString textValue = fieldText(m_textEdit);
    const qint64 offset = cursor.position();
    const qint64 length = textValue.size();
    if (offset <= 0 || offset >= length) {
        showSnackBar(kCursorAtEdge);
        return;
    }
    const QString first = textValue.left(offset);
    const QString second = textValue.mid(offset);
    if (text::trim(first).isEmpty() || text::trim(second).isEmpty()) {
        showSnackBar(kSplitPartEmpty);
        return;
    }
    const qint64 durationMs = m_currentCue.duration().count() / 1000;
    const microseconds splitTime = m_currentCue.startTime + milliseconds(roundedDivision(durationMs * offset, length));

    m_isSplitMode = true;
    m_splitPoint = clampMiddleForSplit(splitTime);

    auto* layout = static_cast<QVBoxLayout*>(m_splitTextSection->layout());
    const auto addPart = [&](int part, const QString& caption, const QString& value) {
        if (part == 1)
            layout->addSpacing(6);
        layout->addWidget(makeCaption(caption, m_splitTextSection));
        auto* edit = makeTextField(part == 0 ? QStringLiteral("firstPartField") : QStringLiteral("secondPartField"),
                                   m_splitTextSection);
        edit->setPlainText(value);
        fitHeight(edit, 2);
        if (m_args.readOnlyText) {
            edit->setReadOnly(true);
            edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        } else {
            connect(edit, &QPlainTextEdit::textChanged, this, [this] {
                validate();
                render();
            });
        }
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(edit, 1);
        auto* preview = makeButton(kPreview, "tonal", m_splitTextSection);
        preview->setObjectName(QStringLiteral("partPreviewButton%1").arg(part));
        preview->setMinimumWidth(120);
        connect(preview, &QPushButton::clicked, this, [this, part] { spawn(kSource, handlePreviewSegment(part)); });
        row->addWidget(preview, 0, Qt::AlignTop);
        layout->addLayout(row);
        (part == 0 ? m_firstPartEdit : m_secondPartEdit) = edit;
        m_partPreviewButtons[part] = preview;
    };
    addPart(0, QStringLiteral("第一句"), first);
    addPart(1, QStringLiteral("第二句"), second);
    m_timeline->setOnMiddleDragged([this](microseconds t) { guarded(kSource, [&] { applyDraggedMiddle(t); }); });

    validate();
    render();
    m_firstPartEdit->setFocus();
}

// ---- previews ----------------------------------------------------------------

QCoro::Task<void> SubtitleEditDialog::handlePreview()
{
    if (m_previewingSegment == -1) {
        auto stopping = stopSegmentPreview();
        co_await std::move(stopping);
        co_return;
    }
    if (const auto error =
            SubtitleBoundaryEditService::validateCurrentRange(m_currentCue.startTime, m_currentCue.endTime)) {
        m_validationError = error;
        render();
        co_return;
    }
    auto playing = playPreview(m_currentCue.startTime, m_currentCue.endTime, -1);
    co_await std::move(playing);
}

QCoro::Task<void> SubtitleEditDialog::handlePreviewSegment(int part)
{
    if (!m_isSplitMode || !m_splitPoint)
        co_return;
    if (m_previewingSegment == part) {
        auto stopping = stopSegmentPreview();
        co_await std::move(stopping);
        co_return;
    }
    const microseconds start = part == 0 ? m_currentCue.startTime : *m_splitPoint;
    const microseconds end = part == 0 ? *m_splitPoint : m_currentCue.endTime;
    auto playing = playPreview(start, end, part);
    co_await std::move(playing);
}

QCoro::Task<void> SubtitleEditDialog::playPreview(microseconds start, microseconds end, int marker)
{
    QPointer<SubtitleEditDialog> self(this);
    const auto preview = m_args.onPreviewRange;
    if (preview) {
        auto task = preview(start, end, true);
        co_await std::move(task);
    }
    if (!self || !self->isOpen())
        co_return;
    m_previewingSegment = marker;
    schedulePreviewReset(end - start, marker);
    render();
}

void SubtitleEditDialog::schedulePreviewReset(microseconds length, int marker)
{
    m_previewResetTimer->stop();
    m_previewResetMarker = marker;
    m_previewResetTimer->start(std::chrono::ceil<milliseconds>(length) + kPreviewResetGrace);
}

QCoro::Task<void> SubtitleEditDialog::stopSegmentPreview()
{
    QPointer<SubtitleEditDialog> self(this);
    m_previewResetTimer->stop();
    auto task = runCallback(m_args.onStopPreview);
    co_await std::move(task);
    if (!self || !self->isOpen())
        co_return;
    m_previewingSegment.reset();
    render();
}

// ---- waveform ----------------------------------------------------------------

QCoro::Task<void> SubtitleEditDialog::loadWaveformIfPossible(bool showLoading)
{
    const int generation = ++m_waveformGeneration;
    if (showLoading || !m_waveformData)
        m_isLoadingWaveform = true;
    m_waveformMessage.reset();
    renderWaveformSection();

    QPointer<SubtitleEditDialog> self(this);
    const std::shared_ptr<SubtitleWaveformService> service = m_waveformService;
    auto task = service->generateForCue(m_linkagePolicy.allowNextLinkage, m_linkagePolicy.allowPreviousLinkage,
                                        m_currentCue, m_nextCue, m_previousCue, m_args.video);
    const std::optional<SubtitleWaveformData> data = co_await std::move(task);
    if (!self || !self->isOpen() || generation != self->m_waveformGeneration)
        co_return;
    m_isLoadingWaveform = false;
    m_waveformData = data;
    m_waveformMessage = data ? std::nullopt : std::optional<QString>(kWaveformUnavailable);
    renderWaveformSection();
}

void SubtitleEditDialog::scheduleWaveformRefreshIfNeeded()
{
    if (!m_waveformData)
        return;
    const SubtitleWaveformWindow desired =
        SubtitleWaveformService::windowFor(m_linkagePolicy.allowNextLinkage, m_linkagePolicy.allowPreviousLinkage,
                                           m_currentCue, m_nextCue, m_previousCue, m_args.video.duration);
    if (desired.start >= m_waveformData->windowStart && m_waveformData->windowEnd >= desired.end)
        return;
    m_waveformRefreshTimer->start(); // restarts a pending one: one reload after the last edit
}

// ---- saving and closing --------------------------------------------------------

void SubtitleEditDialog::handleSave()
{
    if (!isOpen())
        return;
    applyBoundaryEdit({});
    if (m_validationError)
        return;

    const IsoDateTime now = IsoDateTime::nowLocal();
    const auto stamped = [&](const std::optional<SubtitleCue>& cue) -> std::optional<SubtitleCue> {
        if (!cue)
            return std::nullopt;
        return cue->copyWith({.updatedAt = now});
    };

    QList<SubtitleCue> cues;
    if (m_isSplitMode && m_splitPoint) {
        SubtitleCue first = m_currentCue;
        first.id = m_args.cue.id;
        first.endTime = *m_splitPoint;
        first.text = text::trim(fieldText(m_firstPartEdit));
        first.index = m_args.cue.index;
        first.isMerged = false;
        first.mergedFrom.clear();
        first.createdAt = m_args.cue.createdAt;
        first.updatedAt = now;
        SubtitleCue second;
        second.id = QStringLiteral("split_") + QString::number(now.microsecondsSinceEpoch());
        second.startTime = *m_splitPoint;
        second.endTime = m_currentCue.endTime;
        second.text = text::trim(fieldText(m_secondPartEdit));
        second.index = m_args.cue.index;
        second.isMerged = false;
        second.createdAt = now;
        second.updatedAt = now;
        cues << first << second;
    } else {
        SubtitleCue cue = m_currentCue;
        cue.text = m_args.readOnlyText ? m_args.cue.text : text::trim(fieldText(m_textEdit));
        cue.updatedAt = now;
        cues << cue;
    }

    m_result = SubtitleBoundaryEditResult{
        .editedCueId = m_args.cue.id,
        .cues = cues,
        .policy = m_linkagePolicy,
        .previous = stamped(m_previousCue),
        .next = stamped(m_nextCue),
    };
    accept();
}

void SubtitleEditDialog::releasePage()
{
    if (m_closed)
        return;
    m_closed = true;
    m_previewResetTimer->stop();
    m_waveformRefreshTimer->stop();
    if (m_previewingSegment) {
        m_previewingSegment.reset();
        spawn(kSource, runCallback(m_args.onStopPreview)); // not awaited
    }
    if (m_followedWindow)
        m_followedWindow->removeEventFilter(this);
}

void SubtitleEditDialog::done(int result)
{
    releasePage();
    QDialog::done(result);
}

// ---- showing -------------------------------------------------------------------

QCoro::Task<std::optional<SubtitleBoundaryEditResult>> showSubtitleEditPage(QWidget* context,
                                                                           SubtitleEditPageArgs args)
{
    Navigator* navigator = context ? Navigator::of(context) : nullptr;
    if (!navigator)
        navigator = RootNavigatorKey::currentNavigator();
    auto* dialog = new SubtitleEditDialog(std::move(args), context ? context : navigator);

    // Completed directly from `finished`, even when the page goes down with
    // its window (a queued resumption aimed at the dialog would be dropped
    // with it).
    auto result = std::make_shared<std::optional<SubtitleBoundaryEditResult>>();
    auto closed = std::make_shared<QFutureInterface<void>>();
    closed->reportStarted();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, result, closed] {
        if (closed->isFinished())
            return;
        *result = dialog->editResult();
        closed->reportFinished();
    });

    if (navigator) {
        spawn(kSource, navigator->showDialog(dialog, RouteSettings{}, RouteInfo::Kind::Dialog));
    } else {
        QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
    }
    const QFuture<void> finished = closed->future();
    co_await finished;
    const std::optional<SubtitleBoundaryEditResult> value = *result;
    co_return value;
}

} // namespace parlowen
