#pragma once

// Small executables for tests of code that runs external tools: stubs that
// stand where the code looks for a tool.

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

} // namespace parlowen::test
