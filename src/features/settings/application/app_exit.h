#pragma once

namespace parlowen {

// Ends the process at once with exit code 0: nothing is closed or awaited
// first (pending log lines and writes are dropped, static objects are not
// destroyed), so no service can write after a factory reset. User files are
// written atomically, so none is left half-written. Does not return.
[[noreturn]] void quitApp();

} // namespace parlowen
