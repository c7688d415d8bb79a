#pragma once

// Which cues a listening-restore session asks, as the test-mode dialog offers
// them: from the current cue on, all from the start, all shuffled, or a
// random draw of 10 or 20. Pure rules over the cue list.

#include "features/player/domain/listening_restore_service.h"
#include "domain/subtitle_cue.h"

#include <QList>
#include <QString>

#include <optional>

namespace parlowen {

enum class TestModeChoice { fromCurrent, fromStart, randomAll, random10, random20 };

struct TestModeOption {
    TestModeChoice choice;
    QString title;
    QString subtitle; // empty: none

    bool operator==(const TestModeOption&) const = default;
};

struct TestModeSession {
    QList<SubtitleCue> cues; // in the order asked
    // From the current cue on found nothing testable after it and started
    // from the first testable cue instead.
    bool fellBackToStart = false;
};

class ListeningRestoreSessions {
public:
    static constexpr qsizetype kMinRandomAll = 3;
    static constexpr qsizetype kMaxRandomAll = 19;
    static constexpr qsizetype kSmallDraw = 10;
    static constexpr qsizetype kLargeDraw = 20;

    static inline const QString kDialogTitle = QStringLiteral("测试模式");
    static inline const QString kFromCurrentTitle = QStringLiteral("逐句测试（当前句子开始）");
    static inline const QString kFromStartTitle = QStringLiteral("逐句测试（从头开始）");
    static inline const QString kRandomAllTitle = QStringLiteral("随机测试");
    static inline const QString kRandom10Title = QStringLiteral("随机抽 10 句测试");
    static inline const QString kRandom20Title = QStringLiteral("随机抽 20 句测试");
    static inline const QString kCancel = QStringLiteral("取消");
    static inline const QString kNothingAfterCurrent = QStringLiteral("当前句子之后无可测句子，从头开始");

    // A uniform source over a generator seeded from the system, new for
    // every call.
    static ListeningRestoreService::RandomSource unseededRandom();

    // The dialog's choices for `testableCount` testable cues, top to bottom.
    static QList<TestModeOption> options(qsizetype testableCount);

    // The session of `choice`. `testable` are the testable positions in
    // `allCues` (ascending); `currentCueId` the player's current cue, if any.
    static TestModeSession build(TestModeChoice choice, const QList<SubtitleCue>& allCues,
                                 const QList<qsizetype>& testable, const std::optional<QString>& currentCueId,
                                 const ListeningRestoreService::RandomSource& random);

    // The testable cues from the first testable position at or after the
    // current cue's on; all of them without a current cue or when its id is
    // not in the list.
    static TestModeSession fromCurrent(const QList<SubtitleCue>& allCues, const QList<qsizetype>& testable,
                                       const std::optional<QString>& currentCueId);
    // `count` testable cues drawn without repetition (all when count is
    // below 0 or above their number), in drawn order.
    static QList<SubtitleCue> drawRandom(const QList<SubtitleCue>& allCues, QList<qsizetype> testable, qsizetype count,
                                         const ListeningRestoreService::RandomSource& random);
};

} // namespace parlowen
