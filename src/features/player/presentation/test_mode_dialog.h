#pragma once

// "测试模式": which sentences a listening-restore session asks, and in
// what order. Choosing a row closes the dialog with that choice.

#include "features/player/domain/listening_restore_session.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h" // compact_alert_dialog.h reads it inline

#include <QCoroTask>
#include <QHash>

#include <functional>

#include <optional>

class QPushButton;

namespace parlowen {

class TestModeDialog : public CompactAlertDialog {
    Q_OBJECT
public:
    TestModeDialog(const QList<TestModeOption>& options, QWidget* parent = nullptr);

    std::optional<TestModeChoice> choice() const { return m_choice; }
    // The row of `choice`, or null when it is not offered.
    QPushButton* optionButton(TestModeChoice choice) const { return m_rows.value(choice); }
    QList<TestModeChoice> offered() const { return m_offered; }

private:
    std::optional<TestModeChoice> m_choice;
    QHash<TestModeChoice, QPushButton*> m_rows;
    QList<TestModeChoice> m_offered;
};

// Shows the dialog over `context`'s window; none when it closes without a choice.
// `opened` (when given) learns the dialog before it is shown.
QCoro::Task<std::optional<TestModeChoice>> showTestModeDialog(QWidget* context, QList<TestModeOption> options,
                                                              std::function<void(TestModeDialog*)> opened = {});

} // namespace parlowen
