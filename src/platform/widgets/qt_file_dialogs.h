#pragma once

#include "platform/file_dialogs.h"

#include <QPointer>
#include <QWidget>

namespace parlowen {

// QFileDialog, modal over `parent`.
class QtFileDialogs final : public FileDialogs {
public:
    explicit QtFileDialogs(QWidget* parent = nullptr)
        : m_parent(parent)
    {}

    QStringList pickFiles(const FilePickRequest& request) override;
    QString saveFile(const FileSaveRequest& request) override;

private:
    // Where a dialog opens: the folder of the last file chosen in this run
    // (any dialog), else the user's Videos folder, else home; never the
    // process's working folder, which for a desktop launch says nothing.
    static QString startFolder();
    static void remember(const QString& path);

    QPointer<QWidget> m_parent;
};

} // namespace parlowen
