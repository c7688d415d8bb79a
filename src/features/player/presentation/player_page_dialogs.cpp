/*
 * Draws the choice rows of the player's settings sheet and subtitle-track dialog, and builds both
 * of them. Each row is a button painted by hand: a leading icon or radio mark, then a title over a
 * dimmer second line. The settings sheet makes four rows from a fixed table; the track dialog
 * makes one radio row per track and puts them in a scroll area sized to fit. In both, a click on a
 * row while the sheet or dialog is visible first accepts it, then emits what was chosen.
 */
#include "features/player/presentation/player_page_dialogs.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/app_icons.h"
#include "shared/theme/material_colors.h"

#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace parlowen {

namespace {

// Row geometry in pixels: a row is 64 high, and its text starts after the padding and the leading
// column, at x = 16 + 56 = 72.
constexpr int kRowHeight = 64;
constexpr int kLeadingWidth = 56;
constexpr int kSidePadding = 16;

// The leading icon of a row (a radio button is drawn by the row).
AppIcon leadingIcon(PlayerChoiceRow::Leading leading)
{
    switch (leading) {
    case PlayerChoiceRow::Leading::Speed:
        return AppIcon::Speed;
    case PlayerChoiceRow::Leading::Subtitles:
        return AppIcon::Subtitles;
    case PlayerChoiceRow::Leading::Settings:
        return AppIcon::Settings;
    // AudioTrack, Radio and any unlisted value fall through to the audio-track icon; paintEvent
    // never asks for Radio's icon because it draws a circle instead.
    case PlayerChoiceRow::Leading::AudioTrack:
    case PlayerChoiceRow::Leading::Radio:
        break;
    }
    return AppIcon::AudioTrack;
}

} // namespace

QIcon playerChoiceIcon(PlayerChoiceRow::Leading leading, const QColor& color, int size)
{
    return appIcon(leadingIcon(leading), color, size);
}

QString formatPlaybackSpeedEntry(double speed)
{
    // The shortest digits that keep the value exact, so 1.25 gives "1.25x" and 0.5 gives "0.5x",
    // while 1 becomes "1" and then "1.0x".
    QString text = QString::number(speed, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text + QLatin1Char('x');
}

// ---- PlayerChoiceRow ----------------------------------------------------------------

PlayerChoiceRow::PlayerChoiceRow(Leading leading, const QString& title, const QString& subtitle, QWidget* parent)
    : QAbstractButton(parent)
    , m_leading(leading)
    , m_subtitle(subtitle)
{
    setText(title);
    // Only radio rows toggle a checked state; the other rows only emit clicked.
    setCheckable(leading == Leading::Radio);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize PlayerChoiceRow::sizeHint() const
{
    const QFontMetrics title(AppTheme::textFont(TextRole::BodyLarge));
    const QFontMetrics second(AppTheme::textFont(TextRole::BodyMedium));
    const int textWidth = std::max(title.horizontalAdvance(text()), second.horizontalAdvance(m_subtitle));
    // Both lines are measured and the wider one counts, plus 8 spare pixels: a 100-pixel title
    // gives 16 + 56 + 100 + 16 + 8 = 196 by 64.
    return {kSidePadding + kLeadingWidth + textWidth + kSidePadding + 8, kRowHeight};
}

QSize PlayerChoiceRow::minimumSizeHint() const
{
    // At least 80 pixels are kept for text; below the wider hint, paintEvent elides the text
    // instead of the row growing.
    return {kSidePadding + kLeadingWidth + 80, kRowHeight};
}

void PlayerChoiceRow::enterEvent(QEnterEvent* event)
{
    // The hover flag feeds paintEvent's highlight, so the row repaints on entering and again on
    // leaving.
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PlayerChoiceRow::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PlayerChoiceRow::paintEvent(QPaintEvent*)
{
    const AppColorScheme colors = colorSchemeFor(palette());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The highlight is onSurface at 12 % while pressed and 6 % while only hovered or focused.
    if (m_hovered || isDown() || hasFocus())
        p.fillRect(rect(), withAlpha(colors.onSurface, isDown() ? 0.12 : 0.06));

    // A 24-pixel square centred on the row's height; for a 64-high row its top is at 20.
    const QRectF leadingBox(kSidePadding, (height() - 24) / 2.0, 24, 24);
    if (m_leading == Leading::Radio) {
        // Checked rings use the primary colour and get a filled dot of radius 5 inside the ring of
        // radius 9.
        const QColor mark = isChecked() ? colors.primary : withAlpha(colors.onSurface, 0.6);
        p.setPen(QPen(mark, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(leadingBox.center(), 9, 9);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(mark);
            p.drawEllipse(leadingBox.center(), 5, 5);
        }
    } else {
        paintAppIcon(p, leadingBox, leadingIcon(m_leading), withAlpha(colors.onSurface, 0.72));
    }

    const int textLeft = kSidePadding + kLeadingWidth;
    // Clamped to zero so a row narrower than its padding and leading column gets no negative text
    // width.
    const int textWidth = std::max(0, width() - textLeft - kSidePadding);
    const QFont titleFont = AppTheme::textFont(TextRole::BodyLarge);
    const QFont secondFont = AppTheme::textFont(TextRole::BodyMedium);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics secondMetrics(secondFont);
    // The title, a 2-pixel gap and the second line form one block centred on the row's height.
    const int block = titleMetrics.height() + 2 + secondMetrics.height();
    const int top = (height() - block) / 2;
    p.setFont(titleFont);
    p.setPen(colors.onSurface);
    p.drawText(QRect(textLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(text(), Qt::ElideRight, textWidth));
    p.setFont(secondFont);
    p.setPen(withAlpha(colors.onSurface, 0.6));
    p.drawText(QRect(textLeft, top + titleMetrics.height() + 2, textWidth, secondMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter, secondMetrics.elidedText(m_subtitle, Qt::ElideRight, textWidth));
}

// ---- PlayerSettingsSheet --------------------------------------------------------------

PlayerSettingsSheet::PlayerSettingsSheet(double currentSpeed, QWidget* parent)
    : BottomSheet(parent)
{
    setObjectName(QStringLiteral("playerSettingsSheet"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(0);
    struct EntryLook {
        Entry entry;
        PlayerChoiceRow::Leading leading;
        QString title;
        QString subtitle;
    };
    const QList<EntryLook> looks{
        {Entry::speed, PlayerChoiceRow::Leading::Speed, QStringLiteral("播放速度"),
         formatPlaybackSpeedEntry(currentSpeed)},
        {Entry::subtitles, PlayerChoiceRow::Leading::Subtitles, QStringLiteral("字幕设置"),
         QStringLiteral("选择字幕语言")},
        {Entry::appSettings, PlayerChoiceRow::Leading::Settings, QStringLiteral("应用设置"),
         QStringLiteral("外观、AI配置等")},
        {Entry::audioDiagnosis, PlayerChoiceRow::Leading::AudioTrack, QStringLiteral("音频诊断"),
         QStringLiteral("检查音频状态")},
    };
    for (const EntryLook& look : looks) {
        auto* row = new PlayerChoiceRow(look.leading, look.title, look.subtitle, content);
        row->setObjectName(QStringLiteral("settingsEntry"));
        column->addWidget(row);
        m_rows << row;
        const Entry entry = look.entry;
        connect(row, &QAbstractButton::clicked, this, [this, entry] {
            // Clicks that arrive once the sheet is no longer visible are dropped, so an entry is
            // reported at most once per showing; accept() runs before the signal.
            if (!isVisible())
                return;
            accept();
            Q_EMIT entryChosen(entry);
        });
    }
    setContentWidget(content);
}

// ---- SubtitleTrackDialog ----------------------------------------------------------------

SubtitleTrackDialog::SubtitleTrackDialog(const QList<SubtitleTrack>& tracks, const std::optional<QString>& rememberedId,
                                         int maxListHeight, QWidget* parent)
    : CompactAlertDialog(parent)
{
    setObjectName(QStringLiteral("subtitleTrackDialog"));
    setTitle(QStringLiteral("选择字幕轨道"));
    // A remembered id wins even if no track has it, and then no row starts checked; with no tracks
    // and no remembered id the selection keeps its default.
    if (rememberedId)
        m_selectedId = *rememberedId;
    else if (!tracks.isEmpty())
        m_selectedId = tracks.first().id;

    auto* entries = new QWidget;
    entries->setObjectName(QStringLiteral("subtitleTrackEntries"));
    auto* column = new QVBoxLayout(entries);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const SubtitleTrack& track : tracks) {
        // Tracks without a title are listed under their language.
        const QString title = track.title.isEmpty() ? track.language : track.title;
        auto* row = new PlayerChoiceRow(PlayerChoiceRow::Leading::Radio, title,
                                        QStringLiteral("语言: ") + track.language, entries);
        row->setObjectName(QStringLiteral("subtitleTrackEntry"));
        row->setChecked(track.id == m_selectedId);
        column->addWidget(row);
        m_rows << row;
        const QString id = track.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] {
            if (!isVisible())
                return;
            accept();
            Q_EMIT trackChosen(id);
        });
    }
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("subtitleTrackList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(entries);
    // Measured from the column itself, so the scroll area can be sized to the full list.
    const QSize natural = column->sizeHint();
    // The rows (and the focused row's highlight) span the dialog: the list
    // has no side padding and takes the dialog's whole width.
    scroll->setMinimumWidth(std::clamp(natural.width(), int(minimumDialogWidth), int(kMaxListWidth)));
    scroll->setMaximumWidth(kMaxListWidth);
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The list is as tall as its rows up to maxListHeight, with a negative limit treated as 0:
    // five 64-pixel rows need 320, and a limit of 240 gives 240 with scrolling.
    scroll->setFixedHeight(std::clamp(natural.height(), 0, std::max(0, maxListHeight)));
    setContentPadding(QMargins(0, 4, 0, 4));
    setContent(scroll);
    // The only button rejects the dialog, so it is accepted only through a track row.
    addAction(QStringLiteral("关闭"), QDialog::Rejected);
}

} // namespace parlowen
