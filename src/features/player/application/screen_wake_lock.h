#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace parlowen {

class ScreenSaverInhibitor;

// Keeps the display awake while a video plays. Each playing video view takes
// a Hold; the first hold switches the platform's inhibition on, the last one
// released switches it off, so the platform is asked once however many
// state changes come in between. dispose() (the application's shutdown)
// switches it off whatever is still held.
class ScreenWakeLock : public QObject {
    Q_OBJECT

public:
    // Shown by some desktops beside the application's name.
    static inline const QString kReason = QStringLiteral("正在播放视频");

    // Released when destroyed or reset; a hold outliving its lock does nothing.
    class Hold {
    public:
        Hold() = default;
        ~Hold() { reset(); }
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        explicit operator bool() const { return m_held; }
        void reset();

    private:
        friend class ScreenWakeLock;
        explicit Hold(ScreenWakeLock* lock);
        QPointer<ScreenWakeLock> m_lock;
        bool m_held = false;
    };

    // The inhibitor is not owned and must outlive the lock.
    explicit ScreenWakeLock(ScreenSaverInhibitor& inhibitor, QObject* parent = nullptr);
    ~ScreenWakeLock() override;

    // An empty hold once disposed.
    [[nodiscard]] Hold hold();
    int holdCount() const { return m_holds; }
    void dispose();

private:
    void release();

    ScreenSaverInhibitor& m_inhibitor;
    int m_holds = 0;
    bool m_disposed = false;
};

} // namespace parlowen
