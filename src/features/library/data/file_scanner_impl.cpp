#include "features/library/data/file_scanner_impl.h"

#include "core/errors/uncaught_error.h"
#include "core/process/media_decode_check.h"
#include "media/mpv_player.h"
#include "core/logging/log_categories.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace parlowen {

using std::chrono::microseconds;

namespace {

// The first of: a positive duration, a failed open, the time limit.
struct Outcome {
    bool done = false;
    bool failed = false;
    microseconds duration{0};
    std::coroutine_handle<> waiter;
};

void settle(const std::shared_ptr<Outcome>& outcome)
{
    if (outcome->done)
        return;
    outcome->done = true;
    // Resumed from the event loop, never from inside the player's own
    // signal, because the probe then destroys the player.
    if (const auto waiter = std::exchange(outcome->waiter, {}))
        QTimer::singleShot(0, QCoreApplication::instance(), [waiter] { waiter.resume(); });
}

struct Settled {
    std::shared_ptr<Outcome> outcome;
    bool await_ready() const noexcept { return outcome->done; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { outcome->waiter = waiter; }
    void await_resume() const noexcept {}
};

QCoro::Task<void> openInto(QPointer<MpvPlayer> player, QString path, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await player->open(path);
    } catch (const std::exception& error) {
        if (!outcome->done)
            qCDebug(lcLibrary).noquote() << "[FileScanner] cannot open" << path << ":" << error.what();
        outcome->failed = true;
        settle(outcome);
    }
}

} // namespace

FileScannerImpl::FileScannerImpl(std::chrono::milliseconds timeout, std::shared_ptr<FFmpegService> ffmpeg)
    : m_timeout(timeout)
    , m_ffmpeg(std::move(ffmpeg))
{}

struct FileScannerImpl::Probe {
    std::unique_ptr<MpvPlayer> player;
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
};

FileScannerImpl::~FileScannerImpl()
{
    // Destroying a player fails its open, which settles from the event loop;
    // the probes resumed then must not reach this scanner.
    m_life.end();
    const QList<std::shared_ptr<Probe>> probes = std::exchange(m_probes, {});
    for (const std::shared_ptr<Probe>& probe : probes) {
        if (!probe->outcome->done) {
            probe->outcome->failed = true;
            settle(probe->outcome);
        }
        // Its engine's threads end here, not whenever the source would have
        // let the probe finish.
        probe->player.reset();
    }
}

QCoro::Task<std::optional<VideoMetadata>> FileScannerImpl::extractVideoMetadata(QString path)
{
    const auto alive = m_life.watch();
    auto probe = std::make_shared<Probe>();
    try {
        // No view and no sound device, but video is decoded: mpv refuses a
        // file without audio when video is off, and such files have a length too.
        probe->player = std::make_unique<MpvPlayer>(MpvPlayerConfig{.audioOutput = false, .decodeVideo = true});
    } catch (const std::exception& error) {
        qCDebug(lcLibrary).noquote() << "[FileScanner] no player for" << path << ":" << error.what();
        co_return std::nullopt;
    }
    m_probes.append(probe);

    const std::shared_ptr<Outcome> outcome = probe->outcome;
    MpvPlayer* const player = probe->player.get();
    QObject listener;
    QObject::connect(player, &MediaPlayer::durationChanged, &listener, [outcome](microseconds duration) {
        if (duration > microseconds(0) && !outcome->done) {
            outcome->duration = duration;
            settle(outcome);
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &listener, [outcome] { settle(outcome); });
    limit.start(m_timeout);

    // Runs on by itself; a player destroyed under it fails it harmlessly.
    auto opening = openInto(QPointer<MpvPlayer>(player), path, outcome);

    // A named awaiter: g++ 12 destroys a temporary one twice.
    Settled settled{outcome};
    co_await settled;
    limit.stop();
    // The scanner's end has already closed the player and failed the probe.
    if (!alive)
        co_return std::nullopt;
    m_probes.removeOne(probe);
    QObject::disconnect(player, nullptr, &listener, nullptr);

    if (!outcome->failed && outcome->duration <= microseconds(0)) {
        // Out of time: the engine may still be stuck on the source, so do not
        // wait for it to shut down.
        player->setShutdownInBackground(true);
    }
    probe->player.reset();
    if (outcome->failed)
        co_return std::nullopt;
    // A whole header over missing media data opens and has a length, but
    // plays nothing.
    auto decoding = firstFramesDecode(m_ffmpeg, path, m_timeout);
    const std::optional<bool> decodes = co_await std::move(decoding);
    if (!alive || decodes == false)
        co_return std::nullopt;
    co_return VideoMetadata{.duration = outcome->duration};
}

} // namespace parlowen
