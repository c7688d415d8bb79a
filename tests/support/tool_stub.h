#pragma once

// Small executables for tests of code that runs external tools: stubs that
// stand where the code looks for a tool.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

namespace parlowen::test {

// Writes `text` (a script with its #! line) to `path`, executable by its owner.
inline void writeExecutable(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    file.write(text);
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Running processes whose command line holds `marker` (a stub's own folder),
// read from /proc rather than by a machine-wide pgrep, so that no other
// test's tools count.
inline int processCount(const QByteArray& marker)
{
    int count = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        entry.toInt(&isPid);
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (isPid && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(marker))
            ++count;
    }
    return count;
}

} // namespace parlowen::test
