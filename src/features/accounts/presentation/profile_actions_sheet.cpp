#include "features/accounts/presentation/profile_actions_sheet.h"

#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/bottom_sheet.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace parlowen {

namespace {

// Dialog result codes of the entries, clear of Accepted and Rejected.
constexpr int kChoiceCodeBase = 10;

// The two opposed arrows of "切换" on the 24 grid; the icon set has no such
// shape and only this sheet needs it.
QPainterPath swapIconPath()
{
    QPainterPath lines;
    lines.moveTo(4, 8);
    lines.lineTo(19, 8);
    lines.moveTo(15, 4);
    lines.lineTo(19, 8);
    lines.lineTo(15, 12);
    lines.moveTo(20, 16);
    lines.lineTo(5, 16);
    lines.moveTo(9, 12);
    lines.lineTo(5, 16);
    lines.lineTo(9, 20);
    QPainterPathStroker stroker;
    stroker.setWidth(2);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(lines).simplified();
}

QPixmap swapIconPixmap(const QColor& color, qreal ratio)
{
    QPixmap pixmap(QSize(24, 24) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(swapIconPath(), color);
    return pixmap;
}

using IconPainter = std::function<QPixmap(const QColor& color, qreal ratio)>;

// One row of the sheet: icon and title on a whole-row button styled by the
// application's sheet-entry rules (the title greys out when disabled).
QPushButton* actionEntry(const QString& name, const QString& title, IconPainter icon, bool danger, bool enabled,
                         QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    // Before the icon is first painted, so that it greys out too.
    button->setEnabled(enabled);
    button->setFlat(true);
    button->setProperty("sheetEntry", true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(title);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(24);
    auto* iconLabel = new QLabel(button);
    iconLabel->setObjectName(QStringLiteral("entryIcon"));
    iconLabel->setFixedSize(24, 24);
    row->addWidget(iconLabel, 0, Qt::AlignVCenter);
    auto* titleLabel = new QLabel(title, button);
    titleLabel->setObjectName(QStringLiteral("entryTitle"));
    if (danger)
        titleLabel->setProperty("textRole", QStringLiteral("error"));
    row->addWidget(titleLabel, 1);
    for (QLabel* label : {iconLabel, titleLabel})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    followPalette(iconLabel, [iconLabel, button, icon, danger] {
        const QPalette& palette = QApplication::palette(iconLabel);
        QColor color = danger ? colorSchemeFor(palette).error : appIconColor(palette);
        if (!button->isEnabled())
            color = withAlpha(colorSchemeFor(palette).onSurface, 0.38);
        iconLabel->setPixmap(icon(color, iconLabel->devicePixelRatioF()));
    });
    return button;
}

IconPainter appIconPainter(AppIcon icon)
{
    return [icon](const QColor& color, qreal ratio) { return appIconPixmap(icon, color, 24, ratio); };
}

} // namespace

QCoro::Task<ProfileSheetChoice> showProfileActionsSheet(QWidget* over, ProfileItem profile, ProfileSheetEntries entries)
{
    auto* sheet = new BottomSheet(over);
    sheet->setObjectName(QStringLiteral("profileActionsSheet"));
    sheet->setProperty("profileId", profile.id);
    // The sheet lives inside the dialog, which is short: let it use the room.
    sheet->setMaxHeightFraction(0.95);
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(8, 0, 8, 8);
    layout->setSpacing(0);
    const auto add = [&](const QString& name, const QString& title, IconPainter icon, bool danger,
                         ProfileSheetChoice choice, bool enabled) {
        QPushButton* entry = actionEntry(name, title, std::move(icon), danger, enabled, list);
        QObject::connect(entry, &QPushButton::clicked, sheet,
                         [sheet, choice] { sheet->done(kChoiceCodeBase + int(choice)); });
        layout->addWidget(entry);
    };
    add(QStringLiteral("selectProfileEntry"), QStringLiteral("切换"), swapIconPixmap, false, ProfileSheetChoice::select,
        entries.canSelect);
    if (entries.withEdit)
        add(QStringLiteral("editProfileEntry"), QStringLiteral("编辑"), appIconPainter(AppIcon::Edit), false,
            ProfileSheetChoice::edit, true);
    if (entries.withDelete)
        add(QStringLiteral("deleteProfileEntry"), QStringLiteral("删除"), appIconPainter(AppIcon::Delete), true,
            ProfileSheetChoice::remove, true);
    list->setAutoFillBackground(false); // the sheet's surface shows through
    sheet->setContentWidget(list);
    auto shown = Navigator::showDialogFrom(over, sheet, RouteSettings{}, RouteInfo::Kind::Sheet);
    const int code = co_await std::move(shown);
    switch (code - kChoiceCodeBase) {
    case int(ProfileSheetChoice::select):
        co_return ProfileSheetChoice::select;
    case int(ProfileSheetChoice::edit):
        co_return ProfileSheetChoice::edit;
    case int(ProfileSheetChoice::remove):
        co_return ProfileSheetChoice::remove;
    default:
        co_return ProfileSheetChoice::none;
    }
}

} // namespace parlowen
