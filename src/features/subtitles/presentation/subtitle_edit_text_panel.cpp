/*
 * Builds the cue edit page's text panel: a single field with its listen and split buttons, and a
 * second section that stays hidden until the split parts are added. The constructor fills the
 * single section and leaves the split section empty. addSplitParts fills the split section once,
 * and setSplitShown swaps which section is visible. Caret placement is tracked from cursor and
 * selection signals and from an event filter on the field and its viewport, so isCursorPlaced
 * turns true on a click or focus even when the caret does not move. Edits and button clicks leave
 * the panel only as signals.
 */
#include "features/subtitles/presentation/subtitle_edit_text_panel.h"

#include "features/subtitles/presentation/subtitle_edit_widgets.h"

#include <QEvent>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace parlowen {

using namespace subtitle_edit_page;

SubtitleEditTextPanel::SubtitleEditTextPanel(const QString& text, bool readOnly, bool blurred, QWidget* parent)
    : QWidget(parent)
    , m_readOnly(readOnly)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_singleSection = new QWidget(this);
    auto* single = new QVBoxLayout(m_singleSection);
    single->setContentsMargins(0, 0, 0, 0);
    single->setSpacing(8);
    single->addWidget(makeCaption(QStringLiteral("句子内容"), m_singleSection));
    m_textEdit = makeTextField(QStringLiteral("textField"), m_singleSection);
    m_textEdit->setPlainText(text);
    fitHeight(m_textEdit, 3);
    // Blurred takes precedence over readOnly: with both set, this branch runs, so no selection or
    // caret is possible and the split button below is disabled.
    if (blurred) {
        // Unreadable, without caret or selection: the learner fixes the
        // timing without seeing the words.
        m_textEdit->setReadOnly(true);
        m_textEdit->setTextInteractionFlags(Qt::NoTextInteraction);
        m_textEdit->setFocusPolicy(Qt::NoFocus);
        m_textEdit->setContextMenuPolicy(Qt::NoContextMenu);
        m_textEdit->viewport()->setCursor(Qt::ArrowCursor);
        // The 140% line height is merged into every block now in the document; the text was set
        // just above, so all of it is covered.
        QTextCursor all(m_textEdit->document());
        all.select(QTextCursor::Document);
        QTextBlockFormat format;
        format.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
        all.mergeBlockFormat(format);
        // The blur goes on the viewport, the child that shows the text, rather than on the whole
        // field.
        auto* blur = new QGraphicsBlurEffect(m_textEdit->viewport());
        blur->setBlurRadius(9);
        blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
        m_textEdit->viewport()->setGraphicsEffect(blur);
    } else if (readOnly) {
        m_textEdit->setReadOnly(true);
        // The caret can still be placed for a split.
        m_textEdit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    // Set after the text: a caret placed by the learner (or by code) counts.
    connect(m_textEdit, &QPlainTextEdit::cursorPositionChanged, this, [this] { m_cursorPlaced = true; });
    connect(m_textEdit, &QPlainTextEdit::selectionChanged, this, [this] { m_cursorPlaced = true; });
    // Both are watched because focus arrives at the field itself while mouse presses arrive at its
    // viewport; see eventFilter.
    m_textEdit->installEventFilter(this);
    m_textEdit->viewport()->installEventFilter(this);
    // Only a field that is neither read-only nor blurred reports textEdited.
    if (!readOnly && !blurred)
        connect(m_textEdit, &QPlainTextEdit::textChanged, this, &SubtitleEditTextPanel::textEdited);
    single->addWidget(m_textEdit);
    auto* singleActions = new QHBoxLayout;
    singleActions->setSpacing(12);
    m_previewButton = makeButton(kPreview, "tonal", m_singleSection);
    m_previewButton->setObjectName(QStringLiteral("previewButton"));
    connect(m_previewButton, &QPushButton::clicked, this, &SubtitleEditTextPanel::previewRequested);
    singleActions->addWidget(m_previewButton);
    m_splitButton = makeButton(QStringLiteral("以光标处进行分句"), "outlined", m_singleSection);
    m_splitButton->setObjectName(QStringLiteral("splitButton"));
    // A split needs a placed caret, which the blurred field cannot take.
    m_splitButton->setEnabled(!blurred);
    connect(m_splitButton, &QPushButton::clicked, this, &SubtitleEditTextPanel::splitRequested);
    singleActions->addWidget(m_splitButton);
    singleActions->addStretch(1);
    single->addLayout(singleActions);
    column->addWidget(m_singleSection);

    m_splitSection = new QWidget(this);
    auto* split = new QVBoxLayout(m_splitSection);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(8);
    // It stays empty until addSplitParts fills it, and hidden until setSplitShown(true).
    m_splitSection->hide();
    column->addWidget(m_splitSection);
}

void SubtitleEditTextPanel::addSplitParts(const QString& first, const QString& second)
{
    // Parts are added only once: a later call changes nothing, even with different texts.
    if (m_partEdits[0])
        return;
    // This is the QVBoxLayout the constructor installed on m_splitSection, so the static cast
    // holds.
    auto* layout = static_cast<QVBoxLayout*>(m_splitSection->layout());
    const auto addPart = [&](int part, const QString& caption, const QString& value) {
        if (part == 1)
            layout->addSpacing(6);
        layout->addWidget(makeCaption(caption, m_splitSection));
        auto* edit = makeTextField(part == 0 ? QStringLiteral("firstPartField") : QStringLiteral("secondPartField"),
                                   m_splitSection);
        edit->setPlainText(value);
        fitHeight(edit, 2);
        // Part fields follow m_readOnly only; the blurred flag is not kept past the constructor.
        if (m_readOnly) {
            edit->setReadOnly(true);
            edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        } else {
            connect(edit, &QPlainTextEdit::textChanged, this, &SubtitleEditTextPanel::textEdited);
        }
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(edit, 1);
        auto* preview = makeButton(kPreview, "tonal", m_splitSection);
        preview->setObjectName(QStringLiteral("partPreviewButton%1").arg(part));
        preview->setMinimumWidth(120);
        // The lambda captures the index, so the first part's button emits 0 and the second emits
        // 1.
        connect(preview, &QPushButton::clicked, this, [this, part] { Q_EMIT partPreviewRequested(part); });
        row->addWidget(preview, 0, Qt::AlignTop);
        layout->addLayout(row);
        // Setting m_partEdits[0] here is what makes the early return at the top of addSplitParts
        // skip later calls.
        m_partEdits[part] = edit;
        m_partPreviewButtons[part] = preview;
    };
    addPart(0, QStringLiteral("第一句"), first);
    addPart(1, QStringLiteral("第二句"), second);
}

void SubtitleEditTextPanel::setSplitShown(bool shown)
{
    // Exactly one section is visible at a time; showing the split before addSplitParts shows an
    // empty section.
    m_singleSection->setVisible(!shown);
    m_splitSection->setVisible(shown);
}

bool SubtitleEditTextPanel::eventFilter(QObject* watched, QEvent* event)
{
    // A click or focus places the caret even where it already was.
    if ((watched == m_textEdit && event->type() == QEvent::FocusIn)
        || (watched == m_textEdit->viewport() && event->type() == QEvent::MouseButtonPress))
        m_cursorPlaced = true;
    // The filter only records the caret and never consumes the event, so the field still handles
    // the click or the focus.
    return QWidget::eventFilter(watched, event);
}

} // namespace parlowen
