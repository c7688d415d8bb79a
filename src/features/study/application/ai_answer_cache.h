#pragma once

#include <QString>

#include <optional>

namespace parlowen {

class PreferencesStore;

// The AI services' answers in the preferences store, kept without expiry.
// The cache never fails its caller: an entry that cannot be read is a miss
// (the next answer replaces it), and a write that fails is logged and
// dropped, since the learner still has the answer.
class AiAnswerCache {
public:
    explicit AiAnswerCache(PreferencesStore& preferences);

    std::optional<QString> read(const QString& key) const;
    void write(const QString& key, const QString& text);

private:
    PreferencesStore& m_preferences;
};

} // namespace parlowen
