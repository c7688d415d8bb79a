/*
 * Filters a peer's optional message before it is shown. The text is trimmed, refused outright when
 * it holds a control or format character, and refused with a log line when it has no CJK ideograph
 * or is longer than 120 UTF-16 units after trimming.
 */
#include "features/lan_share/domain/lan_peer_text.h"

#include "core/logging/log_categories.h"

namespace parlowen {

namespace {

// The longest text of the sender's own that is shown.
constexpr qsizetype kMaxPeerTextLength = 120;

} // namespace

std::optional<QString> shownPeerText(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    bool chinese = false;
    for (const QChar c : trimmed) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return std::nullopt;
        if ((c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff) || (c.unicode() >= 0x3400 && c.unicode() <= 0x4dbf))
            chinese = true;
    }
    if (!chinese || trimmed.size() > kMaxPeerTextLength) {
        qCInfo(lcLanShare).noquote() << "LAN receive: the sender's message is not shown:" << text->left(500);
        return std::nullopt;
    }
    return trimmed;
}

} // namespace parlowen
