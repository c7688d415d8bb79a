#pragma once

#include <QCoroTask>
#include <QFrame>

#include <functional>

class QPushButton;

namespace parlowen {

// What the storage card starts. A missing callback leaves its button disabled.
struct SettingsStorageCardDependencies {
    // Clears the caches; the number of entries removed.
    std::function<QCoro::Task<int>()> cleanCaches;
    // Clears all local data as far as it can; never fails.
    std::function<QCoro::Task<void>()> factoryReset;
    // Ends the process with the exit code.
    std::function<void(int exitCode)> exitApplication;
    // The settings page: its dialogs and snack bars open over it, and a
    // hidden page cleans nothing.
    QWidget* page = nullptr;
};

// The settings page's storage card ("storageCard"): cleaning the caches,
// and the factory reset (asked first) that ends the application.
class SettingsStorageCard : public QFrame {
    Q_OBJECT
public:
    SettingsStorageCard(SettingsStorageCardDependencies dependencies, QWidget* parent = nullptr);

    // A long task of the page runs (this card's or another's): the buttons wait.
    void setBusy(bool busy);

Q_SIGNALS:
    // This card's task starts (true) or ends (false); the page answers with setBusy.
    void busyRequested(bool busy);

private:
    QCoro::Task<> cleanCaches();
    QCoro::Task<> runFactoryReset();

    SettingsStorageCardDependencies m_dependencies;
    bool m_busy = false;
    QPushButton* m_cleanButton = nullptr;
    QPushButton* m_resetButton = nullptr;
};

} // namespace parlowen
