/*
 * Turns a callback-based method-channel call into an awaitable. The registry's reply callback
 * stores the answer in a shared slot and signals a private QObject, which the coroutine waits on
 * when no answer has arrived yet.
 */
#include "core/channels/method_channel_client.h"

#include <QCoroSignal>
#include <QObject>

#include <memory>

namespace parlowen {

namespace {
class ReplyBox : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void answered();
};
} // namespace

QCoro::Task<MethodResult> invokeMethod(const MethodChannelRegistry& registry, QString channel, QString method,
                                       QVariant arguments)
{
    // The callback holds the box only weakly, so a reply that comes after the coroutine has ended
    // emits nothing.
    auto box = std::make_shared<ReplyBox>();
    auto result = std::make_shared<std::optional<MethodResult>>();
    std::weak_ptr<ReplyBox> weakBox = box;
    registry.invoke(channel, MethodCall{method, arguments}, [result, weakBox](const MethodResult& r) {
        if (result->has_value())
            return; // a second reply is ignored
        *result = r;
        if (auto b = weakBox.lock())
            Q_EMIT b->answered();
    });
    // The reply may arrive during invoke() itself, before anyone listens; then the answer is
    // already stored and no wait is needed.
    if (!result->has_value())
        co_await qCoro(box.get(), &ReplyBox::answered);
    co_return **result;
}

} // namespace parlowen

#include "method_channel_client.moc"
