#pragma once

// The client of the server's subtitle processing: a WebVTT caption text is
// submitted as a background task, which is polled until the server has
// turned it into SRT subtitles, has failed, or the time limit has passed.
// Failures become short Chinese texts with a four-digit display code.

#include "core/errors/app_error.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace parlowen {

class ApiClient;
struct ApiResponse;

// A refusal or failure of the server's subtitle processing.
class VttProcessingException : public AppError {
public:
    VttProcessingException(QString code, QString message, std::optional<QString> quotaRetryText = std::nullopt,
                           bool clearTask = false)
        : AppError(message)
        , m_code(std::move(code))
        , m_quotaRetryText(std::move(quotaRetryText))
        , m_clearTask(clearTask)
    {}

    // The exception for an answer with an unexpected status: code, message
    // and quota from the body when it is a JSON object.
    static VttProcessingException fromResponse(const ApiResponse& response);

    const QString& code() const { return m_code; }
    // The quota refusal's retry text ("" when the quota named none); none
    // when the refusal carried no quota.
    const std::optional<QString>& quotaRetryText() const { return m_quotaRetryText; }
    // The server reported the task as failed: its id is worth nothing now.
    bool clearTask() const { return m_clearTask; }

private:
    QString m_code;
    std::optional<QString> m_quotaRetryText;
    bool m_clearTask = false;
};

// How a task is polled. The defaults are the server's: every 15 s for the
// first 10 minutes, every 30 s until 30 minutes, then every 60 s, for at
// most two hours. Tests shorten them.
struct VttPollTiming {
    std::chrono::milliseconds firstInterval{std::chrono::seconds(15)};
    std::chrono::milliseconds middleInterval{std::chrono::seconds(30)};
    std::chrono::milliseconds lateInterval{std::chrono::seconds(60)};
    std::chrono::milliseconds firstPhase{std::chrono::minutes(10)};
    std::chrono::milliseconds middlePhase{std::chrono::minutes(30)};
    std::chrono::milliseconds limit{std::chrono::minutes(120)};

    // The wait before the next request, `elapsed` after the start.
    std::chrono::milliseconds intervalAt(std::chrono::milliseconds elapsed) const;
};

class VttProcessingService {
public:
    static inline const QString kSubmitPath = QStringLiteral("/api/ai/youtube-subtitles/process-vtt/");
    static inline const QString kTasksPath = QStringLiteral("/api/ai/youtube-subtitles/tasks/");
    static inline const QString kProcessingFailedCode = QStringLiteral("VTT_PROCESSING_FAILED");
    static inline const QString kInvalidResponseCode = QStringLiteral("VTT_INVALID_RESPONSE");
    static inline const QString kEmptySrtCode = QStringLiteral("VTT_EMPTY_SRT");
    static inline const QString kTimeoutCode = QStringLiteral("VTT_TASK_TIMEOUT");
    static inline const QString kQuotaCode = QStringLiteral("VTT_QUOTA_INSUFFICIENT");
    static inline const QString kTimeoutText = QStringLiteral("字幕处理超时（120 分钟）。");

    // POST of the WebVTT text for the profile; the task id. Throws
    // VttProcessingException for a refusal or an answer without a task id,
    // the client's errors for transport failures.
    static QCoro::Task<QString> submitTask(ApiClient& api, qint64 profileId, QString title, QString vttText,
                                           std::optional<QString> youtubeUrl);
    // Polls the task until it has completed: its SRT text. Throws
    // VttProcessingException for a failed task, an empty result, a refusal
    // or the time limit. `stopped`, when given, is asked before each poll;
    // once it answers true the wait ends with a VttProcessingException.
    static QCoro::Task<QString> waitForTask(ApiClient& api, QString taskId, VttPollTiming timing = {},
                                            std::function<bool()> stopped = {});

    // The text shown for a failure: the message with " [<display code>]".
    static QString formatErrorMessage(const VttProcessingException& error);
    // The text a failed row shows for its stored import error: "导入失败"
    // when there is none, a known failure as "处理字幕出错，错误码：" and its
    // display code, any other text as it is.
    static QString formatStoredImportError(const QString& text);
    // The server code a stored failure text names, or none.
    static std::optional<QString> inferErrorCode(const QString& text);
    // The four-digit code shown for a server code.
    static QString displayErrorCode(const QString& code);
};

} // namespace parlowen
