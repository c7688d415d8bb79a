/*
 * Reports ready at once when requests go through the server proxy; otherwise only when the stored
 * key and base address validate.
 */
#include "features/study/application/open_ai_readiness.h"

#include "features/study/data/open_ai_config_service.h"

namespace parlowen {

bool isOpenAiReady(const OpenAiConfigService& config)
{
    if (config.getUseServerProxy())
        return true;
    return OpenAiConfigService::validate(config.getApiKey(), config.getApiBaseUrl());
}

} // namespace parlowen
