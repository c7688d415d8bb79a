#pragma once

// A folder this process may not open, even when it runs as root: its mode
// becomes 0 and, for root, the calling thread gives up its right to pass
// over file modes (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH; threads it starts
// meanwhile inherit that). Mode and rights come back when it goes.

#include <QFile>
#include <QString>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace parlowen::test {

class RefusedAccess {
public:
    explicit RefusedAccess(const QString& folder)
        : m_path(QFile::encodeName(folder))
    {
        struct stat status {};
        if (::stat(m_path.constData(), &status) != 0)
            return;
        m_mode = status.st_mode & 07777;
        if (::chmod(m_path.constData(), 0) != 0)
            return;
        m_modeChanged = true;
        if (::geteuid() == 0) {
            if (!capabilities(false, m_saved))
                return;
            __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
            const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
            lowered[0].effective &= ~mask;
            if (!capabilities(true, lowered))
                return;
            m_lowered = true;
        }
        m_valid = true;
    }

    ~RefusedAccess()
    {
        if (m_lowered)
            capabilities(true, m_saved);
        if (m_modeChanged)
            ::chmod(m_path.constData(), m_mode);
    }

    RefusedAccess(const RefusedAccess&) = delete;
    RefusedAccess& operator=(const RefusedAccess&) = delete;

    // The folder could be closed (and, for root, the rights lowered).
    bool isValid() const { return m_valid; }

private:
    // capget (set false) or capset (set true) for the calling thread.
    static bool capabilities(bool set, __user_cap_data_struct* data)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
    }

    QByteArray m_path;
    mode_t m_mode = 0;
    bool m_modeChanged = false;
    bool m_lowered = false;
    bool m_valid = false;
    __user_cap_data_struct m_saved[2] = {};
};

} // namespace parlowen::test
