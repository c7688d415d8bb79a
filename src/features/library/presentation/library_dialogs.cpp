#include "features/library/presentation/library_dialogs.h"

#include "app/navigation/navigator.h"
#include "features/library/application/video_relink.h"
#include "platform/file_dialogs.h"
#include "platform/widgets/qt_file_dialogs.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"

#include <QColor>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcorosignal.h>

namespace parlowen {

QCoro::Task<int> showLibraryRoute(QWidget* context, QDialog* dialog, RouteSettings settings, RouteInfo::Kind kind)
{
    if (Navigator* navigator = Navigator::of(context)) {
        const int code = co_await navigator->showDialog(dialog, std::move(settings), kind);
        co_return code;
    }
    QPointer<QDialog> guard(dialog);
    if (!dialog->parent())
        dialog->setParent(context->window(), dialog->windowFlags() | Qt::Dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int code = co_await qCoro(dialog, &QDialog::finished);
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
    dialog->addAction(confirmText, QDialog::Accepted)->setObjectName(confirmName);
    return dialog;
}

QString pickRelinkFile(FileDialogs* dialogs, QWidget* parent)
{
    const FilePickRequest request{{}, VideoRelink::supportedExtensions(), false};
    try {
        QtFileDialogs system(parent);
        const QStringList picked = (dialogs ? *dialogs : static_cast<FileDialogs&>(system)).pickFiles(request);
        return picked.isEmpty() ? QString() : picked.first();
    } catch (...) {
        return {};
    }
}

QPushButton* makeSheetEntry(const QIcon& icon, const QString& title, const QString& subtitle, const QColor& color,
                            QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(title);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 8px; text-align: left; }"
                                         "QPushButton:hover { background: rgba(0,0,0,0.06); }"
                                         "QPushButton:pressed { background: rgba(0,0,0,0.12); }"
                                         "QPushButton:disabled { color: rgba(0,0,0,0.38); }"));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(24);
    auto* iconLabel = new QLabel(button);
    iconLabel->setObjectName(QStringLiteral("entryIcon"));
    iconLabel->setPixmap(icon.pixmap(24, 24));
    iconLabel->setFixedSize(24, 24);
    row->addWidget(iconLabel, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = new QLabel(title, button);
    titleLabel->setObjectName(QStringLiteral("entryTitle"));
    QFont titleFont = titleLabel->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    titleLabel->setFont(titleFont);
    if (color.isValid())
        titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    texts->addWidget(titleLabel);
    if (!subtitle.isEmpty()) {
        auto* second = new QLabel(subtitle, button);
        second->setObjectName(QStringLiteral("entrySubtitle"));
        second->setStyleSheet(QStringLiteral("color: rgba(0,0,0,0.6);"));
        texts->addWidget(second);
    }
    row->addLayout(texts, 1);
    for (QLabel* label : button->findChildren<QLabel*>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    button->setMinimumHeight(subtitle.isEmpty() ? 52 : 68);
    return button;
}

} // namespace parlowen
