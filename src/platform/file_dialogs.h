#pragma once

// The system's file pickers behind an interface, so screens can be driven
// with fixed answers.

#include <QString>
#include <QStringList>

namespace parlowen {

struct FilePickRequest {
    QString title;
    // Lower-case extensions without the dot; empty: any file.
    QStringList extensions;
    bool multiple = true;
    // What the extensions are, in words ("视频和音频文件"), shown before them
    // in the type filter; empty: a general name.
    QString typeName;
};

struct FileSaveRequest {
    QString title;
    QString suggestedName; // the file name proposed
    // Lower-case extensions without the dot; empty: any file.
    QStringList extensions;
    // What the extensions are, in words; empty: a general name.
    QString typeName;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // The chosen paths; empty when cancelled. Throws AppError when the
    // dialog cannot be shown.
    virtual QStringList pickFiles(const FilePickRequest& request) = 0;
    // The path to write to, as the user gave it; empty when cancelled.
    // Throws AppError when the dialog cannot be shown.
    virtual QString saveFile(const FileSaveRequest& request) = 0;
};

} // namespace parlowen
