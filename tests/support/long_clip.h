#pragma once

// Ten minutes of the fixture clip copied back to back (no encoding), so an
// export runs long enough to be watched or cancelled.

#include "support/library_test_env.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

namespace parlowen::test {

// The clip's path in `folder`; "" when ffmpeg could not make it.
inline QString longClip(const QString& folder)
{
    const QString list = QDir(folder).filePath(QStringLiteral("parts.txt"));
    QByteArray lines;
    for (int i = 0; i < 120; ++i)
        lines += "file '" + QFile::encodeName(MediaFixtures::videoWithAudioMp4()) + "'\n";
    LibraryTestEnv::writeFile(list, lines);
    const QString out = QDir(folder).filePath(QStringLiteral("long.mp4"));
    QProcess process;
    process.start(MediaFixtures::ffmpegPath(),
                  {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                   QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                   QStringLiteral("0"), QStringLiteral("-i"), list, QStringLiteral("-c"), QStringLiteral("copy"), out});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    QFile::remove(list);
    return out;
}

} // namespace parlowen::test
