#pragma once

// Named method channels between the host and the application library.
// Header-only so that both binaries share one definition of the types.

#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>

namespace parlowen {

struct MethodCall {
    QString method;
    QVariant arguments;
};

struct MethodResult {
    enum class Kind { Success, Error, NotImplemented, MissingPlugin };
    Kind kind = Kind::Success;
    QVariant value;       // Success
    QString errorCode;    // Error
    QString errorMessage; // Error, MissingPlugin

    static MethodResult success(QVariant v = {}) { return {Kind::Success, std::move(v), {}, {}}; }
    static MethodResult error(QString code, QString message = {})
    {
        return {Kind::Error, {}, std::move(code), std::move(message)};
    }
    static MethodResult notImplemented() { return {Kind::NotImplemented, {}, {}, {}}; }
    static MethodResult missingPlugin(const QString& channel)
    {
        return {Kind::MissingPlugin, {}, {}, QStringLiteral("No implementation found on channel ") + channel};
    }
    bool isSuccess() const { return kind == Kind::Success; }
};

using MethodReply = std::function<void(const MethodResult&)>;
using MethodHandler = std::function<void(const MethodCall&, const MethodReply&)>;

// Channel name -> handler. Handlers run on the UI thread and answer through
// the reply callback exactly once; an unknown channel answers missing-plug-in.
class MethodChannelRegistry {
public:
    void setHandler(const QString& channel, MethodHandler handler)
    {
        if (handler)
            m_handlers.insert(channel, std::move(handler));
        else
            m_handlers.remove(channel);
    }
    bool hasHandler(const QString& channel) const { return m_handlers.contains(channel); }

    void invoke(const QString& channel, const MethodCall& call, const MethodReply& reply) const
    {
        const auto it = m_handlers.constFind(channel);
        if (it == m_handlers.constEnd()) {
            reply(MethodResult::missingPlugin(channel));
            return;
        }
        it.value()(call, reply);
    }

private:
    QHash<QString, MethodHandler> m_handlers;
};

} // namespace parlowen
