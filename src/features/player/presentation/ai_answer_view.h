#pragma once

#include "features/study/domain/ai_failures.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/typewriter_text.h"

#include <QCoroTask>

#include <QString>
#include <QUrl>

#include <exception>
#include <functional>

class QToolButton;
class QWidget;

namespace parlowen {

class TypewriterMarkdownText;
class UrlLauncher;

// How long a message of the AI views stays on screen.
inline constexpr int aiViewSnackBarMs = 4000;

// The answer view of the AI popup and dialogs: typed in at 12 ms a code
// unit in the body style, then rendered as Markdown. A click on a link
// opens it through `launcher` only when it is http(s); nothing opens by
// itself and nothing remote loads.
TypewriterMarkdownText* makeAiAnswerView(TypewriterText::TextSource* text, TypewriterText::EnabledSource* enabled,
                                         UrlLauncher* launcher, bool keepLineBreaks, const QString& label,
                                         QWidget* parent);

// Opens `url` through `launcher` when it is an http(s) link; false otherwise.
bool openAnswerLink(UrlLauncher* launcher, const QUrl& url);

// The failure text of an exception caught with `catch (...)`.
QString aiFailureTextOf(const QString& prefix, std::exception_ptr failure);

// "fromCache=<true|false>, len=<characters>, newlines=<line feeds>" for the log.
QString aiAnswerLogText(const QString& text, bool fromCache);

// A flat icon button of the AI views, named by its tooltip; its icon takes
// the on-surface colour of the current theme.
QToolButton* makeAiToolButton(QWidget* parent, AppIcon icon, const QString& tooltip, const QString& objectName);

// How an AI request of a view ended: an answer, a quota refusal (its
// detail) or another failure.
template <typename T>
struct AiOutcome {
    std::optional<T> result;
    std::optional<QString> quotaDetail;
    std::exception_ptr failure;
};

template <typename T>
QCoro::Task<AiOutcome<T>> awaitAiOutcome(QCoro::Task<T> task)
{
    AiOutcome<T> outcome;
    try {
        outcome.result = co_await std::move(task);
    } catch (const AiQuotaLimitFailure& refusal) {
        outcome.quotaDetail = refusal.detail();
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

} // namespace parlowen
