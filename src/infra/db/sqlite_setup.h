#pragma once

namespace parlowen {

// Proves at start that the SQLite library works: opens a throw-away
// in-memory database and closes it. Throws AppError when it cannot.
void prepareSqlite();

} // namespace parlowen
