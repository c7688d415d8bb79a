#pragma once

// A small file that exists, for code that only asks whether a path names a
// file (a library video whose file is there, though it holds no media).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace parlowen::test {

// Writes a few bytes to `root`/clips/`name` (folders made); answers the path.
inline QString writeExistingClip(const QString& root, const QString& name)
{
    const QString path = root + QStringLiteral("/clips/") + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("not media");
    return path;
}

} // namespace parlowen::test
