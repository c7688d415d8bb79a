#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>

namespace parlowen::test {

// Collects the process's diagnostic lines (qDebug ... qCritical, from any
// thread) while it lives, and keeps them off the console. One at a time.
class LogCapture {
public:
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // Lines containing the text.
    QStringList matching(const QString& text) const { return lines().filter(text); }
    bool contains(const QString& text) const { return !matching(text).isEmpty(); }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (LogCapture* self = s_current.load()) {
            QMutexLocker lock(&self->m_mutex);
            self->m_lines.append(message);
        }
    }

    static inline std::atomic<LogCapture*> s_current{nullptr};
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace parlowen::test
