# Settings fixed when the system is built. Each one can be overridden at run
# time by the environment variable of the same name (tests and development).
# No real secret is committed: release builds pass theirs with -D.
set(PARLOWEN_SERVER_BASE_URL "http://127.0.0.1:8765" CACHE STRING "Server API base address")
set(PARLOWEN_SIGNING_PHRASE "" CACHE STRING "Request-signing phrase")
set(PARLOWEN_ANALYTICS_MEASUREMENT_ID "" CACHE STRING "Analytics measurement id")
set(PARLOWEN_ANALYTICS_API_SECRET "" CACHE STRING "Analytics Measurement Protocol secret (empty: analytics off)")
set(PARLOWEN_ANALYTICS_ENDPOINT "http://127.0.0.1:8766/mp/collect" CACHE STRING "Analytics collection endpoint")
set(PARLOWEN_PRODUCT_WEBSITE "https://parlowen.example" CACHE STRING "Product web site")
set(PARLOWEN_SUPPORT_MAIL "support@parlowen.example" CACHE STRING "Support mail address")
set(PARLOWEN_LEGAL_HOST "https://parlowen.example" CACHE STRING "Host of the legal pages")
set(PARLOWEN_REGISTRATION_NUMBER "" CACHE STRING "Registration number shown in the settings (china flavor)")
set(PARLOWEN_COMPANY_NAME "" CACHE STRING "Maker's company name shown in the settings (china flavor)")
# The community group shown when the server configuration names none: its
# join page's host, its number, the group keys of the join link and of the
# QR code, and the join link's authorisation key. The development number is
# no group's (none starts with 0).
set(PARLOWEN_COMMUNITY_GROUP_HOST "https://qm.qq.com" CACHE STRING "Host of the community group's join page")
set(PARLOWEN_COMMUNITY_GROUP_NUMBER "000000000" CACHE STRING "Built-in community group number")
set(PARLOWEN_COMMUNITY_GROUP_KEY "" CACHE STRING "Group key of the built-in join link")
set(PARLOWEN_COMMUNITY_GROUP_QR_KEY "" CACHE STRING "Group key of the built-in QR code")
set(PARLOWEN_COMMUNITY_GROUP_AUTH_KEY "" CACHE STRING "Authorisation key of the built-in join link")
set(PARLOWEN_BUILD_FLAVOR "official" CACHE STRING "Build flavor: official or china")
set(PARLOWEN_VERSION_TEXT "1.20.1242+12012420" CACHE STRING "Version shown to the user")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings_values.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings_values.h @ONLY)
