#pragma once

// The player page's settings sheet and subtitle-track dialog.

#include "domain/video.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h" // compact_alert_dialog.h reads it inline

#include <QAbstractButton>
#include <QIcon>
#include <QList>
#include <QString>

#include <optional>

namespace parlowen {

// The current speed as the settings sheet shows it: the shortest decimal
// form with at least one digit after the point, then "x" (1.0x, 0.75x).
QString formatPlaybackSpeedEntry(double speed);

// One entry of the sheet or the dialog: a leading icon or radio mark, a
// title and a muted second line.
class PlayerChoiceRow : public QAbstractButton {
    Q_OBJECT

public:
    enum class Leading { Speed, Subtitles, Settings, AudioTrack, Radio };

    PlayerChoiceRow(Leading leading, const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    Leading leading() const { return m_leading; }
    QString title() const { return text(); }
    QString subtitle() const { return m_subtitle; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Leading m_leading;
    QString m_subtitle;
    bool m_hovered = false;
};

// A leading icon of the rows as an icon of its own (not for Radio).
QIcon playerChoiceIcon(PlayerChoiceRow::Leading leading, const QColor& color, int size = 24);

// The sheet of the overlay's settings button: speed, subtitle settings, app
// settings and audio diagnosis. Choosing an entry closes the sheet first,
// then reports the entry.
class PlayerSettingsSheet : public BottomSheet {
    Q_OBJECT

public:
    enum class Entry { speed, subtitles, appSettings, audioDiagnosis };
    Q_ENUM(Entry)

    explicit PlayerSettingsSheet(double currentSpeed, QWidget* parent = nullptr);

    const QList<PlayerChoiceRow*>& rows() const { return m_rows; }

Q_SIGNALS:
    void entryChosen(parlowen::PlayerSettingsSheet::Entry entry);

private:
    QList<PlayerChoiceRow*> m_rows;
};

// "选择字幕轨道": one radio entry per subtitle track of the video, in its
// order, and "关闭". Choosing an entry closes the dialog, then reports it.
class SubtitleTrackDialog : public CompactAlertDialog {
    Q_OBJECT

public:
    static constexpr int kMaxListWidth = 420;

    // `maxListHeight`: the list scrolls beyond it (half the window's height).
    SubtitleTrackDialog(const QList<SubtitleTrack>& tracks, const std::optional<QString>& rememberedId,
                        int maxListHeight, QWidget* parent = nullptr);

    const QList<PlayerChoiceRow*>& rows() const { return m_rows; }
    // The remembered track, else the first one; empty without tracks.
    QString selectedId() const { return m_selectedId; }

Q_SIGNALS:
    void trackChosen(const QString& trackId);

private:
    QList<PlayerChoiceRow*> m_rows;
    QString m_selectedId;
};

} // namespace parlowen
