#pragma once

#include <QLoggingCategory>

namespace parlowen {

// One logging category per area. Lines written with qCDebug/qCInfo/qCWarning
// on these reach the log service through its message handler, like every
// other Qt message; QT_LOGGING_RULES can silence an area while debugging.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcLibrary)
Q_DECLARE_LOGGING_CATEGORY(lcPlayer)
Q_DECLARE_LOGGING_CATEGORY(lcSubtitles)
Q_DECLARE_LOGGING_CATEGORY(lcAccounts)
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcStudy)
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)
Q_DECLARE_LOGGING_CATEGORY(lcDatabase)
Q_DECLARE_LOGGING_CATEGORY(lcMedia)
Q_DECLARE_LOGGING_CATEGORY(lcProcess)
Q_DECLARE_LOGGING_CATEGORY(lcStorage)
Q_DECLARE_LOGGING_CATEGORY(lcAnalytics)
Q_DECLARE_LOGGING_CATEGORY(lcConfig)
Q_DECLARE_LOGGING_CATEGORY(lcPreferences)
Q_DECLARE_LOGGING_CATEGORY(lcLanShare)
// Developer diagnostics of LAN discovery: shown on the console, kept out of
// the log file.
Q_DECLARE_LOGGING_CATEGORY(lcLanDiscovery)
inline constexpr char kLanDiscoveryCategoryName[] = "LanDiscovery";

} // namespace parlowen
