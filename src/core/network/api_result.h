#pragma once

#include <QString>

#include <optional>

namespace parlowen {

// The outcome of an account action: success, or failure with the text to show
// (which may be missing when the server gave none).
struct ApiResult {
    bool success = false;
    std::optional<QString> message;

    static ApiResult ok() { return ApiResult{true, std::nullopt}; }
    static ApiResult failure(std::optional<QString> message) { return ApiResult{false, std::move(message)}; }

    bool operator==(const ApiResult&) const = default;
};

} // namespace parlowen
