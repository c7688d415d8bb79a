#pragma once

#include "domain/video.h"

#include <QCoroTask>

#include <optional>

class QWidget;

namespace parlowen {

class FileDialogs;
class VideoRelink;

// The question before a relink: "原视频文件已被删除或移动。是否为" + the
// quoted title (the file name when there is none) + "重新关联文件？". The
// home screen quotes with '"', the shared dialog with “ and ”.
QString relinkQuestionText(const Video& video, bool chineseQuotes);

// Asks whether to point a video whose file is missing at another file and
// does it: answers the updated video, or nothing after a refusal, a
// cancelled or unsuitable pick, or a failure (each reported by a snack bar
// through `context`, a cancelled pick silently). Without `dialogs` the
// system's file dialog is used. `relink` must outlive the dialog.
QCoro::Task<std::optional<Video>> showRelinkFileDialog(QWidget* context, VideoRelink& relink, Video video,
                                                       FileDialogs* dialogs = nullptr);

} // namespace parlowen
