/*
 * Provides the shared builders for the cue edit page's controls, the page's style sheet, and the
 * fitter that moves nudge strips between grid cells. Each builder creates a widget and tags it
 * with a dynamic property (kind, card, caption) or an object name. pageStyleSheet's selectors
 * match those same properties and names, so a builder's tag and the sheet must agree.
 * NudgeStripsFitter watches the page's view for resizes and the card for style, font and show
 * events. It re-places the strips in the grid only when the choice between wide and narrow
 * changes.
 */
#include "features/subtitles/presentation/subtitle_edit_widgets.h"

#include "shared/theme/material_colors.h"

#include <QApplication>
#include <QFrame>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace parlowen {

namespace subtitle_edit_page {

// The kind property selects this button's rules in pageStyleSheet.
QPushButton* makeButton(const QString& text, const char* kind, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setProperty("kind", QString::fromLatin1(kind));
    // With autoDefault off, the button does not become a dialog's default button when it gets
    // focus, so Enter does not press it.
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
    // Tab moves focus instead of typing a tab character, and long lines wrap at the widget's
    // width.
    edit->setTabChangesFocus(true);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    return edit;
}

QString fieldText(const QPlainTextEdit* edit)
{
    // toRawText returns each paragraph break as U+2029. Mapping each one to a single newline keeps
    // the length, so a position of the field's cursor still indexes the same character in the
    // result.
    QString raw = edit->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw;
}

void fitHeight(QPlainTextEdit* edit, int lines)
{
    const int lineHeight = edit->fontMetrics().lineSpacing();
    // This is a fixed height, not a minimum: with lines = 3 and a line spacing of 20 px the field
    // is 3 × 20 + 26 = 86 px tall, whatever its text.
    edit->setFixedHeight(lines * lineHeight + 26);
}

} // namespace subtitle_edit_page

using namespace subtitle_edit_page;

QString subtitle_edit_page::pageStyleSheet(const QPalette& source)
{
    // Most colors below are the scheme's primary or onSurface at some opacity, combined with the
    // card color through alphaBlend. A dark palette uses stronger opacities for the outline, tonal
    // and time fills.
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
    // HexArgb keeps the alpha channel in each color name (#AARRGGBB).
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
    // These rules name the page and its scope widgets directly, so they are added unscoped.
    css += QStringLiteral("#subtitleEditPage { background: %1; }").arg(n(page));
    css += QStringLiteral("#editAppBar { background: %1; border-bottom: 1px solid %2; }").arg(n(card), n(outline));
    css += QStringLiteral("#editBottomBar { background: %1; border-top: 1px solid %2; }").arg(n(card), n(outline));
    css += QStringLiteral("#editAppBar QLabel#editTitle { font-size: 20px; font-weight: 600; color: %1; }")
               .arg(n(c.onSurface));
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
    // When focused, the border grows from 1 to 2 px while the padding shrinks by 1 px on each
    // side, so the text does not shift.
    parts += QStringLiteral("$QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                            " padding: 4px 6px; font-size: 16px; selection-background-color: %4;"
                            " selection-color: %5; }"
                            "$QPlainTextEdit:focus { border: 2px solid %4; padding: 3px 5px; }")
                 .arg(n(c.surface), n(c.onSurface), n(outline), n(c.primary), n(c.onPrimary));
    // The disabled selectors come after the kind rules and also name the filled and tonal kinds,
    // so a disabled button of any kind takes the disabled colors. The second arg call fills %10
    // with the disabled text color.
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
    parts += QStringLiteral("$QToolButton { border: none; border-radius: 16px; background: transparent; }"
                            "$QToolButton:hover { background: %1; }"
                            "$QToolButton[link=\"true\"]:enabled { background: %2; }")
                 .arg(n(hover), n(tonal));
    // Only the parts rules are scoped; the page-level rules above apply as written.
    css += scoped(parts);
    return css;
}

namespace subtitle_edit_page {

// Parented to the card, so the fitter is deleted together with the card.
NudgeStripsFitter::NudgeStripsFitter(QGridLayout* grid, QList<QWidget*> strips, QWidget* card, QWidget* view,
                                     int sideMargins)
    : QObject(card)
    , m_grid(grid)
    , m_strips(std::move(strips))
    , m_card(card)
    , m_view(view)
    , m_sideMargins(sideMargins)
{
    // The view's resizes change the width available; the card's style, font and show events change
    // the width its rows need.
    view->installEventFilter(this);
    card->installEventFilter(this);
}

bool NudgeStripsFitter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((watched == m_view && type == QEvent::Resize)
        || (watched == m_card && (type == QEvent::StyleChange || type == QEvent::FontChange || type == QEvent::Show)))
        fit();
    return QObject::eventFilter(watched, event);
}

void NudgeStripsFitter::fit()
{
    // The one-line width is only measurable while the rows are on one line;
    // a new style or font while narrow keeps the last measure.
    if (!m_narrow)
        m_wideWidth = m_card->minimumSizeHint().width();
    // Example: with m_wideWidth 620 and sideMargins 32, a 640 px view leaves 608 < 620, so the
    // layout is narrow; a 700 px view leaves 668, so it is wide.
    const bool narrow = m_view->width() - m_sideMargins < m_wideWidth;
    // Strips move only when the decision flips, so repeated resizes on the same side cost just a
    // measure.
    if (narrow == m_narrow)
        return;
    m_narrow = narrow;
    for (int row = 0; row < m_strips.size(); ++row) {
        // Each strip is removed before it is added at its new cell, so it is never in the grid
        // twice.
        m_grid->removeWidget(m_strips[row]);
        // Narrow: row 2r + 1, from column 0 across all remaining columns (span -1), left aligned.
        // Wide: row 2r, column 3, beside its time.
        if (narrow)
            m_grid->addWidget(m_strips[row], 2 * row + 1, 0, 1, -1, Qt::AlignLeft);
        else
            m_grid->addWidget(m_strips[row], 2 * row, 3);
    }
}

} // namespace subtitle_edit_page

} // namespace parlowen
