/*
 * Builds the two identifying request headers. The info header escapes non-ASCII characters, XORs
 * the resulting bytes with the signing phrase and encodes them as Base64. The signature is an MD5
 * over that header, the body and the phrase. The default constructor takes the phrase from the
 * build settings.
 */
#include "core/network/api_security.h"

#include "core/config/build_settings.h"

#include <QCryptographicHash>

namespace parlowen {

ApiSecurity::ApiSecurity()
    : ApiSecurity(BuildSettings::signingPhrase())
{}

ApiSecurity::ApiSecurity(QString signingPhrase)
    : m_phrase(signingPhrase.toUtf8())
{}

QString ApiSecurity::escapeNonAscii(const QString& text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit <= 0x7F) {
            out.append(c);
            continue;
        }
        out.append(u"\\u");
        out.append(QLatin1Char(kHex[(unit >> 12) & 0xF]));
        out.append(QLatin1Char(kHex[(unit >> 8) & 0xF]));
        out.append(QLatin1Char(kHex[(unit >> 4) & 0xF]));
        out.append(QLatin1Char(kHex[unit & 0xF]));
    }
    return out;
}

QByteArray ApiSecurity::xorUtf8(const QString& text) const
{
    QByteArray bytes = text.toUtf8();
    if (m_phrase.isEmpty())
        return bytes;
    const qsizetype n = m_phrase.size();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(quint8(bytes[i]) ^ quint8(m_phrase[i % n]));
    return bytes;
}

QString ApiSecurity::buildParlowenInfoHeader(const QString& jsonText) const
{
    // The escape leaves only ASCII, so each character becomes exactly one UTF-8 byte before the
    // XOR.
    return QString::fromLatin1(xorUtf8(escapeNonAscii(jsonText)).toBase64());
}

QString ApiSecurity::computeSignature(const QString& body, const QString& infoHeader) const
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(infoHeader.toUtf8());
    md5.addData(body.toUtf8());
    // Hashes header, body and phrase in that order; the digest covers their plain concatenation.
    md5.addData(m_phrase);
    return QString::fromLatin1(md5.result().toHex());
}

} // namespace parlowen
