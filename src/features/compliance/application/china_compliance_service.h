#pragma once

#include <QCoroTask>
#include <QString>

namespace parlowen {

class PreferencesStore;

// Whether the learner still has to agree to the terms of use and the privacy
// policy: only in builds whose logical flavor is "china", and only until the
// agreement is stored (a factory reset clears it).
class ChinaComplianceService {
public:
    static inline const QString kAcceptedKey = QStringLiteral("com.parlowen.compliance.china.accepted");

    ChinaComplianceService(PreferencesStore& preferences, QString logicalFlavor);

    // The flavor, lower-cased, is "china". Reads no preference.
    bool isChinaFlavor() const;

    // False outside the "china" flavor (without reading the preference);
    // otherwise true unless the agreement is stored.
    QCoro::Task<bool> shouldShowGate();
    // Stores the agreement. Throws AppError when the preferences cannot be
    // written.
    QCoro::Task<void> markAccepted();

private:
    PreferencesStore& m_preferences;
    QString m_flavor;
};

} // namespace parlowen
