#pragma once

#include "core/errors/app_error.h"

#include <QString>

#include <exception>

namespace parlowen {

// The failures both LAN state machines publish. `msg` is the Chinese text
// the learner is shown; `cause` the failure underneath, when there was one.
//
// A state keeps its error by value (std::optional<LanShareError>), so the
// kind is held as data as well: a ConnectionError copied into a
// LanShareError still names itself "ConnectionError". The subclasses exist
// for throwing and catching by type.
class LanShareError : public AppError {
public:
    enum class Kind {
        connection, // no LAN address; discovery, connection and busy failures
        session,    // session creation; profile and invalid-code failures
        transfer,   // unreadable video, preparation, transfer and manifest failures
        commit,     // verification and import failures
    };

    LanShareError(Kind kind, QString msg, std::exception_ptr cause = nullptr);

    Kind kind() const { return m_kind; }
    const QString& msg() const { return message(); }
    const std::exception_ptr& cause() const { return m_cause; }
    // The cause as text for a log line ("" when there is none).
    QString causeText() const;

    // "ConnectionError", "SessionError", "TransferError" or "CommitError".
    QString typeName() const;
    // The type's name, ": " and the message, e.g. "TransferError: 传输中断。".
    QString toString() const;

private:
    Kind m_kind;
    std::exception_ptr m_cause;
};

// One concrete type per kind, adding nothing but the type.
template <LanShareError::Kind K>
class LanShareErrorOf : public LanShareError {
public:
    explicit LanShareErrorOf(QString msg, std::exception_ptr cause = nullptr)
        : LanShareError(K, std::move(msg), std::move(cause))
    {}
};

using ConnectionError = LanShareErrorOf<LanShareError::Kind::connection>;
using SessionError = LanShareErrorOf<LanShareError::Kind::session>;
using TransferError = LanShareErrorOf<LanShareError::Kind::transfer>;
using CommitError = LanShareErrorOf<LanShareError::Kind::commit>;

} // namespace parlowen
