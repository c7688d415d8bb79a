/*
 * Composes the mailto link for customer service. The subject names the platform, the body names
 * the signed-in user, and the address comes as given. Each part is percent-encoded by hand, and
 * the joined bytes go through one strict parse into a QUrl.
 */
#include "features/compliance/domain/support_mail.h"

#include <QSysInfo>

namespace parlowen {

namespace {

QByteArray mailtoValue(QString text)
{
    // Lone LF and lone CR become CRLF: mail bodies break lines with CRLF.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // CRLF was folded to LF first, so this step and the next yield exactly one CRLF per break; for
    // example, "a\r\nb\rc" becomes "a\r\nb\r\nc".
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // With no exceptions given, everything but unreserved characters is escaped, so "&" becomes
    // %26 and cannot end the value early.
    return text.toUtf8().toPercentEncoding();
}

} // namespace

QString supportMailSubject(const QString& platformName)
{
    return QStringLiteral("Parlowen Support - ") + platformName;
}

QString supportMailBody(const std::optional<QString>& username)
{
    if (!username)
        return {};
    return QStringLiteral("Username: ") + *username + QLatin1Char('\n');
}

QUrl supportMailUrl(const QString& address, const QString& subject, const QString& body)
{
    // The address keeps "@"; anything else outside the unreserved set is escaped.
    QByteArray encoded = QByteArrayLiteral("mailto:") + address.toUtf8().toPercentEncoding("@");
    encoded += QByteArrayLiteral("?subject=") + mailtoValue(subject);
    encoded += QByteArrayLiteral("&body=") + mailtoValue(body);
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

std::optional<QString> supportMailUsername(const SessionState& state)
{
    if (!state.user || !state.user->is_object())
        return std::nullopt;
    // A username that is not a string, such as a number, is ignored rather than converted.
    const auto it = state.user->find("username");
    if (it == state.user->end() || !it->is_string())
        return std::nullopt;
    const QString name = QString::fromStdString(it->get<std::string>());
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

QUrl supportMailUrlFor(const QString& address, const SessionState& state)
{
    return supportMailUrl(address, supportMailSubject(currentPlatformName()),
                          supportMailBody(supportMailUsername(state)));
}

QString currentPlatformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    // Other systems fall back to the kernel type Qt reports, which need not be one of the three
    // names above.
    return QSysInfo::kernelType();
#endif
}

} // namespace parlowen
