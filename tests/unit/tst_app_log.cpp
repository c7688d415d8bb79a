#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/app_log_service.h"
#include "core/logging/log_categories.h"
#include "core/storage/app_path_service.h"
#include "core/preferences/preferences_store.h"
#include "core/utils/iso_date_time.h"
#include "support/await_task.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

// Everything that reaches the handler the log service's hooks replaced: what
// the console would show.
struct ConsoleCapture {
    QMutex mutex;
    QStringList lines;
    QtMessageHandler previous = nullptr;

    QStringList take()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(lines, {});
    }
};

ConsoleCapture& console()
{
    static ConsoleCapture capture;
    return capture;
}

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&console().mutex);
        console().lines << message;
    }
    // Warnings from the code under test are expected here; keep the test
    // output for everything else.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    if (console().previous && type == QtFatalMsg)
        console().previous(type, context, message);
}

const QString kTimePattern = uR"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(?:\d{3})?)"_s;

QString readLog()
{
    QFile file(AppLogService::instance().getLogFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QStringList logLines()
{
    QStringList lines = readLog().split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// What qDebug() prints for a value.
template <typename T>
QString debugText(const T& value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

// The part after "[time] ".
QString withoutTime(const QString& line)
{
    static const QRegularExpression time(u"^\\["_s + kTimePattern + u"\\] "_s);
    const auto m = time.match(line);
    return m.hasMatch() ? line.mid(m.capturedLength()) : u"<no time> "_s + line;
}

QStringList logBodies()
{
    QStringList bodies;
    for (const QString& line : logLines())
        bodies << withoutTime(line);
    return bodies;
}

void enableLogging()
{
    AppLogService::instance().setLoggingEnabled(true);
    AppLogService::instance().clearLogs();
}

QCoro::Task<QString> revealError()
{
    try {
        co_await AppLogService::instance().revealLogLocationOnDesktop();
    } catch (const AppError& e) {
        co_return e.message();
    }
    co_return QString();
}

// The CPU time this thread has used, in ns: the work it did, without the
// time it waited for a core while other programs ran.
qint64 threadCpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The work of cleaning `message` once.
qint64 cleaningWork(const QString& message)
{
    const qint64 start = threadCpuNs();
    (void)AppLogService::cleanMessage(message);
    return threadCpuNs() - start;
}

} // namespace

class TstAppLog : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TempHome> m_home;

    static void resetSingletons()
    {
        AppLogService::resetForTests();
        AppPathService::resetForTests();
        PreferencesStore::resetInstance();
    }

private slots:
    void initTestCase()
    {
        // Installed before the service's hooks, so the hooks chain to it.
        console().previous = qInstallMessageHandler(&captureMessage);
    }

    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        resetSingletons();
        console().take();
    }

    void cleanup()
    {
        resetSingletons();
        m_home.reset();
    }

    void offByDefaultWritesNothing()
    {
        AppLogService& log = AppLogService::instance();
        QVERIFY(!log.isLoggingEnabled());
        log.logInfo(u"not written"_s, u"Test"_s);
        log.logError(u"not written either"_s, u"Test"_s);
        qDebug("[Component] printed while off");
        qWarning("[Component] warned while off");
        log.flush();
        QVERIFY(!QFileInfo::exists(log.getLogFilePath()));
        // The console still gets everything.
        const QStringList shown = console().take();
        QVERIFY(shown.contains(u"[Component] printed while off"_s));
        QVERIFY(shown.contains(u"[Component] warned while off"_s));
    }

    void logFileLocation()
    {
        QCOMPARE(AppLogService::instance().getLogFilePath(), m_home->documents() + u"/Parlowen/logs/log.txt"_s);
        QCOMPARE(AppLogService::instance().getLogDirectory(), m_home->documents() + u"/Parlowen/logs"_s);
        QVERIFY(QFileInfo(AppLogService::instance().getLogDirectory()).isDir());
        QVERIFY(!QFileInfo::exists(AppLogService::instance().getLogFile()));
        QVERIFY(QFileInfo::exists(AppLogService::instance().getLogFile(true)));
    }

    void enablingWritesOneInfoLine()
    {
        AppLogService& log = AppLogService::instance();
        const IsoDateTime before = IsoDateTime::nowLocal();
        log.setLoggingEnabled(true);
        const IsoDateTime after = IsoDateTime::nowLocal();

        QVERIFY(log.isLoggingEnabled());
        QCOMPARE(PreferencesStore::instance().getBool(u"app_log_service.enabled"_s), std::optional<bool>(true));
        const QString content = readLog();
        const QRegularExpression exact(u"^\\[("_s + kTimePattern
                                       + u")\\] \\[INFO\\] \\[LogCenter\\] Logging enabled\\.\\n$"_s);
        const auto m = exact.match(content);
        QVERIFY2(m.hasMatch(), qPrintable(content));
        // Local time without a zone, taken when the line was logged.
        const auto time = IsoDateTime::parse(m.captured(1));
        QVERIFY(time.has_value());
        QVERIFY(!time->isUtc());
        QVERIFY(time->toMsSinceEpoch() >= before.toMsSinceEpoch());
        QVERIFY(time->toMsSinceEpoch() <= after.toMsSinceEpoch());

        // Switching off writes nothing, and so does everything after it.
        log.setLoggingEnabled(false);
        log.logInfo(u"after off"_s, u"Test"_s);
        qDebug("[Component] after off");
        log.flush();
        QCOMPARE(readLog(), content);
        QCOMPARE(PreferencesStore::instance().getBool(u"app_log_service.enabled"_s), std::optional<bool>(false));
        QVERIFY(!log.isLoggingEnabled());
    }

    void switchSurvivesRestart()
    {
        AppLogService::instance().setLoggingEnabled(true);
        resetSingletons();
        QVERIFY(AppLogService::instance().isLoggingEnabled());
        AppLogService::instance().logInfo(u"second run"_s, u"Test"_s);
        AppLogService::instance().flush();
        QCOMPARE(logBodies(), (QStringList{u"[INFO] [LogCenter] Logging enabled."_s, u"[INFO] [Test] second run"_s}));
    }

    void failingSwitchKeepsState()
    {
        // A file where the preferences folder belongs: the switch cannot be stored.
        const QString folder = QFileInfo(PreferencesStore::defaultFilePath()).absolutePath();
        QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        AppLogService& log = AppLogService::instance();
        QVERIFY(!log.isLoggingEnabled());
        QVERIFY_THROWS_EXCEPTION(AppError, log.setLoggingEnabled(true));
        QVERIFY(!log.isLoggingEnabled());
        QVERIFY(!QFileInfo::exists(log.getLogFilePath()));
    }

    void lineFormat_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("stack");
        QTest::addColumn<QString>("expected");

        QTest::newRow("info") << u"info"_s << u"hello"_s << u"Player"_s << QString() << u"[INFO] [Player] hello"_s;
        QTest::newRow("debug") << u"debug"_s << u"tick"_s << u"Engine"_s << QString() << u"[DEBUG] [Engine] tick"_s;
        QTest::newRow("error text") << u"error"_s << u"disk full"_s << u"Import"_s << QString()
                                    << u"[ERROR] [Import] disk full"_s;
        QTest::newRow("error with stack") << u"error"_s << u"disk full"_s << u"Import"_s << u"at a\nat b"_s
                                          << u"[ERROR] [Import] disk full | stack: at a | at b"_s;
        QTest::newRow("AppError") << u"exception"_s << u"boom"_s << u"LogControlCenter"_s << QString()
                                  << u"[ERROR] [LogControlCenter] Exception: boom"_s;
        QTest::newRow("CR LF and an empty line")
            << u"info"_s << u"first\r\n\nsecond"_s << u"S"_s << QString() << u"[INFO] [S] first | second"_s;
        QTest::newRow("lone CR and trimmed ends")
            << u"info"_s << u"  a\rb\n"_s << u"S"_s << QString() << u"[INFO] [S] a | b |"_s;
        QTest::newRow("BOM trimmed") << u"info"_s << u"\uFEFFtext\uFEFF"_s << u"S"_s << QString()
                                     << u"[INFO] [S] text"_s;
        QTest::newRow("chinese") << u"info"_s << u"字幕已保存"_s << u"字幕"_s << QString()
                                 << u"[INFO] [字幕] 字幕已保存"_s;
        QTest::newRow("masked") << u"info"_s << u"login password: hunter2 done"_s << u"S"_s << QString()
                                << u"[INFO] [S] login password: [REDACTED] done"_s;
        // Anything that some reader takes for a line break, or that hides
        // text, is written as an escape; the line stays one line.
        QTest::newRow("control characters escaped")
            << u"info"_s << u"id\v7\fx\u2028y\u2029\u0085\x1b[31mred\ttab\u202Eevil\x7f\x01"_s << u"S"_s << QString()
            << u"[INFO] [S] id\\x0b7\\x0cx\\u2028y\\u2029\\x85\\x1b[31mred\\ttab\\u202eevil\\x7f\\x01"_s;
        QTest::newRow("line break in the source")
            << u"info"_s << u"text"_s << u"Src\r\nid"_s << QString() << u"[INFO] [Src\\r\\nid] text"_s;
        QTest::newRow("lone surrogate") << u"info"_s << u"a"_s + QChar(0xD800) + u"b"_s << u"S"_s << QString()
                                        << u"[INFO] [S] a\uFFFDb"_s;
    }

    void lineFormat()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(QString, source);
        QFETCH(QString, stack);
        QFETCH(QString, expected);
        enableLogging();
        AppLogService& log = AppLogService::instance();
        if (kind == u"info")
            log.logInfo(message, source);
        else if (kind == u"debug")
            log.logDebug(message, source);
        else if (kind == u"error")
            log.logError(message, source, stack);
        else
            log.logError(AppError(message), source, stack);
        log.flush();
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(QRegularExpression(u"^\\["_s + kTimePattern + u"\\] "_s).match(lines.first()).hasMatch(),
                 qPrintable(lines.first()));
        QCOMPARE(withoutTime(lines.first()), expected);
    }

    void masking_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");

        // Secrets: the key stays, the value goes.
        QTest::newRow("password colon blank")
            << u"login password: hunter2, retry; ok"_s << u"login password: [REDACTED], retry; ok"_s;
        // Words of a sentence before a key do not spare its value.
        QTest::newRow("or before the key") << u"user or password: hunter2"_s << u"user or password: [REDACTED]"_s;
        QTest::newRow("not before the key") << u"not token: abc"_s << u"not token: [REDACTED]"_s;
        QTest::newRow("no before a key with a value") << u"no token: abc123"_s << u"no token: [REDACTED]"_s;
        QTest::newRow("JSON token any case")
            << uR"({"Token" : "abc", "name":"x"})"_s << uR"({"Token":"[REDACTED]", "name":"x"})"_s;
        QTest::newRow("query access_token") << u"GET /api/v1?access_token=abc.123&page=2 done"_s
                                            << u"GET /api/v1?access_token=[REDACTED]&page=2 done"_s;
        QTest::newRow("Authorization Token header")
            << u"Authorization: Token 9f8e7d6c"_s << u"Authorization: Token [REDACTED]"_s;
        QTest::newRow("Authorization Bearer header")
            << u"headers {Authorization: Bearer eyJhbGciOi.J9-x_y, Accept: application/json}"_s
            << u"headers {Authorization: Bearer [REDACTED], Accept: application/json}"_s;
        QTest::newRow("bare Bearer") << u"sent Bearer abc/def+g== to server"_s << u"sent Bearer [REDACTED] to server"_s;
        QTest::newRow("JSON Authorization")
            << uR"({"Authorization":"Token abc"})"_s << uR"({"Authorization":"[REDACTED]"})"_s;
        QTest::newRow("auth_token") << u"saved auth_token=tok123"_s << u"saved auth_token=[REDACTED]"_s;
        QTest::newRow("openai_api_key env") << u"OPENAI_API_KEY: sk-abc"_s << u"OPENAI_API_KEY: [REDACTED]"_s;
        QTest::newRow("openai_api_key JSON")
            << uR"({"openai_api_key": "sk-abc"})"_s << uR"({"openai_api_key":"[REDACTED]"})"_s;
        // The learner's own AI key, in each form a request could print it.
        QTest::newRow("AI key in the Authorization header")
            << u"Authorization: Bearer sk-proj-Zq8_secret-KEY.42"_s << u"Authorization: Bearer [REDACTED]"_s;
        QTest::newRow("AI key with punctuation, lower case")
            << u"authorization: bearer sk-abc!def$ghi%7E, next"_s << u"authorization: bearer [REDACTED], next"_s;
        QTest::newRow("bare Bearer with punctuation")
            << u"sent Bearer sk-abc!def$g:h@i to api"_s << u"sent Bearer [REDACTED] to api"_s;
        QTest::newRow("openai_api_key pair") << u"openai_api_key=sk-a!b c"_s << u"openai_api_key=[REDACTED] c"_s;
        QTest::newRow("openai_api_key JSON with punctuation")
            << u"{\"openai_api_key\":\"sk-a!b\\\"c\",\"model\":\"m\"}"_s
            << u"{\"openai_api_key\":\"[REDACTED]\",\"model\":\"m\"}"_s;
        QTest::newRow("JSON Authorization Bearer")
            << u"{\"Authorization\":\"Bearer sk-abc\"}"_s << u"{\"Authorization\":\"[REDACTED]\"}"_s;
        QTest::newRow("Bearer header pair debug")
            << debugText(QList<QPair<QByteArray, QByteArray>>{{"Authorization", "Bearer sk-a!b"}})
            << u"QList(std::pair(\"Authorization\",\"Bearer [REDACTED]\"))"_s;
        QTest::newRow("openai_api_key map debug") << debugText(QVariantMap{{u"openai_api_key"_s, u"sk-a!b"_s}})
                                                  << u"QMap((\"openai_api_key\", QVariant(QString, \"[REDACTED]\")))"_s;
        QTest::newRow("X-Api-Key header") << u"X-Api-Key: k-1"_s << u"X-Api-Key: [REDACTED]"_s;
        QTest::newRow("api key two words") << u"api key = abc"_s << u"api key = [REDACTED]"_s;
        QTest::newRow("apiKey camel") << u"apiKey=abc"_s << u"apiKey=[REDACTED]"_s;
        QTest::newRow("new_password") << u"new_password=s3cr3t&x=1"_s << u"new_password=[REDACTED]&x=1"_s;
        QTest::newRow("newPassword JSON") << uR"({"newPassword":"p w"})"_s << uR"({"newPassword":"[REDACTED]"})"_s;
        QTest::newRow("verification_code") << u"verification_code: 482913"_s << u"verification_code: [REDACTED]"_s;
        QTest::newRow("email_code JSON number")
            << uR"({"email_code": 4821, "ok": true})"_s << uR"({"email_code":"[REDACTED]", "ok": true})"_s;
        QTest::newRow("smsCode") << u"smsCode=9911"_s << u"smsCode=[REDACTED]"_s;
        QTest::newRow("LAN sec JSON") << uR"({"type":"offer","sec":"a1b2c3"})"_s
                                      << uR"({"type":"offer","sec":"[REDACTED]"})"_s;
        QTest::newRow("LAN sec pair") << u"LAN sec=a1b2c3 port=5000"_s << u"LAN sec=[REDACTED] port=5000"_s;
        QTest::newRow("client_secret quoted")
            << u"client_secret = 's3 cr3t' end"_s << u"client_secret = '[REDACTED]' end"_s;
        // JSON inside a JSON string; written without raw strings, which moc misreads here.
        QTest::newRow("escaped JSON") << u"body \"{\\\"refresh_token\\\":\\\"r-1\\\",\\\"id\\\":2}\""_s
                                      << u"body \"{\\\"refresh_token\\\":\\\"[REDACTED]\\\",\\\"id\\\":2}\""_s;
        QTest::newRow("map with brace") << u"{token: abc}"_s << u"{token: [REDACTED]}"_s;
        QTest::newRow("password with scheme-like word") << u"password: basic stuff"_s << u"password: [REDACTED]"_s;
        QTest::newRow("passwd") << u"passwd=x"_s << u"passwd=[REDACTED]"_s;
        QTest::newRow("secret in a debug line") << u"[LanShare] secret: abc"_s << u"[LanShare] secret: [REDACTED]"_s;
        // Qt's own printing of maps and header pairs (what qDebug() << map gives).
        QTest::newRow("QVariantMap debug")
            << debugText(QVariantMap{{u"token"_s, u"abc"_s}, {u"code"_s, 4821}, {u"name"_s, u"amy"_s}})
            << u"QMap((\"code\", QVariant(int, 4821))(\"name\", QVariant(QString, \"amy\"))(\"token\", QVariant(QString, \"[REDACTED]\")))"_s;
        QTest::newRow("nested QVariantMap debug")
            << debugText(QVariantMap{{u"user"_s, QVariantMap{{u"password"_s, u"p w"_s}, {u"email_code"_s, 4821}}}})
            << u"QMap((\"user\", QVariant(QVariantMap, QMap((\"email_code\", QVariant(int, [REDACTED]))(\"password\", QVariant(QString, \"[REDACTED]\"))))))"_s;
        QTest::newRow("header pairs debug")
            << debugText(QList<QPair<QByteArray, QByteArray>>{{"Authorization", "Token abc"}, {"Accept", "x"}})
            << u"QList(std::pair(\"Authorization\",\"Token [REDACTED]\"), std::pair(\"Accept\",\"x\"))"_s;
        QTest::newRow("QPair form") << u"QPair(\"Authorization\",\"Token abc\")"_s
                                    << u"QPair(\"Authorization\",\"Token [REDACTED]\")"_s;
        QTest::newRow("QHash debug") << debugText(QHash<QString, QString>{{u"password"_s, u"x, y"_s}})
                                     << u"QHash((\"password\", \"[REDACTED]\"))"_s;
        QTest::newRow("map value in a list")
            << u"(\"token\", QVariant(QVariantList, QList(QVariant(QString, \"a\")))) ok"_s
            << u"(\"token\", QVariant(QVariantList, [REDACTED])) ok"_s;
        // Key spellings.
        QTest::newRow("password_confirmation")
            << u"password_confirmation=abc&x=1"_s << u"password_confirmation=[REDACTED]&x=1"_s;
        QTest::newRow("password2") << u"password2: abc"_s << u"password2: [REDACTED]"_s;
        QTest::newRow("pwd") << u"pwd=abc"_s << u"pwd=[REDACTED]"_s;
        QTest::newRow("pass") << u"user=amy pass: abc"_s << u"user=amy pass: [REDACTED]"_s;
        QTest::newRow("old_pwd JSON") << u"{\"old_pwd\":\"a b\",\"new_pwd\":\"c\"}"_s
                                      << u"{\"old_pwd\":\"[REDACTED]\",\"new_pwd\":\"[REDACTED]\"}"_s;
        // JSON values that are arrays or objects, and members inside them.
        QTest::newRow("JSON array value")
            << u"{\"token\":[\"a\",\"b]\"],\"n\":1}"_s << u"{\"token\":\"[REDACTED]\",\"n\":1}"_s;
        QTest::newRow("JSON object value") << u"{\"password\": {\"old\":\"a\",\"new\":{\"x\":\"}\"}}, \"n\":1}"_s
                                           << u"{\"password\":\"[REDACTED]\", \"n\":1}"_s;
        QTest::newRow("JSON members in an array")
            << u"{\"items\":[{\"api_key\":\"k1\"},{\"api_key\":\"k2\",\"id\":3}]}"_s
            << u"{\"items\":[{\"api_key\":\"[REDACTED]\"},{\"api_key\":\"[REDACTED]\",\"id\":3}]}"_s;
        QTest::newRow("cut-off JSON array")
            << u"body {\"refresh_token\":[\"abc\", \"de"_s << u"body {\"refresh_token\":\"[REDACTED]\""_s;
        // Plural keys: arrays and objects of secrets go whole.
        QTest::newRow("JSON refresh_tokens array")
            << uR"({"refresh_tokens":["r-1","r-2"],"n":1})"_s << uR"({"refresh_tokens":"[REDACTED]","n":1})"_s;
        QTest::newRow("JSON refresh_token array")
            << uR"({"refresh_token":["r-1"],"n":1})"_s << uR"({"refresh_token":"[REDACTED]","n":1})"_s;
        QTest::newRow("JSON access_tokens string")
            << uR"({"access_tokens":"a-1 a-2"})"_s << uR"({"access_tokens":"[REDACTED]"})"_s;
        QTest::newRow("JSON access_tokens object")
            << uR"({"access_tokens":{"web":"a-1","tv":"a-2"},"n":1})"_s << uR"({"access_tokens":"[REDACTED]","n":1})"_s;
        QTest::newRow("nested refreshTokens") << uR"({"user":{"id":7,"refreshTokens":["r-1"]}})"_s
                                              << uR"({"user":{"id":7,"refreshTokens":"[REDACTED]"}})"_s;
        QTest::newRow("passwords and api_keys") << uR"({"passwords":["a","b"],"api_keys":["sk-1"],"n":1})"_s
                                                << uR"({"passwords":"[REDACTED]","api_keys":"[REDACTED]","n":1})"_s;
        QTest::newRow("access_tokens pair") << u"access_tokens=a-1 next"_s << u"access_tokens=[REDACTED] next"_s;
        // "=>" as written by Ruby, PHP and Perl.
        QTest::newRow("Authorization => Token")
            << u"Authorization => Token 9f8e7d6c"_s << u"Authorization => Token [REDACTED]"_s;
        QTest::newRow("Authorization => Bearer")
            << u"Authorization => Bearer sk-a!b, next"_s << u"Authorization => Bearer [REDACTED], next"_s;
        QTest::newRow("Authorization: Bearer tight")
            << u"Authorization:Bearer sk-abc"_s << u"Authorization:Bearer [REDACTED]"_s;
        QTest::newRow("password =>") << u"password => hunter2, next"_s << u"password => [REDACTED], next"_s;
        QTest::newRow("hash with =>") << uR"({"Authorization"=>"Bearer sk-abc", "token"=>"t 1", "Accept"=>"x"})"_s
                                      << uR"({"Authorization"=>"[REDACTED]", "token"=>"[REDACTED]", "Accept"=>"x"})"_s;
        QTest::newRow("bracketed key =>") << u"[password] => hunter2"_s << u"[password] => [REDACTED]"_s;
        QTest::newRow("form field in brackets") << u"user[password]=x&a=1"_s << u"user[password]=[REDACTED]&a=1"_s;
        QTest::newRow("cut-off JSON string") << u"body {\"password\":\"hunt"_s << u"body {\"password\":\"[REDACTED]"_s;
        // A pair written as a two-member array.
        QTest::newRow("pair array") << uR"(["password","x"])"_s << uR"(["password","[REDACTED]"])"_s;
        QTest::newRow("pair arrays, several")
            << uR"([["username","amy"],["password","p w"],["refresh_token", "r-1"],["email_code",4821]])"_s
            << uR"([["username","amy"],["password","[REDACTED]"],["refresh_token", "[REDACTED]"],["email_code",[REDACTED]]])"_s;
        QTest::newRow("pair arrays nested") << uR"({"query":[["page","2"],["access_token","a-1"]]})"_s
                                            << uR"({"query":[["page","2"],["access_token","[REDACTED]"]]})"_s;
        QTest::newRow("Authorization pair array")
            << uR"(["Authorization","Bearer sk-abc"])"_s << uR"(["Authorization","Bearer [REDACTED]"])"_s;
        // A pair in single quotes, as Python-like and JavaScript-like output prints it.
        QTest::newRow("single-quoted pair array") << u"['password','x']"_s << u"['password','[REDACTED]']"_s;
        QTest::newRow("single-quoted pair, blanks") << u"[('username', 'amy'), ('password', 'p w')]"_s
                                                    << u"[('username', 'amy'), ('password', '[REDACTED]')]"_s;
        // Session cookies and session ids are the session itself.
        QTest::newRow("Cookie header") << u"Cookie: sessionid=abc123"_s << u"Cookie: [REDACTED]"_s;
        QTest::newRow("Cookie header, several") << u"Cookie: theme=dark; sessionid=abc123; csrftoken=x9"_s
                                                << u"Cookie: [REDACTED]; sessionid=[REDACTED]; csrftoken=[REDACTED]"_s;
        QTest::newRow("Set-Cookie header")
            << u"Set-Cookie: sessionid=abc123; Path=/"_s << u"Set-Cookie: [REDACTED]; Path=/"_s;
        QTest::newRow("JSON session_id") << uR"({"session_id":"abc123","n":1})"_s
                                         << uR"({"session_id":"[REDACTED]","n":1})"_s;
        QTest::newRow("JSON sessionId number") << uR"({"sessionId": 1234567})"_s << uR"({"sessionId":"[REDACTED]"})"_s;
        QTest::newRow("PHPSESSID pair") << u"PHPSESSID=abc123 next"_s << u"PHPSESSID=[REDACTED] next"_s;
        // An AI key on its own, without a key name before it.
        QTest::newRow("bare sk- key") << u"using sk-proj-Zq8aB3cD4eF5gH6iJ7kL8 now"_s << u"using [REDACTED] now"_s;
        QTest::newRow("bare sk- key in quotes")
            << u"key was 'sk-ant-api03-AbCdEfGhIjKlMnOpQrStUv'."_s << u"key was '[REDACTED]'."_s;
        // Doubled separators written tight.
        QTest::newRow("ACCESS_TOKEN==v") << u"ACCESS_TOKEN==v1 next"_s << u"ACCESS_TOKEN==[REDACTED] next"_s;
        QTest::newRow("token::v") << u"token::v1"_s << u"token::[REDACTED]"_s;

        // Separators, quotes and the ends of the text.
        QTest::newRow("secret at the end, =") << u"password=hunter2"_s << u"password=[REDACTED]"_s;
        QTest::newRow("secret at the end, :") << u"token: abc"_s << u"token: [REDACTED]"_s;
        QTest::newRow("colon written tight") << u"password:hunter2"_s << u"password:[REDACTED]"_s;
        QTest::newRow("secrets one after another")
            << u"pwd=a pwd=b token:c"_s << u"pwd=[REDACTED] pwd=[REDACTED] token:[REDACTED]"_s;
        QTest::newRow("several pairs, repeated")
            << u"key: value, other=thing; key: value2"_s << u"key: [REDACTED], other=thing; key: [REDACTED]"_s;
        QTest::newRow("query pairs") << u"access_token=a&refresh_token=b&x=1"_s
                                     << u"access_token=[REDACTED]&refresh_token=[REDACTED]&x=1"_s;
        QTest::newRow("empty quoted value") << u"password: \"\" next"_s << u"password: \"[REDACTED]\" next"_s;
        QTest::newRow("quoted values, both quotes")
            << u"password: 'a b' token=\"c d\""_s << u"password: '[REDACTED]' token=\"[REDACTED]\""_s;
        QTest::newRow("escaped quote in the value") << u"token=\"a\\\"b\" next"_s << u"token=\"[REDACTED]\" next"_s;
        QTest::newRow("quote never closed")
            << u"password: \"unterminated and more"_s << u"password: \"[REDACTED] and more"_s;
        // Keys that hold other keys: the whole key decides, once.
        QTest::newRow("token_password") << u"token_password: x"_s << u"token_password: [REDACTED]"_s;
        QTest::newRow("password_token") << u"password_token=x"_s << u"password_token=[REDACTED]"_s;
        QTest::newRow("three words before the separator")
            << u"auth token password: x"_s << u"auth token password: [REDACTED]"_s;
        // Text outside ASCII around and in the value.
        QTest::newRow("Chinese around") << u"密码 password: 秘密 next"_s << u"密码 password: [REDACTED] next"_s;
        QTest::newRow("Cyrillic around") << u"пароль token=ключ; ok"_s << u"пароль token=[REDACTED]; ok"_s;
        QTest::newRow("emoji in the value") << u"token: 🔑key, done"_s << u"token: [REDACTED], done"_s;
        QTest::newRow("line separator ends the value") << u"password: x\u2028y"_s << u"password: [REDACTED]\u2028y"_s;

        // Not secrets: unchanged.
        for (const QString& plain : {
                 u"statusCode: 200"_s,
                 u"status code: 404"_s,
                 u"HTTP status_code=500"_s,
                 u"keyboard layout: qwerty"_s,
                 u"secondary track: 2"_s,
                 uR"({"max_tokens":512,"model":"m"})"_s,
                 u"max_tokens: 512"_s,
                 u"storageKey=/videos/a.mp4"_s,
                 u"storage key: C:/videos/a.mp4"_s,
                 u"hotkey: F5"_s,
                 u"if token == null"_s,
                 u"Token refreshed: true"_s,
                 u"secretary: Bob"_s,
                 u"error code: 7"_s,
                 u"time 12:30:45 ok"_s,
                 u"std::token::parse"_s,
                 u"bypass: on"_s,
                 u"passes: 3"_s,
                 u"password_hint: the usual"_s,
                 u"token_type: bearer-like"_s,
                 u"QMap((\"name\", QVariant(QString, \"amy\")))"_s,
                 u"{\"tokens_used\":[1,2],\"max_tokens\":512}"_s,
                 uR"({"prompt_tokens":12,"completion_tokens":30,"total_tokens":42})"_s,
                 uR"({"tokens":["il","pleut"],"keys":["a","b"]})"_s,
                 u"sentence tokens: 5, sort_keys=name"_s,
                 uR"(["username","password","email"])"_s,
                 uR"({"fields":["name","password","email"]})"_s,
                 uR"({"type"=>"token", "expires"=>3600})"_s,
                 u"status => 200"_s,
                 u"bypasses: 2"_s,
                 // A key named in a sentence, with no value after it.
                 u"[Analytics] no measurement id or API secret: analytics is off"_s,
                 u"no password: sign in with a code"_s,
                 // Words that look like a key's start but are not one.
                 u"model sk-learn: 1.4"_s,
                 u"task-abcdefghijklmnopqrstuvwxyz done"_s,
                 u"cookie consent: given"_s,
                 u"session count: 3"_s,
                 uR"({"session_length":120,"user_id":7})"_s,
                 uR"(['username','password','email'])"_s,
                 // No value to mask.
                 u"password= , next"_s,
                 u"password="_s,
                 u"token: "_s,
             }) {
            QTest::newRow(qPrintable(u"plain: "_s + plain)) << plain << plain;
        }
    }

    void masking()
    {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(AppLogService::maskSecrets(message), expected);
        // Masking twice changes nothing more.
        QCOMPARE(AppLogService::maskSecrets(expected), expected);
    }

    // Masking runs on the caller's thread (often the UI thread) and must stay
    // linear in the message: a tool's whole error output is one message.
    // Four times the text takes about four times the work; a pass over the
    // rest of the text at each match (quadratic) takes sixteen. The work is
    // the thread's CPU time, the least of a few runs, and only the two sizes'
    // ratio counts: neither the machine's speed nor its load decides.
    void maskingLongMessages_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::newRow("key value pairs") << u"key: value, other=thing; "_s;
        QTest::newRow("opening quotes") << u"password: \"abc "_s;
        QTest::newRow("colons") << u"a:"_s;
        QTest::newRow("JSON") << u"{\"name\":\"x\",\"id\":12,\"token\":\"abc\",\"tokens\":[\"a\"]},"_s;
        QTest::newRow("map debug") << u"(\"token\", QVariant(QString, \"a\"))(\"n\", QVariant(int, 1))"_s;
        QTest::newRow("unclosed JSON arrays") << u"{\"token\":["_s;
        QTest::newRow("arrows and pair arrays") << u"a=>b, \"token\"=>'x [\"password\",\"y\"],[\"a\",\"b\",\"c\"] "_s;
        QTest::newRow("JSON keys before unclosed strings") << u"{\"password\":\"a {\"name\":\"b "_s;
        QTest::newRow("single-quoted pairs, cookies, bare keys")
            << u"['password','x'] Cookie: sessionid=a; sk-abcdefghijklmnopqrstuvwx or API secret: off "_s;
        QTest::newRow("tool output")
            << u"  Stream #0:1(eng): Audio: aac (LC), 44100 Hz, stereo, fltp\r\n    Metadata:\n      handler_name    : "
               "SoundHandler\n      vendor_id       : [0][0][0][0]\n"_s;
    }
    void maskingLongMessages()
    {
        QFETCH(QString, unit);
        const qsizetype units = qsizetype(64 * 1024) / unit.size();
        const QString shorter = unit.repeated(units);
        const QString longer = unit.repeated(4 * units);
        QVERIFY(!AppLogService::cleanMessage(longer).isEmpty()); // the patterns are compiled before measuring
        qint64 shorterWork = cleaningWork(shorter);
        qint64 longerWork = cleaningWork(longer);
        // Measured again while it looks too much, keeping the least: a run
        // that other programs disturbed (caches emptied, the core's speed
        // changed) counts no more than the cleanest one.
        for (int run = 1; run < 3 && longerWork >= 8 * shorterWork; ++run) {
            shorterWork = std::min(shorterWork, cleaningWork(shorter));
            longerWork = std::min(longerWork, cleaningWork(longer));
        }
        QVERIFY2(longerWork < 8 * shorterWork,
                 qPrintable(u"%1 us for %2 characters, %3 us for four times as many"_s.arg(shorterWork / 1000)
                                .arg(shorter.size())
                                .arg(longerWork / 1000)));
    }

    // The whole cleaning of one message: masked, line breaks folded, ends
    // trimmed. Long messages give the same text as the unit cleaned alone.
    void cleaning_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");

        QTest::newRow("one line") << u"token: abc"_s << u"token: [REDACTED]"_s;
        QTest::newRow("blank ends around a secret") << u"  \r\n password: x \r\n "_s << u"|  password: [REDACTED]  |"_s;
        QTest::newRow("only line breaks") << u"\n\n"_s << u"|"_s;
        QTest::newRow("only blanks") << u" \t "_s << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("runs of breaks") << u"a\r\n\r\nb\n"_s << u"a | b |"_s;
        QTest::newRow("break after a secret") << u"token: abc\n"_s << u"token: [REDACTED] |"_s;
        QTest::newRow("break before a secret") << u"\ntoken=abc"_s << u"| token=[REDACTED]"_s;
        QTest::newRow("line separator escaped") << u"password: x\u2028y"_s << u"password: [REDACTED]\\u2028y"_s;
        const auto repeated = [](const QString& unit, const QString& cleanUnit) {
            constexpr int kUnits = 40'000;
            return QList<QString>{unit.repeated(kUnits), cleanUnit.repeated(kUnits)};
        };
        const QList<QString> pairs = repeated(u"key: value, other=thing; "_s, u"key: [REDACTED], other=thing; "_s);
        QTest::newRow("long key value pairs") << pairs[0] << pairs[1].chopped(1);
        const QList<QString> lines = repeated(u"pwd=a\r\n"_s, u"pwd=[REDACTED] | "_s);
        QTest::newRow("long lines with secrets") << lines[0] << lines[1].chopped(1);
        const QList<QString> prose = repeated(u" lorem ipsum 字幕 "_s, u" lorem ipsum 字幕 "_s);
        QTest::newRow("long prose") << prose[0] << prose[1].trimmed();
    }

    void cleaning()
    {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        const QString before = message;
        QCOMPARE(AppLogService::cleanMessage(message), expected);
        // The caller's text is left as it was.
        QCOMPARE(message, before);
    }

    void maskingReachesTheFile()
    {
        enableLogging();
        qDebug(
            "[ApiClient] POST /api/login/ {\"username\":\"amy\",\"password\":\"hunter2\"}\nAuthorization: Token abc");
        AppLogService::instance().flush();
        QCOMPARE(
            logBodies(),
            QStringList{
                uR"([DEBUG] [DebugPrint] [ApiClient] POST /api/login/ {"username":"amy","password":"[REDACTED]"} | Authorization: Token [REDACTED])"_s});
    }

    void debugPrintHook()
    {
        enableLogging();
        qDebug("  [FactoryResetService] Failed to reset database: locked  ");
        qInfo("[Startup] BuildIdentityService isChinaFlavor: false");
        qDebug(" \t ");
        qDebug("%s", "");
        AppLogService::instance().flush();
        QCOMPARE(logBodies(),
                 (QStringList{u"[DEBUG] [DebugPrint] [FactoryResetService] Failed to reset database: locked"_s,
                              u"[DEBUG] [DebugPrint] [Startup] BuildIdentityService isChinaFlavor: false"_s}));
        // The console got everything, untrimmed.
        QVERIFY(console().take().contains(u"  [FactoryResetService] Failed to reset database: locked  "_s));
    }

    // Messages on the areas' logging categories take the same way as plain
    // qDebug()/qWarning(); rules in the syntax of QT_LOGGING_RULES (";"
    // between rules) silence a category before anything is written.
    void categoryMessages_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QString>("expected"); // pattern of the one line; empty: nothing written

        QTest::newRow("debug") << u"parlowen.library"_s << u"debug"_s << QString()
                               << uR"(^\[DEBUG\] \[DebugPrint\] \[Area\] text$)"_s;
        QTest::newRow("info") << u"parlowen.subtitles"_s << u"info"_s << QString()
                              << uR"(^\[DEBUG\] \[DebugPrint\] \[Area\] text$)"_s;
        QTest::newRow("warning") << u"parlowen.database"_s << u"warning"_s << QString()
                                 << uR"(^\[ERROR\] \[FrameworkError\] \[Area\] text( \| stack: .*)?$)"_s;
        QTest::newRow("debug of a silenced category")
            << u"parlowen.library"_s << u"debug"_s << u"parlowen.library.debug=false"_s << QString();
        QTest::newRow("a rule for another category")
            << u"parlowen.player"_s << u"debug"_s << u"parlowen.library.debug=false"_s
            << uR"(^\[DEBUG\] \[DebugPrint\] \[Area\] text$)"_s;
        QTest::newRow("debug silenced, warning kept")
            << u"parlowen.network"_s << u"warning"_s << u"parlowen.network.debug=false"_s
            << uR"(^\[ERROR\] \[FrameworkError\] \[Area\] text( \| stack: .*)?$)"_s;
        QTest::newRow("every area silenced")
            << u"parlowen.storage"_s << u"warning"_s << u"parlowen.*=false"_s << QString();
        QTest::newRow("info of a silenced category")
            << u"parlowen.process"_s << u"info"_s << u"parlowen.process.info=false"_s << QString();
    }

    void categoryMessages()
    {
        QFETCH(QString, category);
        QFETCH(QString, level);
        QFETCH(QString, rules);
        QFETCH(QString, expected);

        const QHash<QString, const QLoggingCategory& (*)()> categories{
            {u"parlowen.library"_s, &lcLibrary},   {u"parlowen.subtitles"_s, &lcSubtitles},
            {u"parlowen.database"_s, &lcDatabase}, {u"parlowen.player"_s, &lcPlayer},
            {u"parlowen.network"_s, &lcNetwork},   {u"parlowen.storage"_s, &lcStorage},
            {u"parlowen.process"_s, &lcProcess},
        };
        QVERIFY(categories.contains(category));
        const QLoggingCategory& lc = categories.value(category)();
        QCOMPARE(QString::fromLatin1(lc.categoryName()), category);

        QLoggingCategory::setFilterRules(QString(rules).replace(u';', u'\n'));
        const auto restoreRules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        enableLogging();
        console().take();
        if (level == u"debug"_s)
            qCDebug(lc).noquote() << u"[Area] text"_s;
        else if (level == u"info"_s)
            qCInfo(lc).noquote() << u"[Area] text"_s;
        else
            qCWarning(lc).noquote() << u"[Area] text"_s;
        // A plain line after it: the file is written in order, so this shows
        // the category's line had its chance.
        qDebug("[Marker] end");
        QVERIFY(AppLogService::instance().flush(std::chrono::seconds(5)));

        QStringList bodies = logBodies();
        QCOMPARE(bodies.takeLast(), u"[DEBUG] [DebugPrint] [Marker] end"_s);
        if (expected.isEmpty()) {
            QCOMPARE(bodies, QStringList());
            QVERIFY(!console().take().contains(u"[Area] text"_s));
        } else {
            QCOMPARE(bodies.size(), 1);
            QVERIFY2(QRegularExpression(expected).match(bodies.first()).hasMatch(), qPrintable(bodies.first()));
            // The console shows it as before.
            QVERIFY(console().take().contains(u"[Area] text"_s));
        }
    }

    // LAN discovery's diagnostics go to the console only, at every level.
    void lanDiscoveryLinesStayOnTheConsole()
    {
        enableLogging();
        console().take();
        qCDebug(lcLanDiscovery).noquote() << u"Receiver discovery started for code=123456 via 127.0.0.1"_s;
        qCInfo(lcLanDiscovery).noquote() << u"[LanDiscovery] info line"_s;
        qCWarning(lcLanDiscovery).noquote() << u"[LanDiscovery] warning line"_s;
        qDebug("[Marker] end");
        QVERIFY(AppLogService::instance().flush(std::chrono::seconds(5)));
        QCOMPARE(logBodies(), QStringList{u"[DEBUG] [DebugPrint] [Marker] end"_s});
        const QStringList shown = console().take();
        QVERIFY(shown.contains(u"Receiver discovery started for code=123456 via 127.0.0.1"_s));
        QVERIFY(shown.contains(u"[LanDiscovery] warning line"_s));
    }

    void frameworkErrorHook()
    {
        enableLogging();
        qWarning("QObject::connect: No such signal Foo::bar()");
        qCritical("[Player] render context lost");
        AppLogService::instance().flush();
        const QStringList bodies = logBodies();
        QCOMPARE(bodies.size(), 2);
        QVERIFY2(
            QRegularExpression(
                uR"(^\[ERROR\] \[FrameworkError\] QObject::connect: No such signal Foo::bar\(\)( \| stack: .*)?$)"_s)
                .match(bodies[0])
                .hasMatch(),
            qPrintable(bodies[0]));
        QVERIFY2(
            QRegularExpression(uR"(^\[ERROR\] \[FrameworkError\] \[Player\] render context lost( \| stack: .*)?$)"_s)
                .match(bodies[1])
                .hasMatch(),
            qPrintable(bodies[1]));
        const QStringList shown = console().take();
        QVERIFY(shown.contains(u"QObject::connect: No such signal Foo::bar()"_s));
        QVERIFY(shown.contains(u"[Player] render context lost"_s));
    }

    void uncaughtErrorHook()
    {
        enableLogging();
        guarded(u"PlayerPage.onTap"_s, [] { throw AppError(u"boom"_s); });
        guarded(u"Worker"_s, [] { throw std::runtime_error("plain failure"); });
        AppLogService::instance().flush();
        QCOMPARE(logBodies(),
                 (QStringList{u"[ERROR] [UncaughtError] Exception: boom | stack: caught at PlayerPage.onTap"_s,
                              u"[ERROR] [UncaughtError] Exception: plain failure | stack: caught at Worker"_s}));
        // The platform's own report still reaches the console, and is not logged twice.
        const QStringList shown = console().take();
        QVERIFY(shown.contains(u"[PlayerPage.onTap] uncaught error: boom"_s));
        QVERIFY(shown.contains(u"[Worker] uncaught error: plain failure"_s));
    }

    void uncaughtErrorWhileOff()
    {
        AppLogService::instance().initialize();
        guarded(u"PlayerPage"_s, [] { throw AppError(u"boom"_s); });
        AppLogService::instance().flush();
        QVERIFY(!QFileInfo::exists(AppLogService::instance().getLogFilePath()));
        QVERIFY(console().take().contains(u"[PlayerPage] uncaught error: boom"_s));
    }

    void terminateIsLogged()
    {
        // std::terminate ends the process, so it runs in a child: this test
        // program again, running only terminateChild().
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({u"terminateChild"_s});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PARLOWEN_TEST_TERMINATE_CHILD"_s, u"1"_s);
        child.setProcessEnvironment(env);
        child.start();
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QString root;
        QString logPath;
        for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n')) {
            if (line.startsWith(u"ROOT:"_s))
                root = line.mid(5);
            if (line.startsWith(u"LOG:"_s))
                logPath = line.mid(4);
        }
        QVERIFY(!root.isEmpty() && !logPath.isEmpty());
        const auto removeRoot = qScopeGuard([&] { QDir(root).removeRecursively(); });
        QFile file(logPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList bodies;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
            bodies << withoutTime(line);
        QCOMPARE(bodies,
                 (QStringList{u"[INFO] [Child] before"_s,
                              u"[ERROR] [UncaughtError] Exception: fatal | stack: std::terminate"_s}));
    }

    void terminateChild()
    {
        if (!qEnvironmentVariableIsSet("PARLOWEN_TEST_TERMINATE_CHILD"))
            return; // only meaningful inside terminateIsLogged()
        enableLogging();
        std::printf("ROOT:%s\nLOG:%s\n", qPrintable(m_home->root()),
                    qPrintable(AppLogService::instance().getLogFilePath()));
        std::fflush(stdout);
        AppLogService::instance().logInfo(u"before"_s, u"Child"_s);
        // An exception leaving a thread's function ends the process.
        std::thread([] { throw AppError(u"fatal"_s); }).join();
    }

    void concurrentLinesKeepTheirOrder()
    {
        enableLogging();
        constexpr int kThreads = 4;
        constexpr int kLines = 400;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    if (i % 2)
                        AppLogService::instance().logInfo(u"t%1 n%2"_s.arg(t).arg(i), u"Worker"_s);
                    else
                        qDebug("t%d n%d", t, i);
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        AppLogService::instance().flush();

        const QStringList lines = logLines();
        QCOMPARE(lines.size(), kThreads * kLines);
        const QRegularExpression shape(u"^\\[("_s + kTimePattern
                                       + uR"()\] \[(INFO|DEBUG)\] \[(Worker|DebugPrint)\] t(\d) n(\d+)$)"_s);
        std::vector<int> next(kThreads, 0);
        QString previousTime;
        for (const QString& line : lines) {
            const auto m = shape.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            const int t = m.captured(4).toInt();
            const int n = m.captured(5).toInt();
            QCOMPARE(n, next[t]);
            ++next[t];
            // Times never go backwards in the file.
            const qint64 us = IsoDateTime::parse(m.captured(1))->microsecondsSinceEpoch();
            if (!previousTime.isEmpty())
                QVERIFY(IsoDateTime::parse(previousTime)->microsecondsSinceEpoch() <= us);
            previousTime = m.captured(1);
        }
        for (int t = 0; t < kThreads; ++t)
            QCOMPARE(next[t], kLines);
    }

    void clearLogsAfterABurst()
    {
        enableLogging();
        AppLogService& log = AppLogService::instance();
        for (int i = 0; i < 500; ++i)
            log.logInfo(u"line %1"_s.arg(i), u"Burst"_s);
        log.clearLogs();
        QVERIFY(QFileInfo::exists(log.getLogFilePath()));
        QCOMPARE(QFileInfo(log.getLogFilePath()).size(), 0);
        log.logInfo(u"after clear"_s, u"Burst"_s);
        log.flush();
        QCOMPARE(logBodies(), QStringList{u"[INFO] [Burst] after clear"_s});
    }

    void clearLogsCreatesTheFile()
    {
        AppLogService& log = AppLogService::instance();
        QVERIFY(!QFileInfo::exists(log.getLogFilePath()));
        log.clearLogs();
        QVERIFY(QFileInfo::exists(log.getLogFilePath()));
        QCOMPARE(QFileInfo(log.getLogFilePath()).size(), 0);

        // The folder removed behind the service's back (factory reset) comes back.
        enableLogging();
        QVERIFY(QDir(log.getLogDirectory()).removeRecursively());
        log.logInfo(u"again"_s, u"S"_s);
        log.flush();
        QCOMPARE(logBodies(), QStringList{u"[INFO] [S] again"_s});
    }

    void clearLogsFailure()
    {
        AppLogService& log = AppLogService::instance();
        QVERIFY(QDir().mkpath(log.getLogFilePath())); // a folder where the file belongs
        QVERIFY_THROWS_EXCEPTION(AppError, log.clearLogs());
    }

    void writeFailureIsReportedAndTheChainGoesOn()
    {
        enableLogging();
        AppLogService& log = AppLogService::instance();
        QVERIFY(QFile::remove(log.getLogFilePath()));
        QVERIFY(QDir().mkpath(log.getLogFilePath()));
        console().take();
        log.logInfo(u"lost"_s, u"S"_s);
        log.flush();
        const QStringList shown = console().take();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().startsWith(u"[AppLogService] Failed to write log: "_s), qPrintable(shown.first()));

        QVERIFY(QDir(log.getLogFilePath()).removeRecursively());
        log.logInfo(u"kept"_s, u"S"_s);
        log.flush();
        QCOMPARE(logBodies(), QStringList{u"[INFO] [S] kept"_s});
    }

    void reveal_data()
    {
        QTest::addColumn<int>("gdbusExit");    // -1: not installed
        QTest::addColumn<int>("dbusSendExit"); // -1: not installed
        QTest::addColumn<int>("xdgOpenExit");  // -1: not installed
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QStringList>("expectedCalls");
        QTest::addColumn<QString>("expectedError"); // empty: success

        QTest::newRow("file manager shows the file") << 0 << 0 << 0 << true << QStringList{u"gdbus"_s} << QString();
        QTest::newRow("dbus-send when gdbus is missing")
            << -1 << 0 << 0 << true << QStringList{u"dbus-send"_s} << QString();
        QTest::newRow("no file manager service: xdg-open on the folder")
            << 1 << -1 << 0 << true << QStringList{u"gdbus"_s, u"xdg-open"_s} << QString();
        QTest::newRow("no file: xdg-open on the folder")
            << 0 << 0 << 0 << false << QStringList{u"xdg-open"_s} << QString();
        QTest::newRow("xdg-open fails") << 1 << -1 << 3 << true << QStringList{u"gdbus"_s, u"xdg-open"_s}
                                        << u"no file manager here"_s;
        QTest::newRow("nothing installed") << -1 << -1 << -1 << false << QStringList{} << u"cannot be started"_s;
    }

    void reveal()
    {
        QFETCH(int, gdbusExit);
        QFETCH(int, dbusSendExit);
        QFETCH(int, xdgOpenExit);
        QFETCH(bool, fileExists);
        QFETCH(QStringList, expectedCalls);
        QFETCH(QString, expectedError);

        // Fake programs that record their arguments, one per line.
        const QString bin = m_home->root() + u"/fakebin"_s;
        const QString record = m_home->root() + u"/calls.txt"_s;
        QVERIFY(QDir().mkpath(bin));
        const auto install = [&](const QString& name, int exitCode) {
            if (exitCode < 0)
                return;
            QFile script(bin + u'/' + name);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(
                u"#!/bin/sh\nprintf '== %s\\n' '%1' >> '%2'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%2'; done\n"
                "echo 'no file manager here' >&2\nexit %3\n"_s.arg(name, record)
                    .arg(exitCode)
                    .toUtf8());
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        };
        install(u"gdbus"_s, gdbusExit);
        install(u"dbus-send"_s, dbusSendExit);
        install(u"xdg-open"_s, xdgOpenExit);
        const QByteArray savedPath = qgetenv("PATH");
        qputenv("PATH", bin.toLocal8Bit());
        const auto restorePath = qScopeGuard([&] { qputenv("PATH", savedPath); });

        // A Documents folder whose path needs escaping on its way through the tools.
        const QString documents = m_home->home() + u"/My Docs, it's [1]"_s;
        QVERIFY(QDir().mkpath(documents));
        QFile dirs(m_home->config() + u"/user-dirs.dirs"_s);
        QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/My Docs, it's [1]\"\n");
        dirs.close();

        AppLogService& log = AppLogService::instance();
        const QString folder = log.getLogDirectory();
        QCOMPARE(folder, documents + u"/Parlowen/logs"_s);
        if (fileExists)
            log.getLogFile(true);

        const QString error = test::awaitTask(revealError());
        if (expectedError.isEmpty()) {
            QCOMPARE(error, QString());
        } else {
            QVERIFY2(error.contains(expectedError), qPrintable(error));
            QVERIFY2(error.contains(u"xdg-open "_s + folder), qPrintable(error));
        }

        QFile calls(record);
        QStringList lines;
        if (calls.open(QIODevice::ReadOnly))
            lines = QString::fromUtf8(calls.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QStringList programs;
        for (const QString& line : lines) {
            if (line.startsWith(u"== "_s))
                programs << line.mid(3);
        }
        QCOMPARE(programs, expectedCalls);

        // The file's URI, escaped so that it needs no quoting in either tool's syntax.
        const auto checkUri = [&](const QString& uri) {
            QVERIFY2(!uri.contains(u',') && !uri.contains(u'\'') && !uri.contains(u' '), qPrintable(uri));
            QCOMPARE(QUrl(uri).toLocalFile(), log.getLogFilePath());
        };
        if (programs.contains(u"gdbus"_s)) {
            QVERIFY(lines.contains(u"org.freedesktop.FileManager1.ShowItems"_s));
            const QStringList items = lines.filter(u"['file://"_s);
            QCOMPARE(items.size(), 1);
            QVERIFY(items.first().endsWith(u"']"_s));
            checkUri(items.first().mid(2, items.first().size() - 4));
        }
        if (programs.contains(u"dbus-send"_s)) {
            const QStringList items = lines.filter(u"array:string:"_s);
            QCOMPARE(items.size(), 1);
            checkUri(items.first().mid(13));
        }
        if (programs.contains(u"xdg-open"_s))
            QCOMPARE(lines.last(), folder);
    }
};

QTEST_GUILESS_MAIN(TstAppLog)
#include "tst_app_log.moc"
