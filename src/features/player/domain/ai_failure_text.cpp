/*
 * Builds the text an AI view shows for a failed request: the prefix, then a code picked by the
 * failure's dynamic type, inside full-width brackets.
 */
#include "features/player/domain/ai_failure_text.h"

#include "features/study/domain/ai_failures.h"

namespace parlowen {

QString formatAiFailureMessage(const QString& prefix, const std::exception* failure)
{
    QString code;
    if (!failure)
        code = QStringLiteral("AI_UNKNOWN");
    else if (const auto* request = dynamic_cast<const AiRequestFailure*>(failure))
        code = request->displayCode();
    else
        code = AiRequestFailure::kUnknown;
    return prefix + QStringLiteral("（") + code + QStringLiteral("）");
}

} // namespace parlowen
