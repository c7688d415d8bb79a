#pragma once

// For Xvfb tests of the whole application on the player page: a five-second
// clip with three subtitle cues in the library of a LibraryTestEnv, and the
// root view opened on its player page with one cue current.

#include "app/app_router.h"
#include "app/parlowen_app.h"
#include "app/root_dependencies.h"
#include "domain/player_route.h"
#include "features/player/presentation/player_page.h"
#include "shared/navigation/navigator.h"
#include "support/animations.h"
#include "support/event_loop.h"
#include "support/library_test_env.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QScreen>
#include <QTest>

#include <memory>

namespace parlowen::test {

inline const QByteArray kLessonSrt = "1\n00:00:00,500 --> 00:00:01,500\nWhere is the train station?\n\n"
                                     "2\n00:00:02,000 --> 00:00:03,000\nTurn left at the bank.\n\n"
                                     "3\n00:00:03,500 --> 00:00:04,500\nThank you very much!\n\n";

// The clip and its subtitles (`srt`) side by side in the home, stored as
// video "v1".
inline Video storeLessonClip(LibraryTestEnv& env, const QByteArray& srt = kLessonSrt)
{
    const QString folder = env.home.root() + QStringLiteral("/clips");
    QDir().mkpath(folder);
    const QString clip = folder + QStringLiteral("/lesson.mp4");
    QFile::copy(MediaFixtures::videoWithAudioMp4(), clip);
    const QString srtPath = LibraryTestEnv::writeFile(folder + QStringLiteral("/lesson.srt"), srt);
    Video video = makeLibraryVideo(QStringLiteral("v1"), QStringLiteral("lesson"));
    video.filePath = clip;
    video.fileName = QStringLiteral("lesson.mp4");
    video.duration = std::chrono::seconds(5);
    video.subtitleTracks = {
        SubtitleTrack{.id = QStringLiteral("ext"), .language = QStringLiteral("en"), .filePath = srtPath}};
    env.insert(video);
    return video;
}

// The root view over the scope of `env` (players without sound), shown at
// `size` on the player page of `video` with cue `cueIndex` current (tapped
// in the list: played once and held). Null when a step did not happen.
class LessonPlayerApp {
public:
    ~LessonPlayerApp() { close(); }

    PlayerPage* open(LibraryTestEnv& env, const Video& video, QSize size, int cueIndex)
    {
        useSilentPlayer(*env.providers);
        AppRouter::setProviders(env.providers.get());
        m_app = std::make_unique<ParlowenApp>(rootViewDependencies(*env.providers));
        m_app->resize(size);
        m_app->show();
        if (!QTest::qWaitForWindowExposed(m_app.get()))
            return nullptr;
        Navigator* navigator = m_app->navigator();
        auto push = navigator->pushNamed(routes::player, playerArguments(video));
        Q_UNUSED(push);
        PlayerPage* player = nullptr;
        if (!QTest::qWaitFor([&] { return (player = qobject_cast<PlayerPage*>(navigator->currentPage())); }, 5000))
            return nullptr;
        if (!QTest::qWaitFor([&] { return player->subtitleCues().size() > cueIndex; }, 15000))
            return nullptr;
        const QString id = player->subtitleCues().at(cueIndex).id;
        player->onSubtitleItemTap(cueIndex);
        if (!QTest::qWaitFor([&] { return player->currentSubtitle() && player->currentSubtitle()->id == id; }, 5000))
            return nullptr;
        // The list's scroll to the cue and the panel's slides end.
        if (!waitForRest(m_app.get()))
            return nullptr;
        return player;
    }

    ParlowenApp* app() const { return m_app.get(); }

    void close()
    {
        if (!m_app)
            return;
        m_app.reset();
        AppRouter::setProviders(nullptr);
        // The player closes with its page; what it still owes its waiters
        // comes from the event loop, before the world goes.
        (void)drainEventLoop();
    }

    // The whole X screen (popups and dialogs are windows of their own) as
    // `name` in PARLOWEN_SCREENSHOT_DIR, when that is set.
    bool saveShot(const QString& name) const
    {
        const QString folder = qEnvironmentVariable("PARLOWEN_SCREENSHOT_DIR");
        return folder.isEmpty() || m_app->screen()->grabWindow(0).save(QDir(folder).filePath(name));
    }

private:
    std::unique_ptr<ParlowenApp> m_app;
};

} // namespace parlowen::test
