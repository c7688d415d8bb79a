#pragma once

#include "shared/navigation/route.h"
#include "core/navigation/route_observer.h"
#include "shared/widgets/bottom_sheet.h"

#include <QCoroTask>
#include <QIcon>

class QColor;
class QDialog;
class QPushButton;
class QWidget;

namespace parlowen {

class CompactAlertDialog;
class FileDialogs;

// Shows `dialog` as a named route of the navigator that holds `context`;
// outside any navigator (a screen shown on its own) it opens modally over
// `context`. Completes with the dialog's result; the dialog is deleted later.
QCoro::Task<int> showLibraryRoute(QWidget* context, QDialog* dialog, RouteSettings settings,
                                  RouteInfo::Kind kind = RouteInfo::Kind::Dialog);

// A question with "取消" (rejects; object name "cancelButton") and a
// confirming button (accepts; object name `confirmName`).
CompactAlertDialog* makeQuestionDialog(QWidget* parent, const QString& objectName, const QString& title,
                                       const QString& text, const QString& confirmText, const QString& confirmName);

// A text button (buttonRole "text") named `objectName`, for rows inside
// dialogs.
QPushButton* makeTextButton(const QString& text, const QString& objectName, QWidget* parent);

// Sizes a scrollable `dialog` to its `content` (the scroll area would keep
// an earlier size): at least `minimumWidth` and at most `maximumWidth`
// wide, as high as the content up to what the window leaves (never below
// `minimumHeight`), then centred over the window again, on the screen.
void fitDialogToContent(CompactAlertDialog* dialog, QWidget* content, int minimumWidth, int maximumWidth,
                        int minimumHeight);

// One video file picked for a relink through `dialogs`, or the system's file
// dialog over `parent` when none is given. "" when cancelled or when the
// dialog cannot be shown.
QString pickRelinkFile(FileDialogs* dialogs, QWidget* parent);
inline const QString kRelinkPickTitle = QStringLiteral("选择视频文件");

} // namespace parlowen
