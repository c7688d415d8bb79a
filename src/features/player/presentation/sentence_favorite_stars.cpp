/*
 * Makes favorite-star buttons for the word lookup popup and for the translation and grammar
 * dialogs, and runs their presses through one shared SentenceFavorites object.
 * SentenceFavoriteStars holds the dependencies and computes the current spot: video, cue start and
 * one-line sentence. Each Star reads that spot, watches the video's favorite keys and shows itself
 * filled or empty. A star refreshes on a key change for its video, on refreshRequested from
 * refresh(), and, for a sentence star, on a new offered translation. A press refreshes first, then
 * starts the favorites call and keeps the star busy until the spawned task ends.
 */
#include "features/player/presentation/sentence_favorite_stars.h"

#include "core/async/task.h"
#include "features/player/domain/sentence_tokens.h"
#include "features/player/presentation/sentence_ai_dialog.h"
#include "features/player/presentation/word_lookup_popup.h"
#include "features/study/application/sentence_favorite_keys.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/scrim.h"

#include <QPointer>
#include <QScopedValueRollback>
#include <QToolButton>

#include <exception>
#include <utility>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("SentenceFavoriteStars");

SentenceFavoritesDependencies logicDependencies(SentenceFavoriteStars* owner,
                                                const SentenceFavoriteStarsDependencies& dependencies)
{
    // Each callback goes through only while the stars' owner lives: a press
    // still running after the page went must not reach it.
    QPointer<SentenceFavoriteStars> self(owner);
    // The copy keeps every other dependency as given; only these three callbacks are wrapped.
    SentenceFavoritesDependencies logic = dependencies;
    // A destroyed owner or a missing callback reads as not logged in, and in the same way the
    // panel reads as not shown.
    logic.ensureLoggedIn = [self, gate = dependencies.ensureLoggedIn] { return self && gate && gate(); };
    logic.showMessage = [self, show = dependencies.showMessage](const QString& message) {
        if (self && show)
            show(message);
    };
    logic.isPanelShown = [self, shown = dependencies.isPanelShown] { return self && shown && shown(); };
    return logic;
}

} // namespace

// One star: a button in a popup or dialog that follows its video's
// favorites and forwards presses. Busy while its own press runs, so a
// double click does not send the same change twice.
class SentenceFavoriteStars::Star : public QToolButton {
public:
    enum class Kind { Word, Grammar, Sentence };

    Star(SentenceFavoriteStars* owner, Kind kind, QPointer<WordLookupPopup> popup, QPointer<SentenceAiDialog> dialog,
         QWidget* parent)
        : QToolButton(parent)
        , m_owner(owner)
        , m_kind(kind)
        , m_popup(std::move(popup))
        , m_dialog(std::move(dialog))
    {
        setObjectName(QStringLiteral("favoriteStar"));
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setIconSize(QSize(kIconSize, kIconSize));
        // Without a keys service the star never hears of changes and shows every key as empty.
        if (SentenceFavoriteKeys* keys = owner->m_dependencies.keys)
            connect(keys, &SentenceFavoriteKeys::changed, this, [this](const QString& videoId) {
                if (videoId == m_watch.videoId())
                    refreshState();
            });
        connect(owner, &SentenceFavoriteStars::refreshRequested, this, [this] { refreshState(); });
        connect(this, &QToolButton::clicked, this, [this] { guarded(kSource, [this] { press(); }); });
        followPalette(this, [this] { applyIcon(); });
        refreshState();
    }

    // Shows the state of the key at the panel's spot now.
    void refreshState()
    {
        // Skipped while an update is already running, and once the owner is gone, since the spot
        // comes from it.
        if (m_updating || !m_owner)
            return;
        // Watching a new video emits a change of its own; it is read below.
        QScopedValueRollback<bool> updating(m_updating, true);
        const FavoriteSpot spot = m_owner->spot();
        SentenceFavoriteKeys* keys = m_owner->m_dependencies.keys;
        // A new watch is taken when the video changed or on the first call; m_watching tells the
        // first call apart from a watch whose video id already matches.
        if (keys && (m_watch.videoId() != spot.videoId || !m_watching)) {
            m_watch = keys->watch(spot.videoId);
            m_watching = true;
        }
        const FavoriteKeyMap map = keys ? keys->value(spot.videoId) : FavoriteKeyMap();
        const QString key = keyAt(spot);
        const bool filled = map.contains(key);
        // Word and grammar stars are always enabled. The sentence star is enabled only when its
        // key is saved or the dialog offers a translation.
        const bool enabled = m_kind != Kind::Sentence || filled || (m_dialog && m_dialog->offeredTranslation());
        // The owner asks on every new set of the panel's inputs.
        if (m_shownKey == key && m_filled == filled && isEnabled() == enabled && !toolTip().isEmpty())
            return;
        m_shownKey = key;
        m_filled = filled;
        // The tooltip, which is also the accessible name, is chosen by kind and by filled state.
        const QString tip = m_kind == Kind::Word ? (m_filled ? kWordFilledTip : kWordEmptyTip)
            : m_kind == Kind::Grammar            ? (m_filled ? kGrammarFilledTip : kGrammarEmptyTip)
                                                 : (m_filled ? kSentenceFilledTip : kSentenceEmptyTip);
        setToolTip(tip);
        setAccessibleName(tip);
        setEnabled(enabled);
        applyIcon();
    }

private:
    QString keyAt(const FavoriteSpot& spot) const
    {
        switch (m_kind) {
        case Kind::Word:
            return m_popup ? SentenceFavorites::wordKey(spot, m_popup->word()) : QString();
        case Kind::Grammar:
            return m_dialog ? SentenceFavorites::grammarKey(spot, m_dialog->sentence()) : QString();
        case Kind::Sentence:
            return m_dialog ? SentenceFavorites::sentenceKey(spot, m_dialog->sentence()) : QString();
        }
        return {};
    }

    void applyIcon()
    {
        // A filled star uses the primary colour; an empty one uses onSurface at 70% alpha.
        const AppColorScheme colors = colorSchemeFor(palette());
        setIcon(appIcon(m_filled ? AppIcon::StarFilled : AppIcon::Star,
                        m_filled ? colors.primary : withAlpha(colors.onSurface, 0.7), kIconSize));
    }

    void press()
    {
        // m_busy turns a second click into a no-op until finishPress clears it.
        if (m_busy || !m_owner)
            return;
        // Refreshed first, so the watch and the shown key match the current spot before the press
        // acts on it.
        refreshState();
        const FavoriteSpot spot = m_owner->spot();
        SentenceFavoriteKeys* keys = m_owner->m_dependencies.keys;
        // The key map is handed over by value, so the favorites call works on this snapshot.
        FavoriteKeyMap watched = keys ? keys->value(spot.videoId) : FavoriteKeyMap();
        const SentenceFavorites& favorites = m_owner->m_favorites;
        m_busy = true;
        // The lambda, called at once, picks one call per kind; Sentence breaks out of the switch
        // to the call after it.
        QCoro::Task<void> task = [&] {
            switch (m_kind) {
            case Kind::Word:
                return favorites.pressWord(spot, m_popup ? m_popup->word() : QString(),
                                           m_popup ? m_popup->result() : std::nullopt, std::move(watched));
            case Kind::Grammar: {
                QPointer<SentenceAiDialog> dialog = m_dialog;
                // Through this copied QPointer the grammar call can later check whether the dialog
                // still exists and is visible.
                std::function<bool()> dialogOpen = [dialog] { return dialog && dialog->isVisible(); };
                return favorites.pressGrammar(spot, dialog ? dialog->sentence() : QString(),
                                              dialog ? dialog->serviceAnswer() : std::nullopt, std::move(watched),
                                              std::move(dialogOpen));
            }
            case Kind::Sentence:
                break;
            }
            return favorites.pressSentence(spot, m_dialog ? m_dialog->sentence() : QString(),
                                           m_dialog ? m_dialog->offeredTranslation() : std::nullopt,
                                           std::move(watched));
        }();
        // finishPress holds the star only through a QPointer, so a star deleted with its popup or
        // dialog is not touched.
        spawn(kSource, finishPress(QPointer<Star>(this), std::move(task)));
    }

    static QCoro::Task<void> finishPress(QPointer<Star> star, QCoro::Task<void> task)
    {
        // A failure is caught only so that m_busy is cleared first; it is then rethrown to the
        // spawned task.
        std::exception_ptr failure;
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (star)
            star->m_busy = false;
        if (failure)
            std::rethrow_exception(failure);
    }

    QPointer<SentenceFavoriteStars> m_owner;
    Kind m_kind;
    QPointer<WordLookupPopup> m_popup;
    QPointer<SentenceAiDialog> m_dialog;
    SentenceFavoriteKeys::Watch m_watch;
    bool m_watching = false;
    bool m_filled = false;
    QString m_shownKey;
    bool m_updating = false;
    bool m_busy = false;
};

// The favorites logic gets the wrapped callbacks from logicDependencies, not the raw ones.
SentenceFavoriteStars::SentenceFavoriteStars(SentenceFavoriteStarsDependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_favorites(logicDependencies(this, m_dependencies))
{}

SentenceFavoriteStars::~SentenceFavoriteStars() = default;

FavoriteSpot SentenceFavoriteStars::spot() const
{
    // Without a cue only the video id is set; the other fields keep FavoriteSpot's defaults.
    FavoriteSpot spot;
    spot.videoId = m_dependencies.videoId ? m_dependencies.videoId() : QString();
    if (const std::optional<SubtitleCue> cue = m_dependencies.currentCue ? m_dependencies.currentCue()
                                                                         : std::optional<SubtitleCue>()) {
        spot.cueStart = cue->startTime;
        spot.sentence = toSingleLine(cue->text);
    }
    return spot;
}

QWidget* SentenceFavoriteStars::wordStar(WordLookupPopup* popup)
{
    if (!popup)
        return nullptr;
    // The popup is both the star's source for the word and result and its Qt parent, so the star
    // is deleted with it.
    return new Star(this, Star::Kind::Word, popup, nullptr, popup);
}

QWidget* SentenceFavoriteStars::sentenceAiStar(SentenceAiDialog* dialog)
{
    if (!dialog)
        return nullptr;
    // A translation dialog gets a Sentence star, and any other dialog a Grammar star.
    const Star::Kind kind = dialog->kind() == SentenceAiKind::Translation ? Star::Kind::Sentence : Star::Kind::Grammar;
    auto* star = new Star(this, kind, nullptr, dialog, dialog);
    // Only the sentence star depends on the offered translation, so only it listens for that
    // change.
    if (kind == Star::Kind::Sentence)
        connect(dialog, &SentenceAiDialog::offeredTranslationChanged, star, [star] { star->refreshState(); });
    return star;
}

void SentenceFavoriteStars::refresh()
{
    // Each star connects to this signal in its constructor and refreshes itself.
    Q_EMIT refreshRequested();
}

} // namespace parlowen
