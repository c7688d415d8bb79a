#pragma once

#include "platform/file_dialogs.h"

#include <QPointer>
#include <QWidget>

namespace parlowen {

// QFileDialog, modal over `parent`. A request without a title gets a
// general Chinese one, so no picker shows Qt's English default; its type
// filter is named ("视频文件 (*.mp4 ...)"). Qt's own dialog opens large
// enough for its file list, whose name column takes the room the other
// columns leave.
class QtFileDialogs final : public FileDialogs {
public:
    static inline const QString kDefaultPickTitle = QStringLiteral("选择文件");
    static inline const QString kDefaultSaveTitle = QStringLiteral("保存文件");
    // The type filter's name when a request gives none.
    static inline const QString kDefaultTypeName = QStringLiteral("支持的文件");
    // Preference (text): the folder of the last file chosen in any dialog,
    // where the next one opens, in this run and the next.
    static inline const QString kLastFolderKey = QStringLiteral("file_dialog_last_folder");

    explicit QtFileDialogs(QWidget* parent = nullptr)
        : m_parent(parent)
    {}

    QStringList pickFiles(const FilePickRequest& request) override;
    QString saveFile(const FileSaveRequest& request) override;

private:
    // Where a dialog opens: the folder of the last file chosen (any dialog,
    // kept in the preferences) while it exists, else the user's Videos
    // folder, else home; never the process's working folder, which for a
    // desktop launch says nothing.
    static QString startFolder();
    static void remember(const QString& path);

    QPointer<QWidget> m_parent;
};

} // namespace parlowen
