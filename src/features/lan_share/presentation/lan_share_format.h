#pragma once

// The texts both LAN screens build from numbers: byte counts, the session
// code and the time a session has left.

#include <QString>

#include <chrono>

namespace parlowen {

// "0 B" for 0 and below; else the count divided by 1024 while it is at least
// 1024, at most four times: "1023 B", "1.5 KB", "1.0 MB" ... "2048.0 TB".
QString formatBytes(qint64 bytes);

// Bytes done of a total in one unit, the total's (as formatBytes picks it):
// "0.4 / 1.9 MB", "512 / 1000 B", "0 / 0 B".
QString formatByteProgress(qint64 done, qint64 total);

// A code of exactly 6 characters as two groups of three ("123 456"); any
// other code as it is.
QString formatCode(const QString& code);

// "剩余 4:05 后过期" (whole minutes, whole seconds as two digits); a
// negative remainder: "会话已过期".
QString formatExpiryCountdown(std::chrono::milliseconds remaining);

} // namespace parlowen
