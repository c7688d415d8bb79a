#pragma once

#include "shared/widgets/account_deletion_dialog.h"

namespace parlowen {

// "删除账号" of the account page: the application's account deletion
// warning with its ten-second countdown, in the account page's words.
class DeleteAccountDialog : public AccountDeletionDialog {
    Q_OBJECT
public:
    explicit DeleteAccountDialog(QWidget* parent = nullptr);
};

} // namespace parlowen
