#pragma once

#include "features/library/domain/file_scanner.h"

namespace parlowen {

// The library's scanning use case. It has no behaviour of its own: the
// provider of the library notifier depends on it, so both share one scanner.
class ScanMediaLibrary {
public:
    explicit ScanMediaLibrary(FileScanner& scanner)
        : m_scanner(scanner)
    {}
    FileScanner& scanner() const { return m_scanner; }

private:
    FileScanner& m_scanner;
};

} // namespace parlowen
