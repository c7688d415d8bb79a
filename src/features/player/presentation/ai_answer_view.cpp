/*
 * Builds the AI views' answer widget and icon buttons and the texts around them. makeAiAnswerView
 * sets up the typewriter Markdown view and sends its link clicks through openAnswerLink.
 * aiFailureTextOf turns a captured exception into display text, and aiAnswerLogText sums up an
 * answer for the log. makeAiToolButton makes an icon button that repaints its icon when the
 * palette changes.
 */
#include "features/player/presentation/ai_answer_view.h"

#include "features/player/domain/ai_failure_text.h"
#include "platform/url_launcher.h"
#include "shared/theme/app_theme.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/markdown_document.h"
#include "shared/widgets/selectable_text_view.h"
#include "shared/widgets/typewriter_markdown_text.h"

#include <QToolButton>

#include <chrono>
#include <stdexcept>

namespace parlowen {

TypewriterMarkdownText* makeAiAnswerView(TypewriterText::TextSource* text, TypewriterText::EnabledSource* enabled,
                                         UrlLauncher* launcher, bool keepLineBreaks, const QString& label,
                                         QWidget* parent)
{
    auto* view = new TypewriterMarkdownText(text, enabled, parent);
    view->setObjectName(QStringLiteral("aiAnswerView"));
    view->setTextStyle(AppTheme::textFont(TextRole::BodyMedium));
    view->setTick(std::chrono::milliseconds(12));
    view->setKeepLineBreaks(keepLineBreaks);
    view->setLabel(label);
    QObject::connect(view, &TypewriterMarkdownText::linkActivated, view,
                     [launcher](const QUrl& url) { openAnswerLink(launcher, url); });
    return view;
}

bool openAnswerLink(UrlLauncher* launcher, const QUrl& url)
{
    // A null launcher or a link that isOpenableLink rejects returns false without launching
    // anything.
    if (!launcher || !MarkdownDocument::isOpenableLink(url))
        return false;
    return launcher->launchExternal(url);
}

QString aiFailureTextOf(const QString& prefix, std::exception_ptr failure)
{
    // A null exception_ptr gives the message with no error object.
    if (!failure)
        return formatAiFailureMessage(prefix, nullptr);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return formatAiFailureMessage(prefix, &error);
    } catch (...) {
        // An exception that is not a std::exception is described through a generic runtime_error,
        // so the formatter still gets an error object.
        const std::runtime_error other("not an exception object");
        return formatAiFailureMessage(prefix, &other);
    }
}

QString aiAnswerLogText(const QString& text, bool fromCache)
{
    // Example: "a\nb" from the cache gives "fromCache=true, len=3, newlines=1".
    return QStringLiteral("fromCache=%1, len=%2, newlines=%3")
        .arg(fromCache ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(text.size())
        .arg(text.count(QLatin1Char('\n')));
}

QToolButton* makeAiToolButton(QWidget* parent, AppIcon icon, const QString& tooltip, const QString& objectName)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    // The icon is drawn again from the current palette each time followPalette calls back, so it
    // keeps up with theme changes; its size follows the button's icon width.
    followPalette(button, [button, icon] {
        button->setIcon(appIcon(icon, colorSchemeFor(button->palette()).onSurface, button->iconSize().width()));
    });
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace parlowen
