#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace parlowen::test {

// Sets an environment variable while it lives and puts the previous value
// back (or unsets it again) on destruction.
//
//   test::ScopedEnv flavor("PARLOWEN_BUILD_FLAVOR", "china");
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
        , m_old(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt)
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<QByteArray> m_old;
};

} // namespace parlowen::test
