#pragma once

// The home screen over a real library for online-import tests: a signed-in
// profile on the study-server model, a folder of tool stubs the import uses
// instead of the real tools, and the snack bars the screen showed.

#include "features/library/data/ytdlp_service.h"
#include "features/library/library_providers.h"
#include "features/library/presentation/video_library_page.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/library_home_app.h"
#include "support/library_test_env.h"
#include "support/media_fixtures.h"
#include "support/study_server_model.h"
#include "support/tool_stub.h"
#include "support/visual_audit.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace parlowen::test {

class YoutubeImportHome {
protected:
    std::unique_ptr<LibraryTestEnv> m_env;
    std::unique_ptr<StudyServerModel> m_model;
    std::unique_ptr<QTemporaryDir> m_tools;
    std::unique_ptr<LibraryHomeApp> m_home;
    VideoLibraryPage* m_library = nullptr;
    QStringList m_snacks;

    void startFixture()
    {
        applyAppTheme(false);
        m_env = std::make_unique<LibraryTestEnv>();
        m_snacks.clear();
    }

    void endFixture()
    {
        m_home.reset();
        m_library = nullptr;
        m_tools.reset();
        m_model.reset();
        m_env.reset();
        applyAppTheme(false);
    }

    void signInTo(qint64 profile)
    {
        m_env->signIn("tok");
        m_model = std::make_unique<StudyServerModel>(*m_env->server);
        m_model->addProfile(profile, QStringLiteral("Main"), true);
        m_env->current().set(profile);
    }

    // The tool folder with a stand-in deno and the real ffmpeg; the test
    // writes its yt-dlp stub and answers into it.
    void makeToolFolder()
    {
        m_tools = std::make_unique<QTemporaryDir>(m_env->home.temp() + QStringLiteral("/tools-XXXXXX"));
        writeExecutable(m_tools->filePath(QStringLiteral("deno")), "#!/bin/sh\nexit 0\n");
        QVERIFY(QFile::link(MediaFixtures::ffmpegPath(), m_tools->filePath(QStringLiteral("ffmpeg"))));
        m_env->providers->overrideWithValue(ytdlpServiceProvider, std::make_shared<YtdlpService>(m_tools->path()));
    }

    void showHome()
    {
        m_home = std::make_unique<LibraryHomeApp>();
        m_library = m_home->open(*m_env, {900, 700});
        QVERIFY(m_library);
        SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(m_library);
        snacks->setTimeScale(0.01);
        QObject::connect(snacks, &SnackBarOverlay::snackBarShown, m_library,
                         [this](const QString& text) { m_snacks << text; });
    }

    QList<Video> rowsOf(qint64 profile)
    {
        return awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(profile)));
    }
};

} // namespace parlowen::test
