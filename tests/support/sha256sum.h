#pragma once

// A file's SHA-256 as coreutils' sha256sum reports it: a check of the
// application's own hashing by a tool that shares no code with it.

#include <QProcess>
#include <QString>

namespace parlowen::test {

inline QString sha256sum(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {QStringLiteral("--"), path});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return QStringLiteral("<sha256sum failed>");
    return QString::fromLatin1(process.readAllStandardOutput()).section(u' ', 0, 0);
}

} // namespace parlowen::test
