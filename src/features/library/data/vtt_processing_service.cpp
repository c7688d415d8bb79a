/*
 * Sends a WebVTT caption text to the server as a task with submitTask, then polls it with
 * waitForTask until its SRT text arrives, it fails, the caller stops it or the time limit passes.
 * Every refusal becomes a VttProcessingException that carries a server code. formatErrorMessage,
 * formatStoredImportError and inferErrorCode turn those codes and stored failure texts into the
 * texts shown to the user, and all of them go through displayErrorCode for the number. Server
 * answers are read leniently: a body that is not a JSON object yields the default code and message
 * rather than a parse error.
 */
#include "features/library/data/vtt_processing_service.h"

#include "core/network/api_client.h"
#include "core/utils/json.h"
#include "core/utils/text.h"

#include <QHash>
#include <qcorotimer.h>

#include <algorithm>

namespace parlowen {

namespace {

using std::chrono::milliseconds;

// The member as text; "" when it is missing or not text.
QString textMember(const Json& object, std::string_view key)
{
    return json::getString(object, key);
}

// The first of the members that holds a non-empty text.
QString firstText(const Json& object, std::initializer_list<std::string_view> keys)
{
    // Keys are tried in the given order, so {"error_code", "error_type"} prefers error_code. A
    // member that is present but empty falls through to the next key.
    for (std::string_view key : keys) {
        const QString value = textMember(object, key);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// Gives a stable number for a code missing from the table, always between 1000 and 9999. The
// UTF-16 units are folded as h = (h*131 + unit) mod 9000, then 1000 is added. For "AB": h = 65,
// then (65*131 + 66) mod 9000 = 8581, which gives 9581. Keeping h below 9000 at each step keeps
// the product far from int overflow.
int fallbackDisplayCode(const QString& code)
{
    int h = 0;
    for (QChar unit : code)
        h = (h * 131 + unit.unicode()) % 9000;
    return h + 1000;
}

} // namespace

// Phases are checked in order with half-open bounds. With the defaults, 9 min 59 s elapsed gives
// 15 s, exactly 10 min gives 30 s and 45 min gives 60 s. This assumes firstPhase is not above
// middlePhase.
milliseconds VttPollTiming::intervalAt(milliseconds elapsed) const
{
    if (elapsed < firstPhase)
        return firstInterval;
    if (elapsed < middlePhase)
        return middleInterval;
    return lateInterval;
}

VttProcessingException VttProcessingException::fromResponse(const ApiResponse& response)
{
    // A body that is not a JSON object becomes an empty object, so the defaults below apply
    // instead of a second error.
    const Json body = parseJsonObject(response.bodyBytes).value_or(Json::object());
    QString code = firstText(body, {"error_code", "error_type"});
    if (code.isEmpty())
        code = VttProcessingService::kProcessingFailedCode;
    QString message = firstText(body, {"detail", "message"});
    if (message.isEmpty())
        message = QStringLiteral("VTT subtitle processing failed.");
    std::optional<QString> retry;
    // The retry text is set only when "quota" is an object. A quota without retry_after_text still
    // yields a present but empty text, which formatErrorMessage treats as giving no retry advice.
    if (const Json* quota = json::findMember(body, "quota"); quota && quota->is_object())
        retry = textMember(*quota, "retry_after_text");
    // clearTask stays false: a refused request does not mean the task itself failed.
    return VttProcessingException(code, message, retry, false);
}

QCoro::Task<QString> VttProcessingService::submitTask(ApiClient& api, qint64 profileId, QString title, QString vttText,
                                                      std::optional<QString> youtubeUrl)
{
    // The title and the link are sent only when non-empty; the profile id and the VTT text always
    // are.
    Json body = Json::object();
    body["vtt_text"] = vttText.toStdString();
    body["profile_id"] = profileId;
    if (!title.isEmpty())
        body["video_title"] = title.toStdString();
    if (youtubeUrl && !youtubeUrl->isEmpty())
        body["youtube_url"] = youtubeUrl->toStdString();
    auto posting = api.postJson(kSubmitPath, std::move(body), true);
    const ApiResponse response = co_await std::move(posting);
    // Only 202 counts as a started task; a 200 or any other status goes through fromResponse.
    if (response.statusCode != 202)
        throw VttProcessingException::fromResponse(response);
    const std::optional<Json> answer = parseJsonObject(response.bodyBytes);
    if (!answer)
        throw VttProcessingException(kInvalidResponseCode, QStringLiteral("服务器返回了无效的 自动字幕 任务响应。"));
    // The id may come as a JSON string or an integer, so an integer 42 becomes "42". Any other
    // type, or an empty string, leaves taskId empty, and the id is rejected.
    const Json* id = json::findMember(*answer, "task_id");
    QString taskId;
    if (id && id->is_string())
        taskId = QString::fromStdString(id->get<std::string>());
    else if (id && id->is_number_integer())
        taskId = QString::number(id->get<qint64>());
    if (taskId.isEmpty())
        throw VttProcessingException(kInvalidResponseCode, QStringLiteral("服务器未返回任务 ID。"));
    co_return taskId;
}

QCoro::Task<QString> VttProcessingService::waitForTask(ApiClient& api, QString taskId, VttPollTiming timing,
                                                       std::function<bool()> stopped)
{
    // The id goes into the address as one segment; one that cannot be
    // (a hostile answer such as "../x") is never sent.
    const std::optional<QString> segment = ApiClient::pathSegment(taskId);
    if (!segment)
        throw VttProcessingException(kInvalidResponseCode, QStringLiteral("服务器未返回任务 ID。"));
    // With the id "abc" the address is kTasksPath followed by "abc/".
    const QString path = kTasksPath + *segment + QLatin1Char('/');
    using Steady = std::chrono::steady_clock;
    const Steady::time_point start = Steady::now();
    const Steady::time_point deadline = start + timing.limit;
    // Each round sleeps first and only then asks, so the first request comes one interval after
    // the start. The wait is clipped to the time left: at 119 min 50 s of a 120-minute limit, the
    // 60 s interval becomes 10 s. The max with zero covers a deadline that passed between the loop
    // check and now.
    while (Steady::now() < deadline) {
        const Steady::time_point now = Steady::now();
        const milliseconds elapsed = std::chrono::duration_cast<milliseconds>(now - start);
        const milliseconds left = std::chrono::duration_cast<milliseconds>(deadline - now);
        const milliseconds wait = std::max(milliseconds(0), std::min(timing.intervalAt(elapsed), left));
        auto sleeping = QCoro::sleepFor(wait);
        co_await std::move(sleeping);
        // This is checked after the sleep, so a stop is seen before the next request is sent.
        if (stopped && stopped())
            throw VttProcessingException(kTimeoutCode, QStringLiteral("已停止等待字幕处理。"));
        auto asking = api.getJson(path, true);
        const ApiResponse response = co_await std::move(asking);
        if (response.statusCode != 200)
            throw VttProcessingException::fromResponse(response);
        const std::optional<Json> state = parseJsonObject(response.bodyBytes);
        if (!state)
            throw VttProcessingException(kInvalidResponseCode,
                                         QStringLiteral("服务器返回了无效的 自动字幕 任务状态。"));
        // Any status other than completed or failed, including a missing one, counts as still
        // running and continues the loop.
        const QString status = textMember(*state, "status");
        if (status == QLatin1String("completed")) {
            const QString srt = textMember(*state, "srt_text");
            // A completed task with blank SRT text is treated as an error, not as an empty
            // subtitle.
            if (text::isBlank(srt))
                throw VttProcessingException(kEmptySrtCode, QStringLiteral("服务器返回的 SRT 内容为空。"));
            co_return srt;
        }
        if (status == QLatin1String("failed")) {
            QString code = firstText(*state, {"error_code", "error_type"});
            if (code.isEmpty())
                code = kProcessingFailedCode;
            QString message = firstText(*state, {"detail", "error_message", "message"});
            if (message.isEmpty())
                message = QStringLiteral("处理字幕出错。");
            // Only this path sets clearTask, which tells the caller to drop the task id.
            throw VttProcessingException(code, message, std::nullopt, true);
        }
    }
    // Reached once the deadline has passed after the last poll. The final clipped wait ends at the
    // deadline, and one more poll still happens after it.
    throw VttProcessingException(kTimeoutCode, kTimeoutText);
}

QString VttProcessingService::displayErrorCode(const QString& code)
{
    static const QHash<QString, int> codes{
        {QStringLiteral("VTT_QUOTA_INSUFFICIENT"), 1002},
        {QStringLiteral("VTT_PROCESSING_FAILED"), 2000},
        {QStringLiteral("VTT_CONFIG_UNAVAILABLE"), 2001},
        {QStringLiteral("VTT_PARSE_FAILED"), 2002},
        {QStringLiteral("VTT_LLM_INVALID_JSON"), 2003},
        {QStringLiteral("VTT_UPSTREAM_TIMEOUT"), 2004},
        {QStringLiteral("VTT_UPSTREAM_HTTP_ERROR"), 2005},
        {QStringLiteral("VTT_UPSTREAM_INVALID_JSON"), 2006},
        {QStringLiteral("VTT_UPSTREAM_EMPTY_RESPONSE"), 2007},
        {QStringLiteral("VTT_UPSTREAM_FINISH_REASON"), 2008},
        {QStringLiteral("VTT_EMPTY_ASSISTANT_CONTENT"), 2009},
        {QStringLiteral("VTT_INVALID_RESPONSE"), 2010},
        {QStringLiteral("VTT_EMPTY_SRT"), 2011},
        {QStringLiteral("VTT_TASK_TIMEOUT"), 2012},
        {QStringLiteral("AI_CONFIG_UNAVAILABLE"), 2101},
        {QStringLiteral("AI_INVALID_JSON"), 2102},
        {QStringLiteral("AI_PROFILE_REQUIRED"), 2103},
        {QStringLiteral("AI_INVALID_PROFILE"), 2104},
        {QStringLiteral("AI_QUOTA_DAILY_REACHED"), 2105},
        {QStringLiteral("AI_QUOTA_TOTAL_REACHED"), 2106},
        {QStringLiteral("AI_UPSTREAM_UNREACHABLE"), 2107},
        {QStringLiteral("AI_UPSTREAM_ERROR"), 2108},
        {QStringLiteral("AI_UPSTREAM_INVALID_RESPONSE"), 2109},
        {QStringLiteral("INVALID_INPUT"), 2201},
        {QStringLiteral("INPUT_TOO_LARGE"), 2202},
        {QStringLiteral("NOT_FOUND"), 2203},
    };
    // Blank input shows the number for VTT_PROCESSING_FAILED, 2000.
    const QString trimmed = text::trim(code);
    if (trimmed.isEmpty())
        return QString::number(codes.value(kProcessingFailedCode));
    // A code made only of digits is returned as it is, whatever its length, so "2003" and "42"
    // pass through. This lets an already formatted text be formatted again without change.
    if (std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return trimmed;
    const auto it = codes.constFind(trimmed);
    // Codes are matched exactly after trimming, so a code that differs only in case falls to the
    // hash.
    return QString::number(it != codes.constEnd() ? *it : fallbackDisplayCode(trimmed));
}

QString VttProcessingService::formatErrorMessage(const VttProcessingException& error)
{
    QString code = text::trim(error.code());
    if (code.isEmpty())
        code = kProcessingFailedCode;
    QString message = text::trim(error.message());
    const QString suffix = QStringLiteral(" [") + displayErrorCode(code) + QLatin1Char(']');
    const QString retry = error.quotaRetryText() ? text::trim(*error.quotaRetryText()) : QString();
    // Only a quota refusal with a non-empty retry text gets retry advice. If the message already
    // speaks of retrying, it is kept as it is. Otherwise one trailing period is dropped and the
    // advice is appended: the message "Quota used up." with the retry text "3 hours" gives "Quota
    // used up 请在 3 hours 后重试。 [1002]".
    if (code == kQuotaCode && !retry.isEmpty()) {
        const QString lower = message.toLower();
        if (lower.contains(QStringLiteral("please try again")) || lower.contains(QStringLiteral("retry"))
            || lower.contains(QStringLiteral("请重试")))
            return message + suffix;
        if (message.endsWith(QLatin1Char('.')))
            message.chop(1);
        if (message.isEmpty())
            return QStringLiteral("处理字幕出错，请在 ") + retry + QStringLiteral(" 后重试。") + suffix;
        return message + QStringLiteral(" 请在 ") + retry + QStringLiteral(" 后重试。") + suffix;
    }
    // An empty message falls back to the fixed default text, so the result never shows only the
    // code.
    return (message.isEmpty() ? QStringLiteral("处理字幕出错。") : message) + suffix;
}

std::optional<QString> VttProcessingService::inferErrorCode(const QString& text)
{
    // The text is trimmed and lower-cased, and every phrase is written in lower case, so matching
    // ignores case. toLower leaves the Chinese phrases unchanged.
    const QString lower = text.trimmed().toLower();
    if (lower.isEmpty())
        return std::nullopt;
    static const std::pair<const char*, const char*> phrases[] = {
        {"llm returned invalid json", "VTT_LLM_INVALID_JSON"},
        {"upstream request exceeded", "VTT_UPSTREAM_TIMEOUT"},
        {"upstream returned http", "VTT_UPSTREAM_HTTP_ERROR"},
        {"upstream returned invalid json", "VTT_UPSTREAM_INVALID_JSON"},
        {"upstream returned empty json body", "VTT_UPSTREAM_EMPTY_RESPONSE"},
        {"empty assistant content", "VTT_EMPTY_ASSISTANT_CONTENT"},
        {"ai config not available", "VTT_CONFIG_UNAVAILABLE"},
        {"subtitle processing failed", "VTT_PROCESSING_FAILED"},
        {"字幕处理失败", "VTT_PROCESSING_FAILED"},
        {"处理字幕出错", "VTT_PROCESSING_FAILED"},
    };
    // Phrases are tried in table order, and the first one contained in the text wins.
    for (const auto& [phrase, code] : phrases) {
        if (lower.contains(QString::fromUtf8(phrase)))
            return QString::fromLatin1(code);
    }
    return std::nullopt;
}

QString VttProcessingService::formatStoredImportError(const QString& text)
{
    static const QString prefix = QStringLiteral("处理字幕出错，错误码：");
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("导入失败");
    // A text that already carries the prefix is passed through displayErrorCode again. Digits pass
    // through unchanged, so formatting a stored text twice gives the same result, while a server
    // code after the prefix is turned into its number.
    if (trimmed.startsWith(prefix)) {
        const QString code = trimmed.mid(prefix.size()).trimmed();
        return code.isEmpty() ? QStringLiteral("导入失败") : prefix + displayErrorCode(code);
    }
    // Any other text is mapped only when it contains a known phrase; otherwise it is shown as
    // stored.
    if (const std::optional<QString> code = inferErrorCode(trimmed))
        return prefix + displayErrorCode(*code);
    return trimmed;
}

} // namespace parlowen
