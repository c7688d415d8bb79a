/*
 * Keeps all protected values in one secret-service entry through QtKeychain, outside Windows.
 * open() checks for a session bus, reads the entry once and builds a backend around its parsed
 * document; reads then come from memory. Every job is made and started on the single
 * KeyringThread: run() blocks the caller until the outcome or the time-out, while start() returns
 * at once and hands the outcome to a callback on that thread. storeInBackground() chains a write
 * and a read-back through start() using only captured copies, and never touches m_document.
 */
#ifndef _WIN32

#include "core/storage/secure_store_keyring_backend.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"

#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace parlowen {

namespace {

// A default-constructed outcome is the time-out case; only the finished handler sets answered.
// text is filled only by read jobs.
struct JobOutcome {
    bool answered = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// One thread for every keyring job of the process. QtKeychain queues its
// jobs through an object that lives in the thread of the first job, so all
// jobs must start in one thread that outlives them; this one is never
// stopped (the process ends it).
class KeyringThread {
public:
    static KeyringThread& instance()
    {
        // Allocated once and never deleted, so no QThread destructor runs at exit while the thread
        // is still running.
        static KeyringThread* thread = new KeyringThread();
        return *thread;
    }

    // Starts the job made by `make` on the keyring thread; `done` runs there
    // once, with its outcome or, after `timeout`, with an unanswered one. A
    // job that answers later is forgotten.
    void start(std::function<QKeychain::Job*()> make, std::chrono::milliseconds timeout,
               std::function<void(JobOutcome)> done)
    {
        // Copied so the queued lambda does not capture this.
        QObject* context = m_context;
        // The queued call runs on m_context's thread, so make() builds the job there and
        // QtKeychain's queue lives in that thread.
        QMetaObject::invokeMethod(
            m_context,
            [make = std::move(make), done = std::move(done), timeout, context] {
                // Shared by the finished handler and the timer; the first to call finish() wins.
                // With a 5 s time-out and a job answering at 7 s, the timer delivers an unanswered
                // outcome and the later answer returns early.
                auto over = std::make_shared<bool>(false);
                auto finish = [over, done](JobOutcome outcome) {
                    if (*over)
                        return;
                    *over = true;
                    done(std::move(outcome));
                };
                QKeychain::Job* job = make();
                job->setAutoDelete(true);
                // The job is the connection's context, so the connection ends with the
                // auto-deleted job; the handler copies error, text and errorString before the job
                // goes.
                QObject::connect(job, &QKeychain::Job::finished, job, [finish](QKeychain::Job* finished) {
                    JobOutcome outcome;
                    outcome.answered = true;
                    outcome.error = finished->error();
                    outcome.errorString = finished->errorString();
                    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                        outcome.text = read->textData();
                    finish(std::move(outcome));
                });
                // m_context is never destroyed, so the timer always fires; finish() ignores it
                // when the job answered first.
                QTimer::singleShot(timeout, context, [finish] { finish(JobOutcome{}); });
                // Both connections exist before the job starts.
                job->start();
            },
            Qt::QueuedConnection);
    }

    // start(), with the calling thread waiting for the outcome.
    JobOutcome run(std::function<QKeychain::Job*()> make, std::chrono::milliseconds timeout)
    {
        // On the heap and shared with the callback, which may still run after run() has returned
        // on its own time-out.
        struct Shared {
            std::mutex mutex;
            std::condition_variable done;
            JobOutcome outcome;
            bool over = false;
        };
        auto shared = std::make_shared<Shared>();
        start(std::move(make), timeout, [shared](JobOutcome outcome) {
            const std::lock_guard lock(shared->mutex);
            shared->outcome = std::move(outcome);
            shared->over = true;
            shared->done.notify_all();
        });
        std::unique_lock lock(shared->mutex);
        // The predicate covers spurious wake-ups and a callback that finished before the wait
        // began. Both this wait and the keyring-side timer use the same time-out, so when the wait
        // ends first the outcome is still the default, unanswered one.
        shared->done.wait_for(lock, timeout, [&] { return shared->over; });
        return shared->outcome;
    }

private:
    KeyringThread()
    {
        m_thread.setObjectName(QStringLiteral("keyring"));
        // No parent, so it can be moved to the thread, whose default run() starts the event loop
        // that executes the queued lambdas.
        m_context = new QObject();
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }

    QThread m_thread;
    QObject* m_context = nullptr;
};

// Unparented; start() sets auto-delete so the job frees itself after finishing.
QKeychain::Job* makeRead(const QString& service)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(KeyringSecureStoreBackend::kEntry);
    return job;
}

QKeychain::Job* makeWrite(const QString& service, const QString& text)
{
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(KeyringSecureStoreBackend::kEntry);
    job->setTextData(text);
    return job;
}

JobOutcome readEntry(const QString& service, std::chrono::milliseconds timeout)
{
    return KeyringThread::instance().run([service] { return makeRead(service); }, timeout);
}

// The reason of a failed job, without any value.
QString describe(const JobOutcome& outcome, std::chrono::milliseconds timeout)
{
    // 5000 ms gives "no answer within 5 s" and 2500 ms gives "2.5 s", as arg(double) uses the
    // shortest form.
    if (!outcome.answered)
        return QStringLiteral("no answer within %1 s").arg(double(timeout.count()) / 1000.0);
    // The enum's number and QtKeychain's text, never the entry's text.
    return QStringLiteral("error %1: %2").arg(int(outcome.error)).arg(outcome.errorString);
}

// Stamp 0 for unstamped values, so in a merge any stamped write of the same key is later.
std::optional<SecureStoreDocument> parseEntry(const QString& text)
{
    // Values of older builds carry no time: any time written since wins.
    return SecureStoreDocument::parse(text.toUtf8(), 0);
}

} // namespace

// With XDG_RUNTIME_DIR set to /run/user/1000 and a socket /run/user/1000/bus present, this returns
// true even without DBUS_SESSION_BUS_ADDRESS.
bool KeyringSecureStoreBackend::sessionBusConfigured()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // The systemd user bus needs no variable.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

std::unique_ptr<KeyringSecureStoreBackend> KeyringSecureStoreBackend::open(QString service,
                                                                           std::chrono::milliseconds timeout)
{
    // Returning before readEntry() means the keyring thread is not even created.
    if (!sessionBusConfigured())
        return nullptr;
    const JobOutcome outcome = readEntry(service, timeout);
    SecureStoreDocument document;
    // Three cases: an entry read and parsed becomes the document; EntryNotFound gives an empty
    // document and still a backend, since the service answered; any other error or a time-out
    // gives null.
    if (outcome.answered && outcome.error == QKeychain::NoError) {
        std::optional<SecureStoreDocument> parsed = parseEntry(outcome.text);
        if (!parsed) {
            // Overwriting it would lose whatever it held; the file serves.
            qCWarning(lcStorage, "[SecureStore] the keyring entry is not a JSON object; using the file");
            return nullptr;
        }
        document = std::move(*parsed);
    } else if (!(outcome.answered && outcome.error == QKeychain::EntryNotFound)) {
        qCDebug(lcStorage).noquote()
            << QStringLiteral("[SecureStore] no secret service (%1); using the file").arg(describe(outcome, timeout));
        return nullptr;
    }
    return std::unique_ptr<KeyringSecureStoreBackend>(
        new KeyringSecureStoreBackend(std::move(service), timeout, std::move(document)));
}

// Private: only open() builds one, after the entry has answered.
KeyringSecureStoreBackend::KeyringSecureStoreBackend(QString service, std::chrono::milliseconds timeout,
                                                     SecureStoreDocument document)
    : m_service(std::move(service))
    , m_timeout(timeout)
    , m_document(std::move(document))
{}

void KeyringSecureStoreBackend::storeLocked(const SecureStoreDocument& next)
{
    // The whole document is rewritten as one text entry on each change.
    const QString text = QString::fromUtf8(next.toJson());
    // Copied so the job's lambda, run on the keyring thread, does not touch this.
    const QString service = m_service;
    const JobOutcome outcome = KeyringThread::instance().run([service, text] { return makeWrite(service, text); },
                                                             m_timeout);
    // m_document is only replaced after the keyring confirms; on a refusal or a time-out it stays
    // as it was.
    if (!outcome.answered || outcome.error != QKeychain::NoError)
        throw AppError(SecureStore::kNotSavedMessage,
                       QStringLiteral("Failed to save to the keyring: %1").arg(describe(outcome, m_timeout)));
    m_document = next;
}

std::optional<QString> KeyringSecureStoreBackend::read(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    return m_document.value(key);
}

void KeyringSecureStoreBackend::write(const QString& key, const QString& value)
{
    QMutexLocker lock(&m_mutex);
    SecureStoreDocument next = m_document;
    // An unchanged value starts no keyring job.
    if (!next.set(key, value))
        return;
    storeLocked(next);
}

void KeyringSecureStoreBackend::remove(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    SecureStoreDocument next = m_document;
    if (!next.remove(key))
        return;
    storeLocked(next);
}

void KeyringSecureStoreBackend::clear()
{
    QMutexLocker lock(&m_mutex);
    SecureStoreDocument next = m_document;
    next.clear();
    // Always stored, even when already empty.
    storeLocked(next);
}

SecureStoreDocument KeyringSecureStoreBackend::document()
{
    QMutexLocker lock(&m_mutex);
    return m_document;
}

void KeyringSecureStoreBackend::storeInBackground(SecureStoreDocument document,
                                                  std::function<void(bool stored, QString why)> done)
{
    const QString service = m_service;
    const std::chrono::milliseconds timeout = m_timeout;
    // The document is sealed into text now, on the caller's thread; later changes to m_document do
    // not affect this store.
    const QString text = QString::fromUtf8(document.toJson());
    // Nothing of this object is used once the job is queued: the backend may
    // be gone before the keyring answers. The read-back is what says the
    // entry really holds the document.
    auto written = [service, timeout, document, done](const JobOutcome& outcome) {
        if (!outcome.answered || outcome.error != QKeychain::NoError) {
            done(false, QStringLiteral("write: %1").arg(describe(outcome, timeout)));
            return;
        }
        KeyringThread::instance().start(
            [service] { return makeRead(service); }, timeout,
            [timeout, document, done](const JobOutcome& check) {
                // A failed read job and an unparsable entry both end as nullopt.
                const std::optional<SecureStoreDocument> stored = check.answered && check.error == QKeychain::NoError
                    ? parseEntry(check.text)
                    : std::nullopt;
                // operator== is defaulted over the entries, so the read-back must match stamps as
                // well as values.
                if (!stored || *stored != document) {
                    done(false,
                         QStringLiteral("read-back: %1")
                             .arg(stored ? QStringLiteral("a different entry") : describe(check, timeout)));
                    return;
                }
                done(true, {});
            });
    };
    // The read-back starts only from the write's callback, so both run in order on the keyring
    // thread.
    KeyringThread::instance().start([service, text] { return makeWrite(service, text); }, timeout, std::move(written));
}

} // namespace parlowen

#endif
