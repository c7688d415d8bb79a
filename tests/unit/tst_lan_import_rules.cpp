// The receiver's import rules that need no peer: which files a repair asks
// for, how received tracks join existing ones, the names and ids of what is
// stored, and how the two states copy and end.

#include "features/lan_share/domain/import_branch.h"
#include "features/lan_share/domain/receiver_state.h"
#include "features/lan_share/domain/sender_state.h"
#include "features/library/domain/study_repository.h"

#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

// The file name follows the index, so entry 2 is "s2.srt"; the default size of 10 bytes is what
// requestedFiles expects to be counted per subtitle.
ManifestSubtitleEntry entry(int index, const QString& language, qint64 size = 10)
{
    ManifestSubtitleEntry e;
    e.index = index;
    e.language = language;
    e.fileName = u"s%1.srt"_s.arg(index);
    e.fileSize = size;
    return e;
}

// The id is language and title joined, so ("en", "Main") gets "enMain" while ("EN ", "main") gets
// "EN main"; the merge test expects these two to count as one track although their ids differ.
SubtitleTrack track(const QString& language, const QString& title = QString())
{
    SubtitleTrack t;
    t.id = language + title;
    t.language = language;
    t.title = title;
    return t;
}

} // namespace

class TstLanImportRules : public QObject {
    Q_OBJECT

private slots:
    // Subtitle i of the offered list gets index i + 1, and index 0, present in every row, is
    // counted at the video's size. Under b1 the rows expect only 0 when each offered language
    // already exists ignoring case and surrounding blanks, and every entry once an offered
    // language is new or blank or the entry has no tracks.
    void requestedFiles_data()
    {
        QTest::addColumn<int>("branch");
        QTest::addColumn<QStringList>("existingLanguages"); // "-": no existing entry
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QList<int>>("entries");
        const int b1 = int(ImportBranch::b1FileOnly);
        const int b2 = int(ImportBranch::b2FullImport);
        QTest::newRow("b2 asks for everything")
            << b2 << QStringList{u"-"_s} << QStringList{u"en"_s, u"zh"_s} << QList<int>{0, 1, 2};
        QTest::newRow("b1, languages already there (case, blanks)")
            << b1 << QStringList{u"EN"_s, u"zh"_s} << QStringList{u"en "_s, u"ZH"_s} << QList<int>{0};
        // One new language ("ja") pulls in all three subtitles, not just itself: entries {0, 1, 2,
        // 3}.
        QTest::newRow("b1, a new language")
            << b1 << QStringList{u"EN"_s, u"zh"_s} << QStringList{u"en"_s, u"zh"_s, u"ja"_s} << QList<int>{0, 1, 2, 3};
        QTest::newRow("b1, an offered language is empty")
            << b1 << QStringList{u"en"_s} << QStringList{u"en"_s, u" "_s} << QList<int>{0, 1, 2};
        QTest::newRow("b1, entry without tracks") << b1 << QStringList{} << QStringList{u"en"_s} << QList<int>{0, 1};
        QTest::newRow("b1, nothing offered") << b1 << QStringList{} << QStringList{} << QList<int>{0};
    }
    void requestedFiles()
    {
        QFETCH(int, branch);
        QFETCH(QStringList, existingLanguages);
        QFETCH(QStringList, offered);
        QFETCH(QList<int>, entries);
        TransferManifest manifest;
        manifest.videoFileSize = 1000;
        for (int i = 0; i < offered.size(); ++i)
            manifest.subtitles.append(entry(i + 1, offered[i]));
        // The existing video is attached unless the row holds the "-" marker, so an empty list
        // still means an existing entry with no tracks.
        ImportBranchResult result{ImportBranch(branch), std::nullopt};
        if (existingLanguages != QStringList{u"-"_s}) {
            Video existing;
            for (const QString& language : existingLanguages)
                existing.subtitleTracks.append(track(language));
            result.existing = existing;
        }
        const lan_import::RequestedFiles files = lan_import::requestedFiles(result, manifest);
        QCOMPARE(files.entries, entries);
        // The video's 1000 bytes plus 10 per requested subtitle: entries {0, 1, 2} must total
        // 1020.
        QCOMPARE(files.totalBytes, 1000 + 10 * (entries.size() - 1));
    }

    // The existing track stays first and unchanged, "EN "/"main" merges into it despite case and
    // the trailing blank, and the two identical "zh" tracks are added once, giving two tracks;
    // merging nothing returns the existing list.
    void mergeKeepsExistingAndAddsNewKeys()
    {
        const QList<SubtitleTrack> existing{track(u"en"_s, u"Main"_s)};
        const QList<SubtitleTrack> received{track(u"EN "_s, u"main"_s), track(u"zh"_s), track(u"zh"_s)};
        const QList<SubtitleTrack> merged = lan_import::mergeSubtitleTracks(existing, received);
        QCOMPARE(merged.size(), 2);
        QCOMPARE(merged[0], existing[0]);
        QCOMPARE(merged[1].language, u"zh"_s);
        QCOMPARE(lan_import::mergeSubtitleTracks(existing, {}), existing);
    }

    void uploadFormat_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("format");
        QTest::newRow("srt") << u"/a/b.srt"_s << u"srt"_s;
        QTest::newRow("VTT") << u"/a/b.VTT"_s << u"vtt"_s;
        QTest::newRow("ass") << u"b.ass"_s << u"ass"_s;
        QTest::newRow("SSA") << u"b.SSA"_s << u"ass"_s;
        QTest::newRow("lrc") << u"b.lrc"_s << u"other"_s;
        QTest::newRow("none") << u"b"_s << u"other"_s;
    }
    // The extension decides regardless of case; "ssa" folds into "ass", and an unknown or missing
    // extension gives "other".
    void uploadFormat()
    {
        QFETCH(QString, path);
        QFETCH(QString, format);
        QCOMPARE(lan_import::subtitleUploadFormat(path), format);
    }

    void aVideoWithoutAHashIsKnownByItsKey_data()
    {
        // The row's hash, name, size (bytes) and duration (ms) against an
        // offered "a b.mp4" of 2048 bytes and 90500 ms stored as "a_b.mp4".
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<bool>("same");
        QTest::newRow("the name as offered") << u""_s << u"a b.mp4"_s << qint64(2048) << qint64(90500) << true;
        // A hash of only blanks counts as no hash, and the name as stored matches as well as the
        // name offered.
        QTest::newRow("the name as stored") << u" "_s << u"a_b.mp4"_s << qint64(2048) << qint64(90500) << true;
        // A row with any hash is never matched by its facts, even when name, size and duration all
        // agree.
        QTest::newRow("a row with a hash") << u"h"_s << u"a b.mp4"_s << qint64(2048) << qint64(90500) << false;
        QTest::newRow("another name") << u""_s << u"c.mp4"_s << qint64(2048) << qint64(90500) << false;
        QTest::newRow("another size") << u""_s << u"a b.mp4"_s << qint64(2049) << qint64(90500) << false;
        QTest::newRow("another duration") << u""_s << u"a b.mp4"_s << qint64(2048) << qint64(90501) << false;
    }
    void aVideoWithoutAHashIsKnownByItsKey()
    {
        QFETCH(QString, hash);
        QFETCH(QString, fileName);
        QFETCH(qint64, size);
        QFETCH(qint64, durationMs);
        QFETCH(bool, same);
        TransferManifest offered;
        offered.videoFileName = u"a b.mp4"_s;
        offered.videoFileSize = 2048;
        offered.videoDurationMs = 90500;
        offered.videoHash = u""_s;
        const ReceivedVideoKey key = lan_import::receivedVideoKey(offered, u"a_b.mp4"_s);
        // The key the server and the mirror know such a video by.
        QCOMPARE(key.hash, StudyRepository::computePseudoHash(u"a b.mp4"_s, 2048, 90500));
        QVERIFY(key.byFacts);
        Video row;
        row.hash = hash;
        row.fileName = fileName;
        row.fileSize = size;
        row.duration = std::chrono::milliseconds(durationMs);
        QCOMPARE(key.matchesUnhashedRow(row), same);

        // The sender's row was mirrored: its hash is that key, which says no
        // more than the facts.
        offered.videoHash = key.hash;
        const ReceivedVideoKey mirrored = lan_import::receivedVideoKey(offered, u"a_b.mp4"_s);
        // Feeding the pseudo hash back in yields the same key, still matched by facts, so a
        // mirrored row is not taken for a content hash.
        QCOMPARE(mirrored.hash, key.hash);
        QCOMPARE(mirrored.matchesUnhashedRow(row), same);

        // A video with a content hash is known by it alone.
        offered.videoHash = u"0123456789abcdef"_s;
        const ReceivedVideoKey hashed = lan_import::receivedVideoKey(offered, u"a_b.mp4"_s);
        QCOMPARE(hashed.hash, u"0123456789abcdef"_s);
        QVERIFY(!hashed.matchesUnhashedRow(row));
    }

    // Ids are "lan_", the number, "_" and at most 8 characters of the hash: 1700000000000 with
    // "0123456789abcdef" gives "lan_1700000000000_01234567", a shorter hash is kept whole and an
    // empty one leaves a trailing "_".
    void entryIdNeverFailsOnTheHash()
    {
        QCOMPARE(lan_import::newEntryId(1700000000000, u"0123456789abcdef"_s), u"lan_1700000000000_01234567"_s);
        QCOMPARE(lan_import::newEntryId(5, u"abc"_s), u"lan_5_abc"_s);
        QCOMPARE(lan_import::newEntryId(5, QString()), u"lan_5_"_s);
    }

    // Expected names are "42_3_", from the two numbers passed to storedFileName, then the peer
    // name's last path part with reserved, control and space characters turned into "_"; a name
    // that leaves nothing, "." or ".." is refused.
    void storedNames_data()
    {
        QTest::addColumn<QString>("peerName");
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::newRow("plain") << u"clip.mp4"_s << u"42_3_clip.mp4"_s;
        QTest::newRow("folders dropped") << u"../../etc/clip.mp4"_s << u"42_3_clip.mp4"_s;
        QTest::newRow("windows folders dropped") << u"C\\x\\..\\clip.mp4"_s << u"42_3_clip.mp4"_s;
        QTest::newRow("chinese kept") << u"第一课.mkv"_s << u"42_3_第一课.mkv"_s;
        QTest::newRow("reserved characters replaced") << u"a*b?.srt"_s << u"42_3_a_b_.srt"_s;
        QTest::newRow("every reserved character") << u"a<b>c:d\"e|f?g*h.mp4"_s << u"42_3_a_b_c_d_e_f_g_h.mp4"_s;
        QTest::newRow("drive") << u"C:clip.mp4"_s << u"42_3_C_clip.mp4"_s;
        // A Windows device name is kept behind a "_" prefix.
        QTest::newRow("reserved device name") << u"CON.mp4"_s << u"42_3__CON.mp4"_s;
        QTest::newRow("dot dot") << u"x/.."_s << QString();
        QTest::newRow("dot") << u"."_s << QString();
        QTest::newRow("empty after a slash") << u"folder/"_s << QString();
        QTest::newRow("control character") << u"a\nb.srt"_s << u"42_3_a_b.srt"_s;
        // Two C1 characters in a row give a single "_".
        QTest::newRow("C1 characters") << u"clip\u0085\u009bx.mp4"_s << u"42_3_clip_x.mp4"_s;
        // Invisible format characters go: a direction override cannot make
        // "txt.exe" read as "exe.txt", a joiner leaves its emoji side by side.
        QTest::newRow("bidi override") << u"a\u202Etxt.exe"_s << u"42_3_atxt.exe"_s;
        QTest::newRow("emoji joiner") << u"👨‍👩‍👧 家庭.mp4"_s << u"42_3_👨👩👧_家庭.mp4"_s;
        QTest::newRow("half a character") << QString(QChar(0xD83D)) + u"x.srt"_s << u"42_3_x.srt"_s;
        // At most 200 bytes of UTF-8, cut before the extension.
        QTest::newRow("80 Chinese characters")
            << QString(80, u'课') + u".mp4"_s << u"42_3_"_s + QString(65, u'课') + u".mp4"_s;
        // The 200 bytes count the peer part only: 196 "a" and ".mkv" make exactly 200. In the row
        // above, 65 three-byte characters and ".mp4" make 199, and a 66th would make 202.
        QTest::newRow("300 characters") << QString(296, u'a') + u".mkv"_s
                                        << u"42_3_"_s + QString(196, u'a') + u".mkv"_s;
        // Each "e" with its combining accent is 3 bytes, so 65 pairs and ".srt" make 199 bytes;
        // the cut never separates a pair.
        QTest::newRow("cut between characters, not inside one") << QString(120, u'x').replace(u"x"_s, u"e\u0301"_s)
                + u".srt"_s << u"42_3_"_s + QString(65, u'x').replace(u"x"_s, u"e\u0301"_s) + u".srt"_s;
        // A 300-character extension is not kept whole; the name is cut at its end instead, "a."
        // and 198 "x" making 200 bytes.
        QTest::newRow("overlong extension is part of the name")
            << u"a."_s + QString(300, u'x') << u"42_3_a."_s + QString(198, u'x');
    }
    void storedNames()
    {
        QFETCH(QString, peerName);
        QFETCH(QString, stored);
        const std::optional<QString> name = lan_import::storedFileName(42, 3, peerName);
        if (stored.isEmpty()) {
            QVERIFY2(!name, qPrintable(name.value_or(QString())));
            return;
        }
        QCOMPARE(name.value_or(u"<refused>"_s), stored);
        // The rule holds for its own result, and the longest stored name with
        // a partial-copy suffix still fits in the 255 bytes of a file name.
        const QString peer = *lan_import::peerFileName(peerName);
        QCOMPARE(lan_import::peerFileName(peer), std::optional<QString>(peer));
        // With a 13-digit first number and 255 the prefix is 18 bytes, and 18 + 200 + 5 = 223
        // stays within 255.
        QVERIFY(lan_import::storedFileName(9999999999999, 255, peer)->toUtf8().size() + 5 <= 255);
    }

    // copyWith changes only the named field; ended() keeps the session and its code but clears the
    // receiver name and error, resets bytesSent to 0 and takes the phase and status text given.
    void senderStateCopiesAndEnds()
    {
        SenderState state;
        state.phase = SenderPhase::transferring;
        state.session = LanSession{};
        state.session->code = u"123456"_s;
        state.receiverDeviceName = u"PC"_s;
        state.bytesSent = 10;
        state.error = TransferError(u"x"_s);
        const SenderState copied = state.copyWith({.bytesSent = 20});
        QCOMPARE(copied.bytesSent, 20);
        QCOMPARE(copied.receiverDeviceName, u"PC"_s);
        QVERIFY(copied.error && copied.session);
        const SenderState ended = state.ended(SenderPhase::cancelled, std::nullopt, u"已停止分享。"_s);
        QCOMPARE(ended.phase, SenderPhase::cancelled);
        QCOMPARE(ended.session->code, u"123456"_s);
        QVERIFY(!ended.receiverDeviceName && !ended.error);
        QCOMPARE(ended.bytesSent, 0);
        QCOMPARE(ended.statusMessage, u"已停止分享。"_s);
        QCOMPARE(senderPhaseName(SenderPhase::expired), u"expired"_s);
        QVERIFY(isTerminal(SenderPhase::expired) && !isTerminal(SenderPhase::transferring));
    }

    void receiverPhasesThatCanBeCancelled()
    {
        const QList<ReceiverPhase> cancellable{ReceiverPhase::parsingSession, ReceiverPhase::connecting,
                                               ReceiverPhase::awaitingSenderApproval, ReceiverPhase::receiving};
        // The loop walks the phases by number from idle to failed, assuming they are contiguous
        // with these two at the ends.
        for (int p = int(ReceiverPhase::idle); p <= int(ReceiverPhase::failed); ++p) {
            const auto phase = ReceiverPhase(p);
            QCOMPARE(canCancel(phase), cancellable.contains(phase));
        }
        QCOMPARE(receiverPhaseName(ReceiverPhase::syncingServer), u"syncingServer"_s);
        // The analytics name can differ from the enum name: duplicate is reported as
        // "duplicate_blocked", and no branch as "unknown".
        QCOMPARE(importBranchAnalyticsName(ImportBranch::duplicate), u"duplicate_blocked"_s);
        QCOMPARE(importBranchAnalyticsName(std::nullopt), u"unknown"_s);
    }
};

QTEST_GUILESS_MAIN(TstLanImportRules)
#include "tst_lan_import_rules.moc"
