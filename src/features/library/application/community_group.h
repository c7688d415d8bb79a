#pragma once

#include "core/config/init_data.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace parlowen {

// The official discussion group as the server configuration names it.
struct CommunityGroup {
    QString id;         // the group number, shown and copied
    QString qrCodeText; // encoded in the QR code for the messaging app to scan
    QString webUrl;     // the join page opened by the join button

    bool operator==(const CommunityGroup&) const = default;
};

// The group of `config`'s community-group settings (its "qg_configs" object,
// else the built-in group). Missing entries are empty; values that are not
// texts are taken in their JSON text form (a numeric "id" gives its digits).
CommunityGroup communityGroupFrom(const InitData& config);

// The address the join button may open: `webUrl` when it is a well-formed
// http or https address with a host. The text comes from the server, so any
// other scheme (file:, javascript:, a custom handler) is refused.
std::optional<QUrl> joinUrlToOpen(const QString& webUrl);

} // namespace parlowen
