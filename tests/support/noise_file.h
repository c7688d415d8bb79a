#pragma once

// A file of pseudo-random bytes (xorshift), the same for the same size: no
// compressor, sparse file or page-cache trick makes it cheap to move.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>

namespace parlowen::test {

inline bool writeNoiseFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (qint64 written = 0; written < size; written += block.size()) {
        for (int i = 0; i < block.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(block.data() + i, &state, 8);
        }
        const qint64 take = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), take) != take)
            return false;
    }
    return file.flush();
}

} // namespace parlowen::test
