#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace parlowen::test {

// A PulseAudio server for one test program, playing into a null sink: sound
// engines get a real output device on a machine without sound hardware, and
// nothing reaches the desktop's own server. Its runtime, state and
// configuration live in a private folder.
//
// start() leaves the environment as it was; useServer() points PULSE_SERVER
// at it (set it after a TempHome). The server is stopped by pid on
// destruction.
class PrivateSoundServer {
public:
    PrivateSoundServer();
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // False, with why() telling, when pulseaudio is missing or does not come
    // up within a few seconds.
    bool start();
    QString why() const { return m_why; }
    QString address() const;
    void useServer() const;

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_why;
};

} // namespace parlowen::test
