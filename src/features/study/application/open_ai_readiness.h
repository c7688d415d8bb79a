#pragma once

namespace parlowen {

class OpenAiConfigService;

// Whether an AI request can be sent as the settings stand: through the
// server's proxy (the default), or straight to an endpoint whose key and
// base address are stored and valid.
bool isOpenAiReady(const OpenAiConfigService& config);

} // namespace parlowen
