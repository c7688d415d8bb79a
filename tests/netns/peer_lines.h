#pragma once

// The namespace peers answer their test on standard output, one line per
// outcome, flushed at once: the test reads them while the peer runs.

#include <QString>

#include <cstdio>

namespace parlowen::test {

inline void printLine(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace parlowen::test
