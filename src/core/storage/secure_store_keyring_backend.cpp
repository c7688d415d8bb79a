#ifndef _WIN32

#include "core/storage/secure_store_keyring_backend.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"

#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace parlowen {

namespace {

using Json = nlohmann::ordered_json;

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
        static KeyringThread* thread = new KeyringThread();
        return *thread;
    }

    // Runs the job made by `make` on the keyring thread; waits at most
    // `timeout`. A job that answers later is forgotten.
    JobOutcome run(std::function<QKeychain::Job*()> make, std::chrono::milliseconds timeout)
    {
        struct Shared {
            std::mutex mutex;
            std::condition_variable done;
            JobOutcome outcome;
        };
        auto shared = std::make_shared<Shared>();
        QMetaObject::invokeMethod(
            m_context,
            [make = std::move(make), shared] {
                QKeychain::Job* job = make();
                job->setAutoDelete(true);
                QObject::connect(job, &QKeychain::Job::finished, job, [shared](QKeychain::Job* finished) {
                    JobOutcome outcome;
                    outcome.answered = true;
                    outcome.error = finished->error();
                    outcome.errorString = finished->errorString();
                    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                        outcome.text = read->textData();
                    const std::lock_guard lock(shared->mutex);
                    shared->outcome = std::move(outcome);
                    shared->done.notify_all();
                });
                job->start();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(shared->mutex);
        shared->done.wait_for(lock, timeout, [&] { return shared->outcome.answered; });
        return shared->outcome;
    }

private:
    KeyringThread()
    {
        m_thread.setObjectName(QStringLiteral("keyring"));
        m_context = new QObject();
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }

    QThread m_thread;
    QObject* m_context = nullptr;
};

JobOutcome readEntry(const QString& service, std::chrono::milliseconds timeout)
{
    return KeyringThread::instance().run(
        [service] {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(KeyringSecureStoreBackend::kEntry);
            return job;
        },
        timeout);
}

// The reason of a failed job, without any value.
QString describe(const JobOutcome& outcome, std::chrono::milliseconds timeout)
{
    if (!outcome.answered)
        return QStringLiteral("no answer within %1 s").arg(double(timeout.count()) / 1000.0);
    return QStringLiteral("error %1: %2").arg(int(outcome.error)).arg(outcome.errorString);
}

// The entry's text as values; nothing when it is no JSON object.
std::optional<QMap<QString, QString>> parseEntry(const QString& text)
{
    const std::string utf8 = text.toStdString();
    const Json parsed = Json::parse(utf8, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    QMap<QString, QString> values;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        if (it.value().is_string())
            values.insert(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
    }
    return values;
}

QString serialise(const QMap<QString, QString>& values)
{
    Json document = Json::object();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        document[it.key().toStdString()] = it.value().toStdString();
    return QString::fromStdString(document.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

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
    if (!sessionBusConfigured())
        return nullptr;
    const JobOutcome outcome = readEntry(service, timeout);
    QMap<QString, QString> values;
    if (outcome.answered && outcome.error == QKeychain::NoError) {
        std::optional<QMap<QString, QString>> parsed = parseEntry(outcome.text);
        if (!parsed) {
            // Overwriting it would lose whatever it held; the file serves.
            qCWarning(lcStorage, "[SecureStore] the keyring entry is not a JSON object; using the file");
            return nullptr;
        }
        values = std::move(*parsed);
    } else if (!(outcome.answered && outcome.error == QKeychain::EntryNotFound)) {
        qCDebug(lcStorage).noquote()
            << QStringLiteral("[SecureStore] no secret service (%1); using the file").arg(describe(outcome, timeout));
        return nullptr;
    }
    return std::unique_ptr<KeyringSecureStoreBackend>(
        new KeyringSecureStoreBackend(std::move(service), timeout, std::move(values)));
}

KeyringSecureStoreBackend::KeyringSecureStoreBackend(QString service, std::chrono::milliseconds timeout,
                                                     QMap<QString, QString> values)
    : m_service(std::move(service))
    , m_timeout(timeout)
    , m_values(std::move(values))
{}

void KeyringSecureStoreBackend::storeLocked(const QMap<QString, QString>& next)
{
    const QString text = serialise(next);
    const QString service = m_service;
    const JobOutcome outcome = KeyringThread::instance().run(
        [service, text] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(kEntry);
            job->setTextData(text);
            return job;
        },
        m_timeout);
    if (!outcome.answered || outcome.error != QKeychain::NoError)
        throw AppError(QStringLiteral("Failed to save to the keyring: %1").arg(describe(outcome, m_timeout)));
    m_values = next;
}

std::optional<QString> KeyringSecureStoreBackend::read(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

void KeyringSecureStoreBackend::write(const QString& key, const QString& value)
{
    QMutexLocker lock(&m_mutex);
    if (m_values.value(key) == value && m_values.contains(key))
        return;
    QMap<QString, QString> next = m_values;
    next.insert(key, value);
    storeLocked(next);
}

void KeyringSecureStoreBackend::remove(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    if (!m_values.contains(key))
        return;
    QMap<QString, QString> next = m_values;
    next.remove(key);
    storeLocked(next);
}

void KeyringSecureStoreBackend::clear()
{
    QMutexLocker lock(&m_mutex);
    storeLocked({});
}

int KeyringSecureStoreBackend::adoptMissing(const QMap<QString, QString>& values)
{
    QMutexLocker lock(&m_mutex);
    QMap<QString, QString> next = m_values;
    int added = 0;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!next.contains(it.key())) {
            next.insert(it.key(), it.value());
            ++added;
        }
    }
    if (added == 0)
        return 0;
    storeLocked(next);
    // Confirmed by a fresh read: only then may the caller drop its copy.
    const JobOutcome check = readEntry(m_service, m_timeout);
    const std::optional<QMap<QString, QString>> stored = check.answered && check.error == QKeychain::NoError
        ? parseEntry(check.text)
        : std::nullopt;
    if (!stored || *stored != next)
        throw AppError(QStringLiteral("The keyring did not keep the values: %1").arg(describe(check, m_timeout)));
    return added;
}

} // namespace parlowen

#endif
