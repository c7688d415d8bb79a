#pragma once

#include "shared/widgets/typewriter_text.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <functional>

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

} // namespace parlowen
