#include "features/library/presentation/library_dialogs.h"

#include "shared/navigation/navigator.h"
#include "features/library/application/video_relink.h"
#include "platform/file_dialogs.h"
#include "platform/widgets/qt_file_dialogs.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/scrim.h"

#include <QApplication>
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

namespace {

// The row of a sheet entry; its look comes from the application style sheet.
QPushButton* sheetEntryFrame(const QString& title, const QString& subtitle, const QString& titleRole,
                             const QColor& titleColor, QWidget* parent, QLabel** iconLabel)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setProperty("sheetEntry", true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(title);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(24);
    *iconLabel = new QLabel(button);
    (*iconLabel)->setObjectName(QStringLiteral("entryIcon"));
    (*iconLabel)->setFixedSize(24, 24);
    row->addWidget(*iconLabel, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = new QLabel(title, button);
    titleLabel->setObjectName(QStringLiteral("entryTitle"));
    QFont titleFont = titleLabel->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    titleLabel->setFont(titleFont);
    if (!titleRole.isEmpty())
        titleLabel->setProperty("textRole", titleRole);
    else if (titleColor.isValid())
        titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(titleColor.name()));
    texts->addWidget(titleLabel);
    if (!subtitle.isEmpty()) {
        auto* second = new QLabel(subtitle, button);
        second->setObjectName(QStringLiteral("entrySubtitle"));
        second->setProperty("textRole", QStringLiteral("secondary"));
        texts->addWidget(second);
    }
    row->addLayout(texts, 1);
    for (QLabel* label : button->findChildren<QLabel*>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The style sheet gives the row its height (one or two lines).
    button->setProperty("twoLine", !subtitle.isEmpty());
    return button;
}

} // namespace

QPushButton* makeSheetEntry(const QIcon& icon, const QString& title, const QString& subtitle, const QColor& color,
                            QWidget* parent)
{
    QLabel* iconLabel = nullptr;
    QPushButton* button = sheetEntryFrame(title, subtitle, QString(), color, parent, &iconLabel);
    iconLabel->setPixmap(icon.pixmap(24, 24));
    return button;
}

QPushButton* makeSheetEntry(AppIcon icon, const QString& title, const QString& subtitle, SheetEntryTone tone,
                            QWidget* parent)
{
    QLabel* iconLabel = nullptr;
    const bool danger = tone == SheetEntryTone::danger;
    QPushButton* button = sheetEntryFrame(title, subtitle, danger ? QStringLiteral("error") : QString(), {}, parent,
                                          &iconLabel);
    followPalette(iconLabel, [iconLabel, icon, danger] {
        const QPalette& palette = QApplication::palette(iconLabel);
        const QColor color = danger ? colorSchemeFor(palette).error : appIconColor(palette);
        iconLabel->setPixmap(appIconPixmap(icon, color, 24, iconLabel->devicePixelRatioF()));
    });
    return button;
}

} // namespace parlowen
