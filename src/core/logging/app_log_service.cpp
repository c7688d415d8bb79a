/*
 * Writes the app's log file through one background thread. `initialize` runs once, reading the
 * enabled preference and installing the hooks; `log` and `logError` then format a line and queue
 * it as a job. The writer thread starts with the first job, runs jobs in queue order and appends
 * each line to the file. Every queued job gets a ticket from `m_queued`, and `m_done` counts
 * finished jobs, so `flush` and `clearLogs` can wait for earlier work. The destructor stops the
 * writer only after the queue is empty.
 */
#include "core/logging/app_log_service.h"

#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/app_log_hooks.h"
#include "core/preferences/preferences_store.h"
#include "core/storage/app_path_service.h"
#include "core/utils/iso_date_time.h"

#include <QFile>
#include <QFileInfo>

namespace parlowen {

// Line formatting and masking: app_log_line.cpp; the process-wide instance
// and the hooks: app_log_hooks.cpp; the file manager: app_log_reveal.cpp.

AppLogService::~AppLogService()
{
    {
        // The stop flag is set under the queue lock so the writer's wait predicate cannot miss it.
        // The writer still drains the queue before returning, so `join` waits until every pending
        // line is written.
        std::lock_guard lock(m_queueMutex);
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    if (m_writer.joinable())
        m_writer.join();
}

void AppLogService::initialize()
{
    // This fast path takes no lock. The second check under `m_initMutex` keeps two racing threads
    // from both installing the hooks.
    if (m_initialized.load())
        return;
    std::lock_guard lock(m_initMutex);
    if (m_initialized.load())
        return;
    m_enabled = PreferencesStore::instance().getBool(kEnabledPreferenceKey).value_or(false);
    AppLogHooks::install();
    // The flag is set last, so a thread that skips initialization through the fast path sees
    // `m_enabled` already loaded.
    m_initialized = true;
}

bool AppLogService::isLoggingEnabled()
{
    initialize();
    return m_enabled.load();
}

void AppLogService::setLoggingEnabled(bool enabled)
{
    initialize();
    PreferencesStore::instance().setBool(kEnabledPreferenceKey, enabled);
    m_enabled = enabled;
    if (!enabled)
        return;
    // If the file cannot be created, this throws `AppError` to the caller, even though the
    // preference is already saved. Write failures in `appendLine` only reach the console.
    getLogFile(true);
    log(LogLevel::Info, QStringLiteral("Logging enabled."), kLogCenterSource);
    flush();
}

void AppLogService::log(LogLevel level, const QString& message, const QString& source)
{
    if (!AppLogHooks::takesLines())
        return;
    initialize();
    if (!m_enabled.load())
        return;
    enqueueLine(level, source, cleanMessage(message));
}

void AppLogService::logError(const QString& errorText, const QString& source, const QString& stackTrace)
{
    QString message = errorText;
    if (!stackTrace.isEmpty())
        message += QStringLiteral(" | stack: ") + stackTrace;
    log(LogLevel::Error, message, source);
}

void AppLogService::logError(const std::exception& error, const QString& source, const QString& stackTrace)
{
    logError(errorLogText(error), source, stackTrace);
}

void AppLogService::logError(std::exception_ptr error, const QString& source, const QString& stackTrace)
{
    QString textOfError;
    try {
        // A null pointer skips the rethrow and is logged as unknown. A non-null one is rethrown to
        // recover its type.
        if (error)
            std::rethrow_exception(error);
        textOfError = QStringLiteral("Exception: unknown error");
    } catch (const std::exception& e) {
        textOfError = errorLogText(e);
    } catch (...) {
        textOfError = QStringLiteral("Exception: ") + describeException(error);
    }
    logError(textOfError, source, stackTrace);
}

quint64 AppLogService::pushLocked(Job job)
{
    // The writer is created under the queue lock, so only one thread is started, on the first job.
    if (!m_writer.joinable())
        m_writer = std::thread([this] { writerLoop(); });
    m_queue.push_back(std::move(job));
    m_queueChanged.notify_one();
    // The ticket is the job's position in the queue. For example, the third job gets ticket 3 and
    // is done once `m_done` reaches 3, because the writer runs jobs in order.
    return ++m_queued;
}

quint64 AppLogService::enqueue(Job job)
{
    std::lock_guard lock(m_queueMutex);
    return pushLocked(std::move(job));
}

quint64 AppLogService::enqueueLine(LogLevel level, const QString& source, const QString& cleanedMessage)
{
    // The time is taken under the queue's lock so that the lines in the file
    // are in the order of their times, whatever thread logs them.
    std::lock_guard lock(m_queueMutex);
    const QString line = formatLine(IsoDateTime::nowLocal(), level, source, cleanedMessage);
    return pushLocked([this, line] { appendLine(line); });
}

void AppLogService::writerLoop()
{
    std::unique_lock lock(m_queueMutex);
    for (;;) {
        m_queueChanged.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // The queue can only be empty here when stopping.
        if (m_queue.empty())
            return; // stopping, and everything is written
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        // The lock is released while the job runs, so threads logging meanwhile are not held up by
        // file I/O.
        lock.unlock();
        job();
        lock.lock();
        ++m_done;
        m_jobDone.notify_all();
    }
}

bool AppLogService::waitFor(quint64 ticket, std::optional<std::chrono::milliseconds> timeout)
{
    std::unique_lock lock(m_queueMutex);
    // On the writer thread, for example a job that logs, waiting would deadlock because only this
    // thread advances `m_done`. It reports the current state instead.
    if (m_writer.joinable() && m_writer.get_id() == std::this_thread::get_id())
        return m_done >= ticket;
    const auto reached = [this, ticket] { return m_done >= ticket; };
    if (!timeout) {
        m_jobDone.wait(lock, reached);
        return true;
    }
    return m_jobDone.wait_for(lock, *timeout, reached);
}

bool AppLogService::flush(std::optional<std::chrono::milliseconds> timeout)
{
    quint64 ticket = 0;
    {
        std::lock_guard lock(m_queueMutex);
        // Only jobs queued up to this moment are waited for.
        ticket = m_queued;
    }
    return waitFor(ticket, timeout);
}

void AppLogService::appendLine(const QString& line)
{
    try {
        // The file is opened and closed for each line. Errors are caught here so they never escape
        // the writer thread.
        QFile file(getLogFilePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            throw AppError(file.fileName() + QStringLiteral(": ") + file.errorString());
        const QByteArray bytes = (line + u'\n').toUtf8();
        if (file.write(bytes) != bytes.size() || !file.flush())
            throw AppError(file.fileName() + QStringLiteral(": ") + file.errorString());
    } catch (const std::exception& e) {
        printToConsole(QtWarningMsg, QStringLiteral("[AppLogService] Failed to write log: ") + formatErrorText(e));
    }
}

QString AppLogService::getLogDirectory()
{
    initialize();
    return AppPathService::instance().getSubdirectory(AppPathService::kLogsFolder);
}

QString AppLogService::getLogFilePath()
{
    return getLogDirectory() + u'/' + kLogFileName;
}

QString AppLogService::getLogFile(bool createIfMissing)
{
    const QString path = getLogFilePath();
    if (createIfMissing && !QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            throw AppError(path + QStringLiteral(": ") + file.errorString());
    }
    return path;
}

void AppLogService::clearLogs()
{
    initialize();
    // The job and this caller share the failure text. The wait without a timeout below guarantees
    // the job has run before the text is read.
    auto failure = std::make_shared<QString>();
    const quint64 ticket = enqueue([this, failure] {
        try {
            QFile file(getLogFilePath());
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                *failure = file.fileName() + QStringLiteral(": ") + file.errorString();
        } catch (const std::exception& e) {
            *failure = formatErrorText(e);
        }
    });
    waitFor(ticket, std::nullopt);
    if (!failure->isEmpty())
        throw AppError(*failure);
}

} // namespace parlowen
