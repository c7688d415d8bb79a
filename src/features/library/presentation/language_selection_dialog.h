#pragma once

#include "features/library/domain/language_pair.h"
#include "shared/widgets/compact_alert_dialog.h"

#include <QComboBox>
#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace parlowen {

// A box with rounded corners (radius 8) painted from the palette, so it
// follows theme switches: an outline, a light grey fill or a primary tint.
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    enum class Look { outline, greyFill, primaryTint };
    explicit RoundedBox(Look look, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look m_look;
};

// A drop-down of the ten languages: each entry shows the English name and,
// after a gap, the name in that language in small secondary text; nothing
// is chosen until the learner picks (the hint shows).
class LanguageComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit LanguageComboBox(const QString& hint, QWidget* parent = nullptr);

    std::optional<SupportedLanguage> language() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// "选择学习语言": the learner's own language and the one to learn, each
// from the ten languages. A window with the window manager's frame and its
// own title, modal to and centred over the window it opens from. It always opens with nothing chosen. "确认" is
// offered once both are chosen and differ; it hands the pair to
// `onConfirm` and closes.
class LanguageSelectionDialog : public CompactAlertDialog {
    Q_OBJECT
public:
    static constexpr int kMaximumContentWidth = 520;
    static constexpr int kPreferredContentWidth = 400;

    explicit LanguageSelectionDialog(std::function<void(const LanguagePair&)> onConfirm, QWidget* parent = nullptr);

    std::optional<SupportedLanguage> nativeLanguage() const { return m_native; }
    std::optional<SupportedLanguage> targetLanguage() const { return m_target; }
    // Both languages chosen and different.
    bool canProceed() const;

private:
    void choose(bool native, int index);
    void confirm();
    void refresh();

    std::function<void(const LanguagePair&)> m_onConfirm;
    std::optional<SupportedLanguage> m_native;
    std::optional<SupportedLanguage> m_target;
    LanguageComboBox* m_nativeBox = nullptr;
    LanguageComboBox* m_targetBox = nullptr;
    QWidget* m_summary = nullptr;
    QLabel* m_summaryText = nullptr;
    QPushButton* m_confirm = nullptr;
    bool m_fitted = false;
};

// Shows the language dialog over `context` without a route name and
// completes when it has closed.
QCoro::Task<void> showLanguageSelectionDialog(QWidget* context, std::function<void(const LanguagePair&)> onConfirm);

} // namespace parlowen
