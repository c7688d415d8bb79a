#pragma once

#include <QString>

namespace parlowen {

// Turns free text (a video title, a YouTube video id, a library entry's name)
// into a name that is safe as a Windows file name. Windows rules apply on
// every platform: exported and downloaded files travel between machines.
// Lengths count UTF-16 code units.
class FilenameSanitizer {
public:
    // Keeps every character Windows accepts. Never empty; at most maxLength
    // units (a longer name keeps its end).
    static QString sanitize(const QString& name, int maxLength = 80);

    // Keeps only ASCII letters and digits, CJK ideographs, kana, Hangul
    // syllables and the marks " &'()+,-.[]_". Never empty; at most 120 units
    // (a longer name keeps its beginning).
    static QString sanitizeForExport(const QString& name);

    // "youtube_" + sanitize(title, 60).
    static QString youtubeVideoFilename(const QString& title);
    // "youtube_" + sanitize(title, 50) + "_" + language (unchanged).
    static QString youtubeVttFilename(const QString& title, const QString& language);

    // CON, PRN, AUX, NUL, COM1-9, LPT1-9, alone or followed by ".", any case.
    static bool isReservedName(const QString& name);

    static constexpr int kExportMaxLength = 120;
};

} // namespace parlowen
