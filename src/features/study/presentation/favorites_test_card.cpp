/*
 * Builds the favorites test card from top to bottom: a blurred sentence, sound buttons and a jump
 * button, a details area, grade buttons that give way to a next button, and archive and delete
 * actions. The card keeps no test state. showCurrent reads everything from a FavoritesTestSession,
 * and every button only emits a signal for the page to act on. Details are rebuilt only when their
 * key changes, so repeated calls for the same answered favorite leave those widgets as they are.
 */
#include "features/study/presentation/favorites_test_card.h"

#include "features/study/application/favorites_test_session.h"
#include "features/study/domain/favorites_test_details.h"
#include "shared/widgets/blurred_text.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/markdown_document.h"
#include "shared/widgets/selectable_text_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace parlowen {

namespace {

// Strong enough that the sentence cannot be read before it is heard: a
// Gaussian blur of 6, the text at 90 %.
constexpr qreal kCoverBlurSigma = 6;
constexpr qreal kCoverOpacity = 0.9;

// Gives each button an object name, which findChild and style sheets can match.
QPushButton* cardButton(const char* name, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// A small outlined look for the secondary actions under the card.
void makeQuiet(QPushButton* button)
{
    // palette() roles take their colours from the widget's palette, so the look follows the
    // current palette.
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: palette(link);"
                                         " border: 1px solid palette(mid); padding: 6px 16px; }"
                                         "QPushButton:hover { background: palette(midlight); }"));
}

} // namespace

FavoritesTestCard::FavoritesTestCard(QWidget* parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("cardView"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("card"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    m_content = new BlurredText(QString(), card);
    m_content->setObjectName(QStringLiteral("cardContent"));
    // BlurredText converts the sigma into the radius it uses.
    m_content->setBlurRadius(BlurredText::blurRadiusForSigma(kCoverBlurSigma));
    m_content->setBlurOpacity(kCoverOpacity);
    m_content->label()->setAlignment(Qt::AlignCenter);
    QFont font = m_content->label()->font();
    font.setPixelSize(24);
    m_content->label()->setFont(font);
    // A tap only uncovers; the session decides what is shown.
    connect(m_content, &BlurredText::revealedChanged, this, &FavoritesTestCard::revealToggled);
    column->addWidget(m_content);
    // Column order: sentence, sound buttons, details, a stretch, grades and then the archive row.
    // The stretch keeps the last two at the bottom.
    column->addWidget(buildSoundRow(card));

    m_details = new QFrame(card);
    m_details->setObjectName(QStringLiteral("details"));
    m_detailsColumn = new QVBoxLayout(m_details);
    m_detailsColumn->setContentsMargins(0, 0, 0, 0);
    m_detailsColumn->setSpacing(6);
    column->addWidget(m_details);
    column->addStretch(1);
    column->addWidget(buildGradeRow(card));
    column->addWidget(buildRemoveRow(card));
    setWidget(card);
}

QWidget* FavoritesTestCard::buildSoundRow(QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("soundRow"));
    auto* flow = new FlowLayout(row, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    // Each entry pairs a button's object name, label and action, so the loop builds all four
    // buttons the same way.
    struct Sound {
        const char* name;
        QString label;
        std::function<void()> action;
    };
    const Sound sounds[] = {
        {"playOriginalButton", QStringLiteral("原声"),
         [this] { Q_EMIT playRequested(1.0, QStringLiteral("favorites_test_play_original")); }},
        {"playHalfButton", QStringLiteral("原声 0.5x"),
         [this] { Q_EMIT playRequested(0.5, QStringLiteral("favorites_test_play_original_half")); }},
        {"playFastButton", QStringLiteral("快速播放原声"), [this] { Q_EMIT playFastRequested(); }},
        {"speakButton", QStringLiteral("发音 1.0x"), [this] { Q_EMIT speakRequested(); }},
    };
    for (const Sound& sound : sounds) {
        QPushButton* button = cardButton(sound.name, sound.label, row);
        button->setToolTip(sound.label);
        connect(button, &QPushButton::clicked, this, sound.action);
        flow->addWidget(button);
        m_soundButtons.append(button);
    }
    // The jump button is not in m_soundButtons, so it stays enabled when sound is turned off.
    m_jumpButton = cardButton("jumpButton", QStringLiteral("跳转到视频"), row);
    m_jumpButton->setToolTip(m_jumpButton->text());
    connect(m_jumpButton, &QPushButton::clicked, this, &FavoritesTestCard::jumpRequested);
    flow->addWidget(m_jumpButton);
    return row;
}

QWidget* FavoritesTestCard::buildGradeRow(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    m_gradeButtons = new QWidget(holder);
    m_gradeButtons->setObjectName(QStringLiteral("gradeButtons"));
    auto* row = new QHBoxLayout(m_gradeButtons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // The grades and the labels are matched by index; the loop count of 3 must fit both arrays.
    const std::pair<const char*, AnswerGrade> grades[] = {{"confidentButton", AnswerGrade::confident},
                                                          {"hesitantButton", AnswerGrade::hesitant},
                                                          {"incorrectButton", AnswerGrade::incorrect}};
    const QString labels[] = {QStringLiteral("熟悉"), QStringLiteral("生疏"), QStringLiteral("不懂")};
    for (qsizetype i = 0; i < 3; ++i) {
        QPushButton* button = cardButton(grades[i].first, labels[i], m_gradeButtons);
        const AnswerGrade answer = grades[i].second;
        // The grade is captured by value, so each button emits its own grade.
        connect(button, &QPushButton::clicked, this, [this, answer] { Q_EMIT gradeChosen(answer); });
        // Each button has stretch 1, so the three share the width equally.
        row->addWidget(button, 1);
    }
    column->addWidget(m_gradeButtons);
    // The next button shares the holder with the grade buttons; showCurrent shows only one of the
    // two.
    m_nextButton = cardButton("nextButton", QStringLiteral("下一条"), holder);
    connect(m_nextButton, &QPushButton::clicked, this, &FavoritesTestCard::nextRequested);
    column->addWidget(m_nextButton);
    return holder;
}

QWidget* FavoritesTestCard::buildRemoveRow(QWidget* parent)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("removeRow"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QPushButton* archive = cardButton("archiveButton", QStringLiteral("归档"), bar);
    makeQuiet(archive);
    // true asks to archive; the delete button emits false.
    connect(archive, &QPushButton::clicked, this, [this] { Q_EMIT removeRequested(true); });
    row->addWidget(archive);
    auto* note = new QLabel(QStringLiteral("归档后就不会出现"), bar);
    note->setObjectName(QStringLiteral("archiveNote"));
    note->setProperty("textRole", QStringLiteral("secondary"));
    QFont small = note->font();
    small.setPixelSize(12);
    note->setFont(small);
    row->addWidget(note);
    // The stretch pushes the delete button to the right edge.
    row->addStretch(1);
    QPushButton* remove = cardButton("deleteButton", QStringLiteral("删除"), bar);
    makeQuiet(remove);
    connect(remove, &QPushButton::clicked, this, [this] { Q_EMIT removeRequested(false); });
    row->addWidget(remove);
    return bar;
}

void FavoritesTestCard::showCurrent(const FavoritesTestSession& session)
{
    // Requires a current favorite; it is dereferenced without a check.
    const Favorite& favorite = *session.current();
    {
        // Showing the state is not a tap.
        const QSignalBlocker quiet(m_content);
        m_content->setText(favorite.content);
        // A covered sentence is blurred and uncovers on click. An uncovered one is shown plainly,
        // and a click does not cover it again.
        m_content->setRevealed(!session.covered());
        m_content->setRevealOnClick(session.covered());
    }
    // Only the four sound buttons follow the session's sound state.
    for (QPushButton* button : std::as_const(m_soundButtons))
        button->setEnabled(session.soundEnabled());
    m_gradeButtons->setVisible(!session.answered());
    m_nextButton->setVisible(session.answered());
    showDetails(session);
}

void FavoritesTestCard::showDetails(const FavoritesTestSession& session)
{
    const Favorite& favorite = *session.current();
    // Details appear only after an answer. Before that the list is empty and the frame is hidden.
    const QList<FavoritesTestDetailSection> sections = session.answered() ? favoritesTestDetails(favorite)
                                                                          : QList<FavoritesTestDetailSection>{};
    QString key;
    // The key joins id, type and extra with newlines and stays empty without sections. Example: on
    // the first unanswered call the key "" equals the initial m_detailsKey, so nothing is rebuilt.
    // After answering it becomes "id\ntype\nextra" and the details are built.
    if (!sections.isEmpty())
        key = favorite.id + QLatin1Char('\n') + favorite.type + QLatin1Char('\n') + favorite.extra.value_or(QString());
    m_details->setVisible(!sections.isEmpty());
    // The same key keeps the existing widgets, along with any text selected in them.
    if (key == m_detailsKey)
        return;
    m_detailsKey = key;
    // takeAt(0) is repeated until the layout is empty; each widget is deleted, then its layout
    // item.
    while (QLayoutItem* item = m_detailsColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const FavoritesTestDetailSection& section : sections) {
        auto* heading = new QLabel(section.heading, m_details);
        heading->setObjectName(QStringLiteral("detailHeading"));
        QFont bold = heading->font();
        bold.setWeight(QFont::DemiBold);
        heading->setFont(bold);
        m_detailsColumn->addWidget(heading);
        // Markdown sections get a rendered view; the others get a plain label.
        if (section.markdown) {
            // Loads nothing the text points at, and links open nothing.
            auto* view = new SelectableTextView(m_details);
            view->setObjectName(QStringLiteral("detailMarkdown"));
            auto* document = new MarkdownDocument(view);
            // CommonMark: an address in the text stays text, no link is made of it.
            document->setMarkdown(section.text, QTextDocument::MarkdownDialectCommonMark);
            view->setViewDocument(document);
            m_detailsColumn->addWidget(view);
        } else {
            auto* text = new QLabel(section.text, m_details);
            text->setObjectName(QStringLiteral("detailText"));
            // Plain text, so any markup in the text shows as typed.
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_detailsColumn->addWidget(text);
        }
    }
}

} // namespace parlowen
