/*
 * Defines the logging categories that the header declares, one per area of the app. lcLanDiscovery
 * takes its name from kLanDiscoveryCategoryName rather than a literal, so the category and any
 * code that matches the category by name share one definition.
 */
#include "core/logging/log_categories.h"

namespace parlowen {

Q_LOGGING_CATEGORY(lcApp, "parlowen.app")
Q_LOGGING_CATEGORY(lcLibrary, "parlowen.library")
Q_LOGGING_CATEGORY(lcPlayer, "parlowen.player")
Q_LOGGING_CATEGORY(lcSubtitles, "parlowen.subtitles")
Q_LOGGING_CATEGORY(lcAccounts, "parlowen.accounts")
Q_LOGGING_CATEGORY(lcAuth, "parlowen.auth")
Q_LOGGING_CATEGORY(lcSettings, "parlowen.settings")
Q_LOGGING_CATEGORY(lcStudy, "parlowen.study")
Q_LOGGING_CATEGORY(lcNetwork, "parlowen.network")
Q_LOGGING_CATEGORY(lcDatabase, "parlowen.database")
Q_LOGGING_CATEGORY(lcMedia, "parlowen.media")
Q_LOGGING_CATEGORY(lcProcess, "parlowen.process")
Q_LOGGING_CATEGORY(lcStorage, "parlowen.storage")
Q_LOGGING_CATEGORY(lcAnalytics, "parlowen.analytics")
Q_LOGGING_CATEGORY(lcConfig, "parlowen.config")
Q_LOGGING_CATEGORY(lcPreferences, "parlowen.preferences")
Q_LOGGING_CATEGORY(lcLanShare, "parlowen.lan")
Q_LOGGING_CATEGORY(lcLanDiscovery, kLanDiscoveryCategoryName)

} // namespace parlowen
