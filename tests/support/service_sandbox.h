#pragma once

#include "support/temp_home.h"

#include <functional>

namespace parlowen::test {

// Drops the process-wide services that cache paths, settings or the build
// identity, so the next use reads the current HOME afresh.
void resetServiceSingletons();

// One test case's world: a fresh TempHome plus service singletons reset on
// the way in and again on the way out, before the home goes away. Give
// `alsoReset` for further singletons the test touches; it runs first each
// time.
class ServiceSandbox {
public:
    explicit ServiceSandbox(std::function<void()> alsoReset = {});
    ~ServiceSandbox();
    ServiceSandbox(const ServiceSandbox&) = delete;
    ServiceSandbox& operator=(const ServiceSandbox&) = delete;

    const TempHome& home() const { return m_home; }

private:
    void reset() const;

    TempHome m_home;
    std::function<void()> m_alsoReset;
};

} // namespace parlowen::test
