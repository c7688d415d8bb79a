#pragma once

// A small file system of its own (tmpfs) at a test's folder, for a full disk
// that is real: writes past its size fail as on a full disk, and its free
// space is what the system reports. It is mounted in a mount namespace that
// the calling thread takes on first use (private, so nothing of it reaches
// the machine's own mounts); threads started after that see it, threads
// started before do not. Needs root (or CAP_SYS_ADMIN); `mount` says why
// when it cannot, so a test can QSKIP with that text.
//
//   test::SmallDisk disk;
//   QString whyNot;
//   if (!disk.mount(folder, 8 * 1024 * 1024, &whyNot))
//       QSKIP(qPrintable(whyNot));

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>

namespace parlowen::test {

class SmallDisk {
public:
    SmallDisk() = default;
    ~SmallDisk() { unmount(); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mount(const QString& folder, qint64 bytes, QString* whyNot)
    {
#ifdef __linux__
        static bool ownNamespace = false;
        if (!ownNamespace) {
            if (::unshare(CLONE_NEWNS) != 0) {
                *whyNot =
                    QStringLiteral("no mount namespace of its own: %1").arg(QString::fromLocal8Bit(strerror(errno)));
                return false;
            }
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                *whyNot =
                    QStringLiteral("mounts cannot be made private: %1").arg(QString::fromLocal8Bit(strerror(errno)));
                return false;
            }
            ownNamespace = true;
        }
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) != 0) {
            *whyNot = QStringLiteral("no tmpfs at %1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        m_folder = folder;
        return true;
#else
        Q_UNUSED(folder);
        Q_UNUSED(bytes);
        *whyNot = QStringLiteral("tmpfs mounts are made on Linux only");
        return false;
#endif
    }

    // Writes a file in the disk until no more fits.
    void fill() const
    {
        QFile filler(m_folder + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return;
        const QByteArray block(64 * 1024, 'f');
        while (filler.write(block) == block.size()) {}
    }

    void unmount()
    {
#ifdef __linux__
        if (!m_folder.isEmpty())
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
#endif
        m_folder.clear();
    }

private:
    QString m_folder;
};

} // namespace parlowen::test
