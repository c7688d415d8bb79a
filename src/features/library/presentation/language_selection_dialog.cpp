/*
 * Provides the pieces of the language dialog. LanguageComboBox lists the supported languages with
 * each code as item data and each native name under a private role. Its list delegate and its own
 * paintEvent both draw entries through paintLanguage, and both size hints measure the same "name,
 * gap, (native name)" width. RoundedBox paints a rounded rectangle from the palette and frames the
 * summary. LanguageSelectionDialog keeps the two choices as optionals set from the boxes'
 * activated signals, and refresh re-derives the summary, the confirm button and the dialog size
 * after each choice.
 */
#include "features/library/presentation/language_selection_dialog.h"

#include "features/library/presentation/library_dialogs.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/wheel_passes_to_page.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QVBoxLayout>

namespace parlowen {

namespace {

// Qt::UserRole itself holds the language code that addItem stores, so the native name takes the
// next role.
constexpr int kNativeNameRole = Qt::UserRole + 1;
// Pixel gap between the name and the bracketed native name. Painting and both size hints use it,
// so they agree on width.
constexpr int kNameGap = 8;

QFont smallerFont(QFont font)
{
    // QFontInfo resolves the real pixel size even for a point-sized font. Two pixels less, never
    // below 9: 14 px gives 12 px, 10 px gives 9 px.
    font.setPixelSize(std::max(9, QFontInfo(font).pixelSize() - 2));
    return font;
}

// Draws "name  (native name)" into `rect`, the second part small and grey.
void paintLanguage(QPainter& painter, const QRect& rect, const QFont& font, const QColor& color, const QString& name,
                   const QString& nativeName)
{
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    const QFontMetrics metrics(font);
    // The name gets the whole width first; the native name only gets what is left.
    const QString shownName = metrics.elidedText(name, Qt::ElideRight, rect.width());
    painter.drawText(rect, Qt::AlignVCenter | Qt::AlignLeft, shownName);
    const int used = metrics.horizontalAdvance(shownName) + kNameGap;
    // Example: with a 200 px rect and a 150 px name, `used` is 158, and "(native)" is elided into
    // the remaining 42 px. A name elided to the full width leaves nothing, and the native name is
    // skipped.
    if (!nativeName.isEmpty() && used < rect.width()) {
        const QFont small = smallerFont(font);
        painter.setFont(small);
        // 60% of the colour's own alpha, so an already translucent (disabled) colour fades
        // further.
        painter.setPen(withAlpha(color, color.alphaF() * 0.6));
        const QRect rest = rect.adjusted(used, 0, 0, 0);
        const QString text = QFontMetrics(small).elidedText(QStringLiteral("(") + nativeName + u')', Qt::ElideRight,
                                                            rest.width());
        painter.drawText(rest, Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    // Restored so that the caller's font and pen are unchanged after the call.
    painter.restore();
}

// The rows of the open list: name, then the native name in small grey text.
class LanguageItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        // Cleared so the style draws only the row background, selection and focus; paintLanguage
        // draws the text afterwards.
        plain.text.clear();
        // The style fills the current row a shade lighter than Highlight:
        // darker first, so the row's text keeps 4.5:1.
        plain.palette.setColor(
            QPalette::Highlight,
            legibleOn(plain.palette.color(QPalette::Highlight), plain.palette.color(QPalette::HighlightedText), 5.2));
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : nullptr;
        // With no widget there is no style, so the background is skipped and only the text is
        // drawn.
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, widget);
        const bool selected = option.state & QStyle::State_Selected;
        // Taken from the unmodified option palette, so the text colour is the one the darkened
        // Highlight was checked against.
        const QColor color = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        paintLanguage(*painter, option.rect.adjusted(12, 0, -8, 0), option.font, color,
                      index.data(Qt::DisplayRole).toString(), index.data(kNativeNameRole).toString());
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QFontMetrics metrics(option.font);
        // 20 is the 12 + 8 px inset used by paint. The height gets at least 16 px beyond a line of
        // text.
        const int width = 20 + metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + kNameGap
            + QFontMetrics(smallerFont(option.font))
                  .horizontalAdvance(QStringLiteral("(") + index.data(kNativeNameRole).toString() + u')');
        // Never smaller than the base delegate's hint in either direction.
        return QSize(std::max(size.width(), width), std::max(size.height(), metrics.height() + 16));
    }
};

} // namespace

RoundedBox::RoundedBox(Look look, QWidget* parent)
    : QWidget(parent)
    , m_look(look)
{}

void RoundedBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A half-pixel inset places the 1 px pen on pixel centres, so the antialiased border is not
    // clipped at the widget edge.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPalette& colors = palette();
    // Colours are read from the palette on every paint, which is how the box follows theme
    // changes.
    switch (m_look) {
    case Look::outline:
        painter.setPen(QPen(colors.color(QPalette::Mid), 1));
        painter.setBrush(Qt::NoBrush);
        break;
    case Look::greyFill:
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.color(QPalette::AlternateBase));
        break;
    case Look::primaryTint:
        // Border at 30% and fill at 10% of the primary colour.
        painter.setPen(QPen(withAlpha(colorSchemeFor(colors).primary, 0.3), 1));
        painter.setBrush(withAlpha(colorSchemeFor(colors).primary, 0.1));
        break;
    }
    painter.drawRoundedRect(shape, 8, 8);
}

LanguageComboBox::LanguageComboBox(const QString& hint, QWidget* parent)
    : QComboBox(parent)
{
    setPlaceholderText(hint);
    setItemDelegate(new LanguageItemDelegate(this));
    for (const SupportedLanguage& language : LanguagePreferencesService::supportedLanguages()) {
        // The list follows the order of supportedLanguages(). The code is stored under
        // Qt::UserRole, and the native name under the extra role on the same row.
        addItem(language.englishName, language.code);
        setItemData(count() - 1, language.nativeName, kNativeNameRole);
    }
    // Inserting into an empty QComboBox selects the first item, so the selection is cleared
    // afterwards to show the hint.
    setCurrentIndex(-1);
    setCursor(Qt::PointingHandCursor);
}

std::optional<SupportedLanguage> LanguageComboBox::language() const
{
    // Index -1 means nothing has been picked yet; otherwise the stored code is looked up.
    if (currentIndex() < 0)
        return std::nullopt;
    return LanguagePair::languageFor(currentData().toString());
}

QSize LanguageComboBox::sizeHint() const
{
    QSize size = QComboBox::sizeHint();
    int widest = 0;
    const QFontMetrics metrics(font());
    const QFontMetrics small(smallerFont(font()));
    for (int i = 0; i < count(); ++i) {
        widest = std::max(
            widest,
            metrics.horizontalAdvance(itemText(i)) + kNameGap
                + small.horizontalAdvance(QStringLiteral("(") + itemData(i, kNativeNameRole).toString() + u')'));
    }
    // 48 px is left for the frame and drop-down arrow: a widest entry of 180 px gives a hint of
    // 228.
    size.setWidth(std::max(size.width(), widest + 48));
    return size;
}

QSize LanguageComboBox::minimumSizeHint() const
{
    QSize size = QComboBox::minimumSizeHint();
    // Capped at 160 px so that narrow dialogs can shrink the box; entries then elide through
    // paintLanguage.
    size.setWidth(std::min(size.width(), 160));
    return size;
}

void LanguageComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const int index = currentIndex();
    // With nothing chosen, the style draws the hint as the label text. With a choice, the label
    // text is cleared and the entry is painted below in two sizes.
    if (index < 0) {
        // The hint, in the palette's placeholder colour.
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    } else {
        option.currentText.clear();
    }
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    if (index >= 0) {
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        // Only Active or Disabled is used, so the text does not change colour in an inactive
        // window.
        const QColor color = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text);
        paintLanguage(painter, field.adjusted(2, 0, 0, 0), font(), color, itemText(index),
                      itemData(index, kNativeNameRole).toString());
    }
}

LanguageSelectionDialog::LanguageSelectionDialog(std::function<void(const LanguagePair&)> onConfirm, QWidget* parent)
    : CompactAlertDialog(parent)
    , m_onConfirm(std::move(onConfirm))
{
    setObjectName(QStringLiteral("languageSelectionDialog"));
    setTitle(QStringLiteral("选择学习语言"));
    // Opened from the video edit dialog: a window of its own, so it never
    // reads as a part of the dialog under it.
    useWindowFrame();
    // The content scrolls when the window is too short.
    setScrollable(true);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("languageSelectionContent"));
    content->setMaximumWidth(kMaximumContentWidth);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* intro = new QLabel(QStringLiteral("请选择你的母语和想要学习的语言，Parlowen会根据这些设置优化学习体验。"),
                             content);
    intro->setObjectName(QStringLiteral("introLabel"));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addSpacing(8);

    // Captures `layout` and `content` by reference and is used only within the constructor.
    const auto addBox = [&](bool native) {
        auto* label = new QLabel(
            native ? QStringLiteral("母语 (Native Language)") : QStringLiteral("学习语言 (Target Language)"), content);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        layout->addWidget(label);
        auto* box = new LanguageComboBox(native ? QStringLiteral("选择你的母语") : QStringLiteral("选择要学习的语言"),
                                         content);
        box->setObjectName(native ? QStringLiteral("nativeLanguageBox") : QStringLiteral("targetLanguageBox"));
        // activated fires only for the user's picks, not for programmatic index changes.
        connect(box, &QComboBox::activated, this, [this, native](int index) { choose(native, index); });
        passWheelToPage(box);
        layout->addWidget(box);
        layout->addSpacing(8);
        return box;
    };
    m_nativeBox = addBox(true);
    m_targetBox = addBox(false);

    // Hidden until both languages are chosen; refresh toggles it.
    m_summary = new RoundedBox(RoundedBox::Look::primaryTint, content);
    m_summary->setObjectName(QStringLiteral("languageSummary"));
    auto* row = new QHBoxLayout(m_summary);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    auto* icon = new QLabel(m_summary);
    icon->setObjectName(QStringLiteral("languageSummaryIcon"));
    icon->setFixedSize(20, 20);
    followPalette(icon, [icon] {
        icon->setPixmap(
            appIconPixmap(AppIcon::Language, colorSchemeFor(icon->palette()).primary, 20, icon->devicePixelRatioF()));
    });
    row->addWidget(icon, 0, Qt::AlignVCenter);
    m_summaryText = new QLabel(m_summary);
    m_summaryText->setObjectName(QStringLiteral("languageSummaryText"));
    m_summaryText->setProperty("textRole", QStringLiteral("primary"));
    m_summaryText->setWordWrap(true);
    row->addWidget(m_summaryText, 1);
    layout->addWidget(m_summary);
    setContent(content);

    addAction(QStringLiteral("取消"), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
    // No result code is given: the confirm handler calls accept itself after the callback.
    m_confirm = addAction(QStringLiteral("确认"));
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    connect(m_confirm, &QPushButton::clicked, this, &LanguageSelectionDialog::confirm);
    // Sets the starting state (summary hidden, 确认 disabled) and performs the first fit.
    refresh();
}

bool LanguageSelectionDialog::canProceed() const
{
    return m_native && m_target && !(*m_native == *m_target);
}

void LanguageSelectionDialog::choose(bool native, int index)
{
    const LanguageComboBox* box = native ? m_nativeBox : m_targetBox;
    // Out-of-range indices, including -1, leave the state unchanged.
    if (index < 0 || index >= box->count())
        return;
    (native ? m_native : m_target) = LanguagePair::languageFor(box->itemData(index).toString());
    refresh();
}

void LanguageSelectionDialog::confirm()
{
    // Sameness is not checked here; the button stays disabled while canProceed is false.
    if (!m_native || !m_target)
        return;
    const LanguagePair pair{*m_native, *m_target};
    // The callback runs while the dialog is still open; accept follows.
    if (m_onConfirm)
        m_onConfirm(pair);
    accept();
}

void LanguageSelectionDialog::refresh()
{
    // The summary shows even for the same language twice; only "确认" waits.
    const bool both = m_native && m_target;
    if (both)
        m_summaryText->setText(QStringLiteral("学习配置: ") + LanguagePair{*m_native, *m_target}.text());
    // The dialog is refitted only when the summary's visibility flips, or on the first call. After
    // that, a change to one language keeps `both` true, and a longer summary wraps within the
    // current width. isVisibleTo works before the dialog is shown.
    const bool resize = m_summary->isVisibleTo(this) != both;
    m_summary->setVisible(both);
    m_confirm->setEnabled(canProceed());
    if (resize || !m_fitted) {
        m_fitted = true;
        fitDialogToContent(this, content(), kPreferredContentWidth, kMaximumContentWidth, 0);
    }
}

QCoro::Task<void> showLanguageSelectionDialog(QWidget* context, std::function<void(const LanguagePair&)> onConfirm)
{
    // Parented to `context` and shown with showLibraryRoute's default kind.
    auto* dialog = new LanguageSelectionDialog(std::move(onConfirm), context);
    RouteSettings unnamed;
    auto showing = showLibraryRoute(context, dialog, std::move(unnamed));
    co_await std::move(showing);
}

} // namespace parlowen
