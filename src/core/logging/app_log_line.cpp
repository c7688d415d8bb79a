// What a line of the support log looks like: the level's name, secrets
// masked, line breaks folded, control characters escaped.
#include "core/logging/app_log_service.h"

#include "core/logging/app_log_hooks.h"
#include "core/utils/iso_date_time.h"
#include "core/utils/text.h"

#include <QRegularExpression>
#include <QStringBuilder>
#include <QStringList>

#include <limits>

namespace parlowen {

QString logLevelText(LogLevel level)
{
    switch (level) {
    case LogLevel::Info:
        return QStringLiteral("INFO");
    case LogLevel::Error:
        return QStringLiteral("ERROR");
    case LogLevel::Debug:
        return QStringLiteral("DEBUG");
    }
    return QStringLiteral("INFO");
}

// ---- masking ---------------------------------------------------------------
//
// Messages are logged from any thread; each thread keeps its own compiled
// patterns rather than sharing one object between threads.

namespace {

// A key's words in lower case: "newPassword" -> new, password;
// "X-Api-Key" -> x, api, key; "OPENAI_API_KEY" -> openai, api, key.
QStringList keyWords(QStringView key)
{
    QStringList words;
    QString current;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar ch = key[i];
        if (ch == u'_' || ch == u'-' || text::isWhiteSpace(ch)) {
            if (!current.isEmpty())
                words << current;
            current.clear();
            continue;
        }
        if (ch.isUpper() && i > 0 && (key[i - 1].isLower() || key[i - 1].isDigit()) && !current.isEmpty()) {
            words << current;
            current.clear();
        }
        current.append(ch.toLower());
    }
    if (!current.isEmpty())
        words << current;
    return words;
}

// Words before "code" that make it a one-time secret (verification_code,
// smsCode); a plain "code" or "status code" is not one.
bool isSecretCodeQualifier(const QString& word)
{
    static const QStringList qualifiers{
        QStringLiteral("verification"), QStringLiteral("verify"),        QStringLiteral("email"),
        QStringLiteral("mail"),         QStringLiteral("sms"),           QStringLiteral("otp"),
        QStringLiteral("auth"),         QStringLiteral("authorization"), QStringLiteral("confirmation"),
        QStringLiteral("confirm"),      QStringLiteral("reset"),         QStringLiteral("captcha"),
        QStringLiteral("login"),        QStringLiteral("activation"),    QStringLiteral("mfa"),
        QStringLiteral("totp"),
    };
    return qualifiers.contains(word);
}

// Words before "key" that name something other than a credential; the video
// storage key in particular is a path that support needs to see.
bool isPlainKeyQualifier(const QString& word)
{
    static const QStringList qualifiers{
        QStringLiteral("storage"), QStringLiteral("cache"),   QStringLiteral("sort"),
        QStringLiteral("primary"), QStringLiteral("foreign"), QStringLiteral("public"),
    };
    return qualifiers.contains(word);
}

// "storage key", "cache_key": a key word that its qualifier makes plain.
bool isQualifiedPlainKey(QStringView key)
{
    const QStringList words = keyWords(key);
    return words.size() > 1 && words.last() == QLatin1String("key") && isPlainKeyQualifier(words[words.size() - 2]);
}

bool isAuthorizationKey(QStringView key)
{
    const QStringList words = keyWords(key);
    return !words.isEmpty() && words.last().endsWith(QLatin1String("authorization"));
}

// Words after a secret word that leave it a secret: "password_confirmation",
// "token_old".
bool isSecretRepeatWord(const QString& word)
{
    static const QStringList words{
        QStringLiteral("confirmation"), QStringLiteral("confirm"), QStringLiteral("confirmed"),
        QStringLiteral("again"),        QStringLiteral("repeat"),  QStringLiteral("repeated"),
        QStringLiteral("retype"),       QStringLiteral("old"),     QStringLiteral("new"),
        QStringLiteral("current"),
    };
    return words.contains(word);
}

// Words before "tokens" or "keys" that make them credentials
// ("refresh_tokens", "api_keys"); "max_tokens" counts and sentence tokens are
// words.
bool isCredentialQualifier(QStringView word)
{
    static const QStringList qualifiers{
        QStringLiteral("access"), QStringLiteral("refresh"), QStringLiteral("auth"),    QStringLiteral("id"),
        QStringLiteral("api"),    QStringLiteral("bearer"),  QStringLiteral("session"), QStringLiteral("csrf"),
        QStringLiteral("xsrf"),   QStringLiteral("oauth"),   QStringLiteral("jwt"),     QStringLiteral("device"),
        QStringLiteral("push"),   QStringLiteral("secret"),  QStringLiteral("private"), QStringLiteral("signing"),
        QStringLiteral("client"),
    };
    return qualifiers.contains(word);
}

bool isSecretKey(QStringView key)
{
    QStringList words = keyWords(key);
    // "password2", "pwd1": a number at the end changes nothing.
    if (!words.isEmpty()) {
        QString& last = words.last();
        while (last.size() > 1 && last.back().isDigit())
            last.chop(1);
    }
    if (words.size() > 1 && isSecretRepeatWord(words.last()))
        words.removeLast();
    if (words.isEmpty())
        return false;
    // The LAN sharing secret.
    if (words.size() == 1 && words.first() == QLatin1String("sec"))
        return true;
    const QString& last = words.last();
    const QString previous = words.size() > 1 ? words[words.size() - 2] : QString();
    static const QStringList secretEndings{
        QStringLiteral("token"),       QStringLiteral("password"),      QStringLiteral("passwd"),
        QStringLiteral("passphrase"),  QStringLiteral("secret"),        QStringLiteral("credential"),
        QStringLiteral("credentials"), QStringLiteral("authorization"), QStringLiteral("apikey"),
    };
    for (const QString& ending : secretEndings) {
        if (last.endsWith(ending))
            return true;
    }
    // Plurals: "passwords", "client_secrets"; "tokens" and "keys" only with
    // a qualifier, written apart ("refresh_tokens") or together ("apikeys").
    for (const QLatin1String plural : {QLatin1String("tokens"), QLatin1String("keys")}) {
        if (last == plural)
            return isCredentialQualifier(previous);
        if (last.endsWith(plural))
            return isCredentialQualifier(QStringView(last).chopped(plural.size()));
    }
    if (last.endsWith(u's')) {
        const QStringView singular = QStringView(last).chopped(1);
        for (const QString& ending : secretEndings) {
            if (singular.endsWith(ending))
                return true;
        }
    }
    // Short forms, only as whole words ("bypass" is not one).
    if (last == QLatin1String("pwd") || last == QLatin1String("pass"))
        return true;
    if (last == QLatin1String("key"))
        return !isPlainKeyQualifier(previous);
    if (last == QLatin1String("otp") || last == QLatin1String("totp"))
        return true;
    // Session ids ("session_id", "sessionid", "PHPSESSID") and cookie
    // headers, whose values are the session itself.
    if (last == QLatin1String("id"))
        return previous == QLatin1String("session");
    if (last.endsWith(QLatin1String("sessionid")) || last.endsWith(QLatin1String("sessid")))
        return true;
    if (last == QLatin1String("cookie") || last == QLatin1String("cookies"))
        return true;
    if (last == QLatin1String("code"))
        return isSecretCodeQualifier(previous);
    if (last.endsWith(QLatin1String("code")))
        return isSecretCodeQualifier(last.chopped(4));
    return false;
}

// Each thread's compiled patterns. A thread's thread_local objects go when it
// ends, the main thread's at exit() before any static destructor, and a Qt
// message from a destructor that runs after them must not reach them: the flag
// (which has no destructor of its own) says they are gone.
thread_local bool t_patternsGone = false;

struct Patterns {
    // JSON members: "key": "value" or "key": 123.
    const QRegularExpression jsonMember{QStringLiteral(
        R"RE("([A-Za-z_][\w\-]*)"\s*:\s*("(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?(?:[eE][+\-]?\d+)?)(?![\w.]))RE")};

    // The same inside a JSON string that holds JSON: \"key\":\"value\".
    const QRegularExpression escapedJsonMember{QStringLiteral(
        R"RE(\\"([A-Za-z_][\w\-]*)\\"\s*:\s*(\\"(?:[^"\\]|\\[^"])*?\\"|-?\d+(?:\.\d+)?(?:[eE][+\-]?\d+)?)(?![\w.]))RE")};

    // A key (one or two words, optionally closed by a quote or a bracket) and
    // its separator: "password: ", "api key=", "'token': ", "token::v",
    // "Authorization => ", "{"token"=>", "[password] => ". A double quote
    // closes a key here only before "=>" or a string that never ends (a
    // cut-off body): other JSON members are left to the JSON patterns, which
    // keeps JSON as cheap as before. Whether a doubled "::" or "==" separates
    // a value is decided by the caller.
    const QRegularExpression keySeparator{QStringLiteral(
        R"RE((?<![\w\-])([A-Za-z][\w\-]*)( [A-Za-z][\w\-]*)?(?:['\]]|"(?=\s*(?:=>|:\s*"(?:[^"\\]|\\.)*$)))?(\s*(?:=>|::?|==?)\s*))RE")};

    // A JSON member whose value is an array or an object: "key": [ or "key": {.
    const QRegularExpression jsonContainerMember{QStringLiteral(R"RE("([A-Za-z_][\w\-]*)"\s*:\s*(?=[\[{]))RE")};

    // An entry of Qt's debug output of a map or a pair: ("key", value) in a
    // QMap/QHash, std::pair("key","value") for header pairs; a pair written
    // as an array: ["key","value"], or in single quotes: ['key','value'].
    // The key is the second group, its quote the first.
    const QRegularExpression debugPair{QStringLiteral(R"RE([(\[]\s*(["'])([A-Za-z_][\w\-]*)\1\s*,\s*)RE")};

    // The variant wrapper of a map value: QVariant(QString, ...
    const QRegularExpression debugVariant{QStringLiteral(R"RE(QVariant\([\w:<>]+,\s*)RE")};

    const QRegularExpression authScheme{QStringLiteral(R"RE((?:bearer|token|basic|digest|jwt)[ \t]+(?=\S))RE"),
                                        QRegularExpression::CaseInsensitiveOption};

    // A bearer credential up to the next blank, quote or bracket: keys that
    // learners paste may hold any other punctuation, and a part left behind
    // would still be most of the secret.
    const QRegularExpression bearer{QStringLiteral(R"RE(\bBearer\s+(?!\[REDACTED\])[^\s"'<>,;()\[\]{}]+)RE"),
                                    QRegularExpression::CaseInsensitiveOption};

    // An API key standing on its own, in the form AI services give them
    // ("sk-", "sk-proj-...", "sk-ant-..."): long enough that a word such as
    // "sk-learn" is not one. One possessive run: linear in the text.
    const QRegularExpression bareApiKey{QStringLiteral(R"RE((?<![\w\-])sk-[A-Za-z0-9_\-]{20,}+)RE")};

    Patterns() = default;
    Patterns(const Patterns&) = delete;
    Patterns& operator=(const Patterns&) = delete;
    ~Patterns() { t_patternsGone = true; }
};

// Only while masksOnThisThread().
const Patterns& patterns()
{
    thread_local const Patterns compiled;
    return compiled;
}

// Every message is made valid UTF-16 once (see validUtf16), so the patterns
// need not check the whole text again on each match: that check made masking
// quadratic in the message's length.
constexpr auto kMatchOptions = QRegularExpression::DontCheckSubjectStringMatchOption;

// Lone surrogates become U+FFFD.
QString validUtf16(const QString& in)
{
    QString out;
    const qsizetype n = in.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = in[i];
        bool lone = false;
        if (ch.isHighSurrogate())
            lone = i + 1 >= n || !in[i + 1].isLowSurrogate();
        else if (ch.isLowSurrogate())
            lone = i == 0 || !in[i - 1].isHighSurrogate();
        if (!lone)
            continue;
        if (out.isEmpty())
            out = in;
        out[i] = QChar::ReplacementCharacter;
    }
    return out.isEmpty() ? in : out;
}

QString maskJsonMembers(const QString& in, const QRegularExpression& pattern, QStringView quote)
{
    QString out;
    qsizetype copied = 0;
    auto it = pattern.globalMatch(in, 0, QRegularExpression::NormalMatch, kMatchOptions);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (!isSecretKey(m.capturedView(1)))
            continue;
        out += QStringView(in).sliced(copied, m.capturedStart(0) - copied);
        out += quote % m.capturedView(1) % quote % u':' % quote % AppLogService::kRedacted % quote;
        copied = m.capturedEnd(0);
    }
    if (copied == 0)
        return in;
    out += QStringView(in).sliced(copied);
    return out;
}

// End of the quoted text that starts at `from` (on the quote), or -1 when it
// is not closed. A backslash escapes the next character.
qsizetype quotedValueEnd(const QString& in, qsizetype from)
{
    const QChar quote = in[from];
    for (qsizetype i = from + 1; i < in.size(); ++i) {
        if (in[i] == u'\\') {
            ++i;
            continue;
        }
        if (in[i] == quote)
            return i + 1;
    }
    return -1;
}

// End of the bracketed value that starts at `from` ("[", "{" or "("): where
// its brackets balance, quoted text skipped; the end of the text when they
// never do (a cut-off body is masked to its end). With `stopAtComma`, a
// comma or closing bracket outside any bracket ends the value as well.
qsizetype bracketedValueEnd(const QString& in, qsizetype from, bool stopAtComma = false)
{
    int depth = 0;
    for (qsizetype i = from; i < in.size(); ++i) {
        const QChar ch = in[i];
        if (ch == u'"') {
            const qsizetype end = quotedValueEnd(in, i);
            if (end < 0)
                return in.size();
            i = end - 1;
        } else if (ch == u'[' || ch == u'{' || ch == u'(') {
            ++depth;
        } else if (ch == u']' || ch == u'}' || ch == u')') {
            if (depth == 0)
                return i;
            if (--depth == 0 && !stopAtComma)
                return i + 1;
        } else if (ch == u',' && depth == 0 && stopAtComma) {
            return i;
        }
    }
    return in.size();
}

// "token": [...] and "password": {...}: the whole array or object goes.
QString maskJsonContainers(const QString& in)
{
    QString out;
    qsizetype copied = 0;
    auto it = patterns().jsonContainerMember.globalMatch(in, 0, QRegularExpression::NormalMatch, kMatchOptions);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart(0) < copied || !isSecretKey(m.capturedView(1)))
            continue;
        out += QStringView(in).sliced(copied, m.capturedStart(0) - copied);
        out += u'"' % m.capturedView(1) % QStringLiteral("\":\"") % AppLogService::kRedacted % u'"';
        copied = bracketedValueEnd(in, m.capturedEnd(0));
    }
    if (copied == 0)
        return in;
    out += QStringView(in).sliced(copied);
    return out;
}

// Qt's debug output of maps and pairs: ("token", QVariant(QString, "abc")),
// ("code", QVariant(int, 4821)), std::pair("Authorization","Token abc").
QString maskDebugPairs(const QString& in)
{
    QString out;
    qsizetype copied = 0;
    auto it = patterns().debugPair.globalMatch(in, 0, QRegularExpression::NormalMatch, kMatchOptions);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart(0) < copied || !isSecretKey(m.capturedView(2)))
            continue;
        qsizetype valueStart = m.capturedEnd(0);
        const QRegularExpressionMatch variant = patterns().debugVariant.match(
            in, valueStart, QRegularExpression::NormalMatch,
            QRegularExpression::AnchorAtOffsetMatchOption | kMatchOptions);
        if (variant.hasMatch())
            valueStart = variant.capturedEnd(0);
        if (valueStart >= in.size())
            continue;
        const bool quoted = in[valueStart] == u'"' || in[valueStart] == u'\'';
        qsizetype credentialStart = quoted ? valueStart + 1 : valueStart;
        if (isAuthorizationKey(m.capturedView(2))) {
            const QRegularExpressionMatch scheme = patterns().authScheme.match(
                in, credentialStart, QRegularExpression::NormalMatch,
                QRegularExpression::AnchorAtOffsetMatchOption | kMatchOptions);
            if (scheme.hasMatch())
                credentialStart = scheme.capturedEnd(0);
        }
        qsizetype valueEnd = 0;
        if (quoted) {
            valueEnd = quotedValueEnd(in, valueStart);
            valueEnd = valueEnd < 0 ? in.size() : valueEnd - 1;
        } else {
            valueEnd = bracketedValueEnd(in, valueStart, true);
        }
        if (valueEnd <= credentialStart)
            continue;
        // An array is taken for a pair only with two members: in
        // ["password","email","name"] the words are a list of names.
        if (in[m.capturedStart(0)] == u'[') {
            qsizetype after = quoted ? valueEnd + 1 : valueEnd;
            while (after < in.size() && text::isWhiteSpace(in[after]))
                ++after;
            if (after < in.size() && in[after] != u']')
                continue;
        }
        out += QStringView(in).sliced(copied, credentialStart - copied);
        out += AppLogService::kRedacted;
        copied = valueEnd;
    }
    if (copied == 0)
        return in;
    out += QStringView(in).sliced(copied);
    return out;
}

// End of an unquoted value: the next blank, comma or semicolon (and "&" in
// a "key=value" pair, which may be a URL query parameter).
qsizetype unquotedValueEnd(const QString& in, qsizetype from, bool stopAtAmpersand)
{
    qsizetype end = from;
    while (end < in.size()) {
        const QChar ch = in[end];
        if (text::isWhiteSpace(ch) || ch == u',' || ch == u';' || (stopAtAmpersand && ch == u'&'))
            break;
        ++end;
    }
    return end;
}

// quotedValueEnd over one text, remembering where a quote stays unclosed:
// no later quote of that kind closes either, so a text full of opening
// quotes is scanned once, not once per quote.
class QuoteScanner {
public:
    explicit QuoteScanner(const QString& in)
        : m_in(in)
    {}

    qsizetype endOf(qsizetype from)
    {
        qsizetype& unclosedFrom = m_in[from] == u'"' ? m_unclosedDouble : m_unclosedSingle;
        if (from >= unclosedFrom)
            return -1;
        const qsizetype end = quotedValueEnd(m_in, from);
        if (end < 0)
            unclosedFrom = from;
        return end;
    }

private:
    const QString& m_in;
    qsizetype m_unclosedDouble = std::numeric_limits<qsizetype>::max();
    qsizetype m_unclosedSingle = std::numeric_limits<qsizetype>::max();
};

// A key spoken of in a sentence, not given a value: "no password: sign in
// with a code", "no measurement id or API secret: analytics is off". It
// needs a negation before the key ("no", "without", or "or"/"nor" after
// one in the same clause) and plain words after the colon, so "user or
// password: hunter2" and "no token: abc123" are still masked.
bool isNegation(QStringView word)
{
    return word.compare(u"no", Qt::CaseInsensitive) == 0 || word.compare(u"without", Qt::CaseInsensitive) == 0;
}

bool isJoiner(QStringView word)
{
    return word.compare(u"or", Qt::CaseInsensitive) == 0 || word.compare(u"nor", Qt::CaseInsensitive) == 0;
}

// The word that ends just before `at` (blanks skipped), or an empty view.
QStringView wordBefore(const QString& in, qsizetype at, qsizetype* wordStart)
{
    constexpr qsizetype kMostBlanks = 8;
    constexpr qsizetype kLongestWord = 12;
    qsizetype end = at;
    while (end > 0 && at - end < kMostBlanks && in[end - 1] == u' ')
        --end;
    if (end == at)
        return {};
    qsizetype start = end;
    while (start > 0 && end - start <= kLongestWord && in[start - 1].isLetter())
        --start;
    if (start == end || (start > 0 && (in[start - 1].isLetterOrNumber() || in[start - 1] == u'_')))
        return {};
    *wordStart = start;
    return QStringView(in).sliced(start, end - start);
}

// Whether a negation stands before `keyStart` in the same clause: right
// before the key, or before an "or"/"nor" that joins the key to it.
bool isKeyNamedInProse(const QString& in, qsizetype keyStart, QStringView firstKeyWord)
{
    if (isNegation(firstKeyWord))
        return true;
    qsizetype at = keyStart;
    const QStringView before = wordBefore(in, keyStart, &at);
    if (isNegation(before))
        return true;
    if (!isJoiner(before))
        return false;
    // Back through the clause, a few words at most, for the negation.
    constexpr int kMostWords = 6;
    for (int i = 0; i < kMostWords; ++i) {
        const QStringView word = wordBefore(in, at, &at);
        if (word.isEmpty())
            return false;
        if (isNegation(word))
            return true;
    }
    return false;
}

// Whether the text after a separator reads as words, not a value: two or
// more words of letters up to the end of the clause.
bool isProseAfter(const QString& in, qsizetype from)
{
    constexpr qsizetype kLookAhead = 80;
    int words = 0;
    bool inWord = false;
    for (qsizetype i = from; i < in.size() && i - from < kLookAhead; ++i) {
        const QChar c = in[i];
        if (c == u',' || c == u';' || c == u'.' || c == u')' || c == u']' || c == u'}')
            break;
        if (c == u' ') {
            inWord = false;
            continue;
        }
        if (!c.isLetter())
            return false;
        if (!inWord)
            ++words;
        inWord = true;
    }
    return words >= 2;
}

QString maskKeyValuePairs(const QString& in)
{
    const QRegularExpression& pattern = patterns().keySeparator;
    QuoteScanner quotes(in);
    QString out;
    qsizetype copied = 0;
    qsizetype pos = 0;
    while (pos < in.size()) {
        const QRegularExpressionMatch m = pattern.match(in, pos, QRegularExpression::NormalMatch, kMatchOptions);
        if (!m.hasMatch())
            break;
        const qsizetype keyEnd = m.hasCaptured(2) ? m.capturedEnd(2) : m.capturedEnd(1);
        const QStringView key = QStringView(in).sliced(m.capturedStart(1), keyEnd - m.capturedStart(1));
        if (!isSecretKey(key)) {
            // "LAN sec: x" is not a secret key as two words, but "sec" alone
            // is; "storage key: x" names a plain key as a whole.
            pos = m.hasCaptured(2) && !isQualifiedPlainKey(key) ? m.capturedEnd(1) : keyEnd;
            continue;
        }
        // A doubled "::" or "==" separates a value only when written tight:
        // "token::v", "ACCESS_TOKEN==v"; "token == null" compares and
        // "std::token::parse" is a scope.
        const QStringView separator = m.capturedView(3);
        // A two-word key may start with the prose word itself ("no password").
        if (separator.trimmed() == u":" && isKeyNamedInProse(in, m.capturedStart(1), m.capturedView(1))
            && isProseAfter(in, m.capturedEnd(3))) {
            pos = m.capturedEnd(3);
            continue;
        }
        if (separator.contains(QStringView(u"::")) || separator.contains(QStringView(u"=="))) {
            const qsizetype keyStart = m.capturedStart(1);
            const bool scoped = keyStart >= 2 && in[keyStart - 1] == u':' && in[keyStart - 2] == u':';
            if (separator.size() != 2 || scoped) {
                pos = m.capturedEnd(3);
                continue;
            }
        }
        qsizetype valueStart = m.capturedEnd(3);
        if (valueStart >= in.size()) {
            pos = valueStart;
            continue;
        }
        // "Authorization: Token abc" keeps its scheme; for other secret keys a
        // scheme word is part of the value.
        const QRegularExpressionMatch scheme = patterns().authScheme.match(
            in, valueStart, QRegularExpression::NormalMatch,
            QRegularExpression::AnchorAtOffsetMatchOption | kMatchOptions);
        const bool hasScheme = scheme.hasMatch();
        if (hasScheme && isAuthorizationKey(key))
            valueStart = scheme.capturedEnd(0);
        const QChar first = in[valueStart];
        const bool quoteFirst = first == u'"' || first == u'\'';
        // Already masked (a message logged twice).
        const qsizetype credentialAt = hasScheme ? scheme.capturedEnd(0) : valueStart + (quoteFirst ? 1 : 0);
        if (QStringView(in).sliced(credentialAt).startsWith(AppLogService::kRedacted)) {
            pos = credentialAt + AppLogService::kRedacted.size();
            continue;
        }
        qsizetype valueEnd = -1;
        bool quoted = false;
        if (quoteFirst) {
            valueEnd = quotes.endOf(valueStart);
            quoted = valueEnd > 0;
        }
        // A quote that is never closed (a cut-off text) stays; what follows it goes.
        const bool unclosedQuote = quoteFirst && !quoted;
        if (!quoted) {
            qsizetype credentialStart = (hasScheme && !isAuthorizationKey(key)) ? scheme.capturedEnd(0) : valueStart;
            if (unclosedQuote)
                credentialStart = valueStart + 1;
            const bool isAssignment = separator.contains(u'=') && !separator.contains(u'>');
            valueEnd = unquotedValueEnd(in, credentialStart, isAssignment);
            // Closing brackets and quotes after the value belong to the text around it.
            while (valueEnd > credentialStart && QStringView(u")]}\"'").contains(in[valueEnd - 1]))
                --valueEnd;
            if (valueEnd == credentialStart) {
                pos = m.capturedEnd(3);
                continue;
            }
        }
        // Room for the masked text at once: grown piece by piece, a long
        // message was copied again at each step, into memory not yet touched.
        if (out.isNull())
            out.reserve(in.size() + in.size() / 2);
        out += QStringView(in).sliced(copied, valueStart - copied);
        if (quoted)
            out += first % AppLogService::kRedacted % first;
        else if (unclosedQuote)
            out += first % AppLogService::kRedacted;
        else
            out += AppLogService::kRedacted;
        copied = valueEnd;
        pos = valueEnd;
    }
    if (copied == 0)
        return in;
    out += QStringView(in).sliced(copied);
    return out;
}

// Characters that would break a line or hide text in the file become
// escapes: C0 and C1 controls (tab included), DEL, the Unicode line and
// paragraph separators and the bidirectional overrides.
bool needsEscape(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069);
}

QString escapeControlCharacters(const QString& in)
{
    qsizetype first = 0;
    while (first < in.size() && !needsEscape(in[first].unicode()))
        ++first;
    if (first == in.size())
        return in;
    QString out = in.first(first);
    for (qsizetype i = first; i < in.size(); ++i) {
        const char16_t c = in[i].unicode();
        if (!needsEscape(c)) {
            out += QChar(c);
        } else if (c == u'\t') {
            out += QLatin1String("\\t");
        } else if (c == u'\n') {
            out += QLatin1String("\\n");
        } else if (c == u'\r') {
            out += QLatin1String("\\r");
        } else if (c < 0x100) {
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        } else {
            out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

} // namespace

bool masksOnThisThread()
{
    return !t_patternsGone;
}

QString AppLogService::maskSecrets(const QString& message)
{
    // Nothing left to tell secrets from the rest with: none of it goes out.
    if (!masksOnThisThread())
        return kRedacted;
    QString s = validUtf16(message);
    // Containers first: a secret member nested in one goes with it.
    s = maskJsonContainers(s);
    s = maskJsonMembers(s, patterns().jsonMember, u"\"");
    s = maskJsonMembers(s, patterns().escapedJsonMember, u"\\\"");
    s = maskDebugPairs(s);
    s = maskKeyValuePairs(s);
    s.replace(patterns().bearer, QStringLiteral("Bearer ") + kRedacted);
    s.replace(patterns().bareApiKey, kRedacted);
    return s;
}

namespace {

// White space cut from both ends. A string that no one else holds (the one
// masking has just built) is cut where it is: copying a long message again
// is most of the work of cleaning it.
QString trimmedInPlace(QString s)
{
    if (!s.isDetached())
        return text::trim(s);
    const QStringView view(s);
    qsizetype end = view.size();
    while (end > 0 && text::isWhiteSpace(view[end - 1]))
        --end;
    qsizetype begin = 0;
    while (begin < end && text::isWhiteSpace(view[begin]))
        ++begin;
    if (begin == end)
        return QString();
    s.truncate(end);
    s.remove(0, begin);
    return s;
}

} // namespace

QString AppLogService::foldLineBreaks(QString message)
{
    const auto isBreak = [](QChar ch) { return ch == u'\r' || ch == u'\n'; };
    // Read through a view: indexing the string itself would copy it.
    const QStringView in(message);
    qsizetype i = 0;
    while (i < in.size() && !isBreak(in[i]))
        ++i;
    // Most messages are one line: nothing to fold, and no copy to make.
    if (i == in.size())
        return trimmedInPlace(std::move(message));
    QString s;
    s.reserve(in.size());
    s.append(in.first(i));
    while (i < in.size()) {
        const qsizetype from = i;
        if (isBreak(in[i])) {
            while (i < in.size() && isBreak(in[i]))
                ++i;
            s += QLatin1String(" | ");
            continue;
        }
        while (i < in.size() && !isBreak(in[i]))
            ++i;
        s.append(in.sliced(from, i - from));
    }
    return trimmedInPlace(std::move(s));
}

QString AppLogService::cleanMessage(const QString& message)
{
    return escapeControlCharacters(foldLineBreaks(maskSecrets(message)));
}

QString AppLogService::formatLine(const IsoDateTime& time, LogLevel level, const QString& source,
                                  const QString& cleanedMessage)
{
    return u'[' % time.toIsoString() % QStringLiteral("] [") % logLevelText(level) % QStringLiteral("] [")
        % escapeControlCharacters(source) % QStringLiteral("] ") % cleanedMessage;
}

} // namespace parlowen
