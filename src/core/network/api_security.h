#pragma once

#include <QByteArray>
#include <QString>

namespace parlowen {

// The two headers by which the server recognises this application:
// "Parlowen-Info", the device description scrambled with the signing phrase,
// and "Signature", an MD5 digest binding that header, the body and the phrase.
//
// The phrase is a build setting shared with the server. It is never logged.
class ApiSecurity {
public:
    // Uses the build's signing phrase.
    ApiSecurity();
    explicit ApiSecurity(QString signingPhrase);

    // JSON text of the device payload -> header text: every character above
    // U+007F escaped as \uXXXX (per UTF-16 unit), the ASCII bytes XORed with
    // the phrase (byte i with phrase byte i mod length), then Base64.
    QString buildParlowenInfoHeader(const QString& jsonText) const;

    // 32 lowercase hex digits: MD5 of the header, the body text (empty for GET
    // and DELETE) and the phrase, concatenated as UTF-8.
    QString computeSignature(const QString& body, const QString& infoHeader) const;

    // UTF-8 bytes of the text XORed with the phrase. An empty phrase leaves
    // the bytes unchanged (a development build without a phrase).
    QByteArray xorUtf8(const QString& text) const;

    // Characters up to U+007F unchanged, every other UTF-16 code unit as "\u"
    // and four lowercase hex digits (so a surrogate pair becomes two escapes).
    static QString escapeNonAscii(const QString& text);

private:
    QByteArray m_phrase;
};

} // namespace parlowen
