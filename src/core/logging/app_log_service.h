#pragma once

#include <QCoroTask>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace parlowen {

class IsoDateTime;

enum class LogLevel {
    Info,
    Error,
    Debug,
};

// "INFO", "ERROR", "DEBUG".
QString logLevelText(LogLevel level);

// The support log: a plain-text file "log.txt" in the data folder's "logs"
// folder, written only while the user has switched logging on (the switch
// survives restarts). initialize() hooks the process's diagnostic output so
// that components need not log explicitly:
//   - qDebug()/qInfo() lines become DEBUG lines from "DebugPrint";
//   - qWarning()/qCritical()/qFatal() lines become ERROR lines from
//     "FrameworkError";
//   - exceptions caught at slot and coroutine boundaries (reportUncaughtError)
//     and std::terminate become ERROR lines from "UncaughtError".
// Every hook passes everything on to what it replaced first, so the console
// output stays as it was whether logging is on or off. When the application
// object goes, the queued lines are written and the hooks step aside: what
// static destructors print later reaches the console only.
//
// Lines look like "[2024-05-01T09:30:12.345678] [INFO] [LogCenter] Logging
// enabled.": local time without a zone. Secrets are masked and line breaks
// folded into " | " before a line is queued. One background writer appends
// the lines in the order of the log calls, opening, appending and flushing the
// file for each line, so logging never blocks the caller on disk.
//
// All operations are thread-safe.
class AppLogService {
public:
    static inline const QString kEnabledPreferenceKey = QStringLiteral("app_log_service.enabled");
    static inline const QString kLogFileName = QStringLiteral("log.txt");
    static inline const QString kLogCenterSource = QStringLiteral("LogCenter");
    static inline const QString kDebugPrintSource = QStringLiteral("DebugPrint");
    static inline const QString kFrameworkErrorSource = QStringLiteral("FrameworkError");
    static inline const QString kUncaughtErrorSource = QStringLiteral("UncaughtError");
    static inline const QString kRedacted = QStringLiteral("[REDACTED]");

    // The process-wide instance.
    static AppLogService& instance();
    // Drains and drops the process-wide instance; the next instance() starts
    // uninitialised and reads the switch again. The hooks stay installed (they
    // are process-wide) and feed whichever instance is current.
    static void resetForTests();

    AppLogService(const AppLogService&) = delete;
    AppLogService& operator=(const AppLogService&) = delete;
    ~AppLogService();

    // Reads the switch and installs the hooks; once per instance (the hooks
    // once per process). Every other operation calls it first. A failing
    // preference read reaches the caller and is tried again next time.
    void initialize();

    bool isLoggingEnabled();
    // Stores the switch (AppError on failure, the switch then stays as it
    // was). Switching on creates the log file when missing and writes the line
    // "Logging enabled." from "LogCenter"; switching off writes nothing.
    void setLoggingEnabled(bool enabled);

    // Queues one line when logging is on. Write failures are reported on the
    // console and otherwise ignored. Nothing is queued any more once the
    // application object is gone (see AppLogHooks::retire), nor on a thread
    // whose own objects are being destroyed as it ends.
    void log(LogLevel level, const QString& message, const QString& source);
    void logInfo(const QString& message, const QString& source) { log(LogLevel::Info, message, source); }
    void logDebug(const QString& message, const QString& source) { log(LogLevel::Debug, message, source); }
    // An ERROR line: the error's text, then " | stack: " and the trace when one is given.
    void logError(const QString& errorText, const QString& source, const QString& stackTrace = {});
    void logError(const std::exception& error, const QString& source, const QString& stackTrace = {});
    void logError(std::exception_ptr error, const QString& source, const QString& stackTrace = {});

    // Waits until every line queued so far is in the file. Gives false when
    // the timeout passed first, or when called on the writer itself.
    bool flush(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Path of the log file; with createIfMissing the file (and its folder) is
    // created when it does not exist. Folder failures throw AppError.
    QString getLogFile(bool createIfMissing = false);
    QString getLogFilePath();
    // The "logs" folder, created when missing.
    QString getLogDirectory();

    // Waits for the lines already queued, then empties the file (creating it
    // when missing). Failures throw AppError.
    void clearLogs();

    // Shows the log in the desktop's file manager: the file selected when it
    // exists, else its folder. On Windows explorer.exe "/select," <file> or
    // explorer.exe <folder>; elsewhere the freedesktop FileManager1 ShowItems
    // call (through gdbus or dbus-send), falling back to xdg-open on the
    // folder. A file manager that ends with a non-zero exit code fails with
    // AppError carrying the command and its error output. Programs are found
    // through PATH. Needs a running event loop (call it from the UI thread).
    QCoro::Task<void> revealLogLocationOnDesktop();

    // The message as it is written: secrets masked, runs of line breaks
    // folded into " | ", white space trimmed at both ends.
    static QString cleanMessage(const QString& message);
    // On a thread that is ending, whose compiled patterns are gone, the whole
    // message is masked.
    static QString maskSecrets(const QString& message);
    static QString foldLineBreaks(QString message);
    // One line of the file, without its "\n".
    static QString formatLine(const IsoDateTime& time, LogLevel level, const QString& source,
                              const QString& cleanedMessage);

private:
    AppLogService() = default;
    friend class AppLogHooks;

    using Job = std::function<void()>;
    // Queues a job behind every earlier one; gives its ticket for waitFor().
    quint64 enqueue(Job job);
    quint64 pushLocked(Job job);
    quint64 enqueueLine(LogLevel level, const QString& source, const QString& cleanedMessage);
    bool waitFor(quint64 ticket, std::optional<std::chrono::milliseconds> timeout);
    bool isInitialized() const { return m_initialized.load(); }
    void writerLoop();
    void appendLine(const QString& line);

    std::mutex m_initMutex;
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_enabled{false};

    // The write chain: jobs run one after another on one thread, in the order
    // they were queued.
    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::condition_variable m_jobDone;
    std::deque<Job> m_queue;
    quint64 m_queued = 0;
    quint64 m_done = 0;
    bool m_stopping = false;
    std::thread m_writer;
};

} // namespace parlowen
