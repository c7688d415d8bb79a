#pragma once

#include "core/async/life_guard.h"
#include "core/config/init_data.h"

#include <QCoroTask>

namespace parlowen {

class ApiClient;
class SecureStore;

// The server configuration: fetched once per start, its raw text cached in
// the protected store, the cached copy served afterwards. Never fails: the
// last good configuration, else the default (which demands no update).
class AppConfigService {
public:
    static inline const QString kInitPath = QStringLiteral("/api/init/");

    explicit AppConfigService(SecureStore& store);

    // The cached configuration; the default when nothing (or empty text, or
    // no JSON object) is cached or the store cannot be read.
    InitData load() const;

    // GET "/api/init/" without authentication. On 200 with a JSON object the
    // response text is cached unchanged and returned parsed; on any other
    // status, a body that is no JSON object (a cut-off answer, a web page)
    // or a failure the cached configuration is returned and stays cached.
    // Answered after the service has gone: the default, nothing cached.
    QCoro::Task<InitData> fetchAndSave(ApiClient& apiClient);

private:
    SecureStore& m_store;
    LifeGuard m_life;
};

} // namespace parlowen
