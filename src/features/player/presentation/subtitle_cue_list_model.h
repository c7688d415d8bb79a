/*
 * Holds the cues the subtitle list shows and the flags each row is painted with; the delegate
 * keeps no state of its own. setCues replaces every row through a model reset and rebuilds the
 * id-to-row index. setFlags stores the current row, edit mode, selected ids and hidden-text flag,
 * and repaints only when one of them changed. data answers the delegate's roles from this state.
 */
#pragma once

#include "features/player/presentation/subtitle_cue_list_item.h"
#include "domain/subtitle_cue.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

namespace parlowen {

// The rows' data: the effective cues and the flags each row paints with.
class SubtitleCueListModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void setCues(const QList<SubtitleCue>& cues)
    {
        beginResetModel();
        m_cues = cues;
        m_rowOfId.clear();
        // Walks from the last row to the first, so when ids repeat the lowest row is inserted last
        // and kept: ids [a, b, a] give a -> 0.
        for (qsizetype row = cues.size() - 1; row >= 0; --row)
            m_rowOfId.insert(cues[row].id, int(row));
        endResetModel();
    }

    void setFlags(int currentRow, bool editMode, const QStringList& selected, bool hideText)
    {
        // A set makes the comparison ignore order and duplicates, and makes each row's
        // IsSelectedRole lookup a hash lookup.
        QSet<QString> selectedSet(selected.begin(), selected.end());
        // Host settings arrive often; returning here avoids repainting every row when nothing
        // changed.
        if (currentRow == m_currentRow && editMode == m_editMode && selectedSet == m_selected && hideText == m_hideText)
            return;
        m_currentRow = currentRow;
        m_editMode = editMode;
        m_selected = std::move(selectedSet);
        m_hideText = hideText;
        // Edit mode and hidden text touch every row, so the whole range is marked changed; an
        // empty list is skipped because index(0) would be invalid.
        if (!m_cues.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_cues.size()) - 1));
    }

    const QList<SubtitleCue>& cues() const { return m_cues; }
    // The first row with the id, or -1.
    int rowOf(const QString& id) const { return m_rowOfId.value(id, -1); }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_cues.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // A row past the end can only come from a stale index; it gets an empty value.
        if (!index.isValid() || index.row() >= m_cues.size())
            return {};
        const SubtitleCue& cue = m_cues[index.row()];
        switch (role) {
        case Qt::DisplayRole:
            return cue.text;
        case SubtitleCueListItem::CueRole:
            return QVariant::fromValue(cue);
        case SubtitleCueListItem::IsCurrentRole:
            return index.row() == m_currentRow;
        case SubtitleCueListItem::IsEditModeRole:
            return m_editMode;
        case SubtitleCueListItem::IsSelectedRole:
            return m_selected.contains(cue.id);
        case SubtitleCueListItem::HideTextRole:
            return m_hideText;
        default:
            return {};
        }
    }

private:
    QList<SubtitleCue> m_cues;
    QHash<QString, int> m_rowOfId;
    int m_currentRow = -1;
    bool m_editMode = false;
    QSet<QString> m_selected;
    bool m_hideText = false;
};

} // namespace parlowen
