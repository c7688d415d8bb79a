#pragma once

#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace parlowen {

// The cue edit page's text: one field with its listen and split buttons, or,
// once split, the two parts' fields with a listen button each. It knows
// whether the learner has placed the caret (a split needs one).
class SubtitleEditTextPanel : public QWidget {
    Q_OBJECT
public:
    // `readOnly`: the caret can still be placed for a split; `blurred`:
    // unreadable, without caret or selection.
    SubtitleEditTextPanel(const QString& text, bool readOnly, bool blurred, QWidget* parent);

    QPlainTextEdit* textEdit() const { return m_textEdit; }
    QPlainTextEdit* firstPartEdit() const { return m_partEdits[0]; }
    QPlainTextEdit* secondPartEdit() const { return m_partEdits[1]; }
    QPushButton* previewButton() const { return m_previewButton; }
    QPushButton* partPreviewButton(int part) const { return m_partPreviewButtons[part == 0 ? 0 : 1]; }
    QPushButton* splitButton() const { return m_splitButton; }
    bool isCursorPlaced() const { return m_cursorPlaced; }

    // Adds the two parts' fields with these texts (once).
    void addSplitParts(const QString& first, const QString& second);
    // Shows the parts instead of the single field.
    void setSplitShown(bool shown);

Q_SIGNALS:
    // The learner changed an editable text.
    void textEdited();
    void previewRequested();
    void partPreviewRequested(int part);
    void splitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_readOnly = false;
    bool m_cursorPlaced = false;
    QWidget* m_singleSection = nullptr;
    QWidget* m_splitSection = nullptr;
    QPlainTextEdit* m_textEdit = nullptr;
    QPlainTextEdit* m_partEdits[2] = {nullptr, nullptr};
    QPushButton* m_previewButton = nullptr;
    QPushButton* m_partPreviewButtons[2] = {nullptr, nullptr};
    QPushButton* m_splitButton = nullptr;
};

} // namespace parlowen
