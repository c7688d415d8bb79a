// How a failed import's stored error reads on its row: nothing stored, a
// stored code, a failure text the server's subtitle processing is known by,
// and any other text.
#include "features/library/data/vtt_processing_service.h"

#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;

class TstVttStoredErrors : public QObject {
    Q_OBJECT

private slots:
    void storedErrors_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        // Absent or blank stored text both show the same fallback text.
        QTest::newRow("none") << QString() << u"导入失败"_s;
        QTest::newRow("blanks") << u"  "_s << u"导入失败"_s;
        // A stored code name is shown as its four-digit number. Stored digits are kept as they
        // are, after both the whole text and the code are trimmed.
        QTest::newRow("stored code") << u"处理字幕出错，错误码：VTT_PARSE_FAILED"_s << u"处理字幕出错，错误码：2002"_s;
        QTest::newRow("stored digits") << u" 处理字幕出错，错误码： 1234 "_s << u"处理字幕出错，错误码：1234"_s;
        // A code prefix with nothing after it falls back to the same text as an empty error.
        QTest::newRow("stored without code") << u"处理字幕出错，错误码："_s << u"导入失败"_s;
        QTest::newRow("inferred") << u"Upstream request exceeded 120s"_s << u"处理字幕出错，错误码：2004"_s;
        // This text could match more than one known phrase; the expected code is the one for the
        // phrase found first.
        QTest::newRow("first phrase wins")
            << u"subtitle processing failed: LLM returned invalid JSON"_s << u"处理字幕出错，错误码：2003"_s;
        QTest::newRow("Chinese phrase") << u"字幕处理失败"_s << u"处理字幕出错，错误码：2000"_s;
        QTest::newRow("other text") << u"  视频下载失败：ERROR: boom "_s << u"视频下载失败：ERROR: boom"_s;
        // A code name with no fixed number is shown with whatever displayErrorCode computes, so
        // this row follows that function instead of fixing a number.
        QTest::newRow("computed code") << u"处理字幕出错，错误码：SOMETHING_NEW"_s
                                       << u"处理字幕出错，错误码："_s
                + VttProcessingService::displayErrorCode(u"SOMETHING_NEW"_s);
    }
    void storedErrors()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(VttProcessingService::formatStoredImportError(stored), shown);
    }

    void computedCodesHaveFourDigits()
    {
        // Covers a one-letter name, a longer name and a non-ASCII name; each must map into
        // 1000..9999.
        for (const QString& code : {u"A"_s, u"SOMETHING_NEW"_s, u"未知"_s}) {
            const QString shown = VttProcessingService::displayErrorCode(code);
            QCOMPARE(shown.size(), 4);
            QVERIFY(shown.toInt() >= 1000 && shown.toInt() <= 9999);
        }
    }
};

QTEST_GUILESS_MAIN(TstVttStoredErrors)
#include "tst_vtt_stored_errors.moc"
