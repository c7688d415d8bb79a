/*
 * Shows a profile's actions as a bottom sheet and turns the sheet's result code back into a
 * ProfileSheetChoice. Each entry closes the sheet with kChoiceCodeBase plus its enum value.
 * Navigator presents the sheet as a sheet route and the function awaits the code it ends with. The
 * switch maps any code that is not one of the three entries to none, a dismissal included.
 */
#include "features/accounts/presentation/profile_actions_sheet.h"

#include "shared/navigation/navigator.h"
#include "shared/widgets/bottom_sheet.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace parlowen {

namespace {

// Dialog result codes of the entries, clear of Accepted and Rejected.
constexpr int kChoiceCodeBase = 10;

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
    // Builds one entry row; a disabled entry still takes its row but cannot be clicked, which is
    // how "切换" shows without canSelect.
    const auto add = [&](const QString& name, const QString& title, AppIcon icon, SheetEntryTone tone,
                         ProfileSheetChoice choice, bool enabled) {
        QPushButton* entry = makeSheetEntry(icon, title, QString(), tone, list);
        entry->setObjectName(name);
        entry->setEnabled(enabled);
        QObject::connect(entry, &QPushButton::clicked, sheet,
                         [sheet, choice] { sheet->done(kChoiceCodeBase + int(choice)); });
        layout->addWidget(entry);
    };
    add(QStringLiteral("selectProfileEntry"), QStringLiteral("切换"), AppIcon::Swap, SheetEntryTone::normal,
        ProfileSheetChoice::select, entries.canSelect);
    // Entries are only ever added in this order: select first, then edit, then delete.
    if (entries.withEdit)
        add(QStringLiteral("editProfileEntry"), QStringLiteral("编辑"), AppIcon::Edit, SheetEntryTone::normal,
            ProfileSheetChoice::edit, true);
    if (entries.withDelete)
        add(QStringLiteral("deleteProfileEntry"), QStringLiteral("删除"), AppIcon::Delete, SheetEntryTone::danger,
            ProfileSheetChoice::remove, true);
    list->setAutoFillBackground(false); // the sheet's surface shows through
    sheet->setContentWidget(list);
    auto shown = Navigator::showDialogFrom(over, sheet, RouteSettings{}, RouteInfo::Kind::Sheet);
    const int code = co_await std::move(shown);
    // Subtracting the base maps 12 back to 2 (edit). Rejected (0) becomes -10 and Accepted (1)
    // becomes -9, and both fall through to none.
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
