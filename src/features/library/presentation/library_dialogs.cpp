/*
 * Provides shared helpers for the library's dialogs. showLibraryRoute shows a dialog on the
 * Navigator that contains `context` or, when there is none, as a window-modal dialog of the
 * context's window, and in both cases awaits its finished code. makeQuestionDialog and
 * makeTextButton build the common cancel/confirm dialog and text button. fitDialogToContent sizes
 * a CompactAlertDialog's content scroll area to its content, within width bounds and the main
 * window's height, then centres the dialog over its parent window and keeps a framed window on
 * screen. pickRelinkFile asks for one media file through the given or the system file dialogs.
 */
#include "features/library/presentation/library_dialogs.h"

#include "shared/navigation/navigator.h"
#include "features/library/application/video_relink.h"
#include "platform/file_dialogs.h"
#include "platform/widgets/qt_file_dialogs.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include "core/async/signal_wait.h"

#include <algorithm>

namespace parlowen {

QCoro::Task<int> showLibraryRoute(QWidget* context, QDialog* dialog, RouteSettings settings, RouteInfo::Kind kind)
{
    if (Navigator* navigator = Navigator::of(context)) {
        // On the navigator path the result is passed straight through; nothing here deletes the
        // dialog.
        const int code = co_await navigator->showDialog(dialog, std::move(settings), kind);
        co_return code;
    }
    // Guards against the dialog being destroyed while the wait is pending, so deleteLater is never
    // called on a dangling pointer.
    QPointer<QDialog> guard(dialog);
    if (!dialog->parent())
        dialog->setParent(context->window(), dialog->windowFlags() | Qt::Dialog);
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns at once, unlike exec(); the result arrives through the finished signal.
    dialog->open();
    auto finished = signalOnce(dialog, &QDialog::finished);
    // When the wait yields no value, the code is Rejected.
    const int code = (co_await std::move(finished)).value_or(QDialog::Rejected);
    if (guard)
        guard->deleteLater();
    co_return code;
}

CompactAlertDialog* makeQuestionDialog(QWidget* parent, const QString& objectName, const QString& title,
                                       const QString& text, const QString& confirmText, const QString& confirmName)
{
    auto* dialog = new CompactAlertDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setTitle(title);
    dialog->setContentText(text);
    dialog->addAction(QStringLiteral("取消"), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
    // Cancel closes with Rejected and confirm with Accepted, so the awaited code tells them apart.
    dialog->addAction(confirmText, QDialog::Accepted)->setObjectName(confirmName);
    return dialog;
}

QPushButton* makeTextButton(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setProperty("buttonRole", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

namespace {

// `frame` moved as little as needed to lie on the available part of the
// screen `widget` is on.
QRect keptOnScreen(QRect frame, const QWidget* widget)
{
    const QScreen* screen = widget->screen();
    if (!screen)
        return frame;
    const QRect room = screen->availableGeometry();
    // Example: in a room from 0 to 1919, a 600 px frame at left 1500 moves to 1320 (1920 − 600). A
    // frame wider than the room aligns to the room's left edge, since the max is applied last.
    frame.moveLeft(std::max(room.left(), std::min(frame.left(), room.right() + 1 - frame.width())));
    frame.moveTop(std::max(room.top(), std::min(frame.top(), room.bottom() + 1 - frame.height())));
    return frame;
}

} // namespace

void fitDialogToContent(CompactAlertDialog* dialog, QWidget* content, int minimumWidth, int maximumWidth,
                        int minimumHeight)
{
    auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("contentScrollArea"));
    // A dialog without the named scroll area is left unchanged.
    if (!scroll)
        return;
    QWidget* parent = dialog->parentWidget();
    // Centred over the window it belongs to (a dialog over a dialog sits on
    // that dialog), sized by the main window underneath them all.
    const QWidget* parentWindow = parent ? parent->window() : nullptr;
    const QWidget* mainWindow = parentWindow;
    // Climbs from window to parent window until it reaches one with no parent.
    while (mainWindow && mainWindow->parentWidget())
        mainWindow = mainWindow->parentWidget()->window();
    // 200 px below the main window's height, but at least `minimumHeight`: 900 gives 700. Without
    // a parent, 480.
    const int roomHeight = mainWindow ? std::max(minimumHeight, mainWindow->height() - 200) : 480;
    const QSize hint = content->sizeHint();
    const int scrollBar = scroll->verticalScrollBar()->sizeHint().width();
    const int width = std::clamp(hint.width(), minimumWidth, maximumWidth);
    // Word-wrapped content reports its height for the clamped width; otherwise the hint height is
    // used.
    const int natural = content->heightForWidth(width) > 0 ? content->heightForWidth(width) : hint.height();
    const int height = std::min(natural, roomHeight);
    // Room for the scrollbar is added only when the height is cut, so the bar does not narrow the
    // content.
    scroll->setMinimumSize(width + (height < hint.height() ? scrollBar : 0), height);
    // The nested layouts learn the new minimum through posted requests.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (dialog->layout())
        dialog->layout()->activate();
    // The larger of the size hint and the minimum size, in each dimension.
    dialog->resize(dialog->sizeHint().expandedTo(dialog->minimumSizeHint()));
    if (parentWindow) {
        // A window with the window manager's frame is centred by that frame.
        const QRect inner = dialog->geometry();
        // A window's frame geometry includes the window manager's decorations. For a child widget,
        // both rectangles match and the margins are zero.
        const QRect outer = dialog->isWindow() ? dialog->frameGeometry() : inner;
        const QMargins frameMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                                    outer.right() - inner.right(), outer.bottom() - inner.bottom());
        const QPoint centre = parentWindow->mapToGlobal(parentWindow->rect().center());
        QRect frame = inner.marginsAdded(frameMargins);
        // Top-level windows are placed in global coordinates, child widgets in their parent's.
        frame.moveCenter(dialog->isWindow() ? centre : parent->mapFromGlobal(centre));
        if (dialog->isWindow())
            frame = keptOnScreen(frame, parentWindow);
        // The frame margins are removed, since setGeometry takes the client area.
        dialog->setGeometry(frame.marginsRemoved(frameMargins));
    }
}

QString pickRelinkFile(FileDialogs* dialogs, QWidget* parent)
{
    // The file extensions come from VideoRelink, and the picker gets its own label.
    const FilePickRequest request{kRelinkPickTitle, VideoRelink::supportedExtensions(), false,
                                  QStringLiteral("视频和音频文件")};
    try {
        QtFileDialogs system(parent);
        // The system dialogs are created even when injected ones are used. Only the first picked
        // path is returned.
        const QStringList picked = (dialogs ? *dialogs : static_cast<FileDialogs&>(system)).pickFiles(request);
        return picked.isEmpty() ? QString() : picked.first();
    } catch (...) {
        // Any exception gives an empty string, the same as cancelling.
        return {};
    }
}

} // namespace parlowen
