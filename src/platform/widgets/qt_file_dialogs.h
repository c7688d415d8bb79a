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
    QPointer<QWidget> m_parent;
};

} // namespace parlowen
