/*
 * Gives the shared account deletion dialog the account page's title, confirm label and object
 * name.
 */
#include "features/accounts/presentation/delete_account_dialog.h"

namespace parlowen {

DeleteAccountDialog::DeleteAccountDialog(QWidget* parent)
    : AccountDeletionDialog(QStringLiteral("删除账号"), QStringLiteral("确认删除"), parent)
{
    setObjectName(QStringLiteral("deleteAccountDialog"));
}

} // namespace parlowen
