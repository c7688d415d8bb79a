#pragma once

#include "domain/anonymous_merge_choice.h"

#include <QCoroTask>

#include <functional>
#include <optional>

class QWidget;

namespace parlowen {

class AnonymousMergeService;
class SessionNotifier;

// What the account page's merge offer works with; not owned, everything
// outlives the page.
struct AnonymousMergePromptDependencies {
    SessionNotifier* session = nullptr;
    AnonymousMergeService* merge = nullptr;
    // The merge dialog over a page: the choice, or nothing for "暂不处理".
    std::function<QCoro::Task<std::optional<AnonymousMergeChoice>>(QWidget* page)> showDialog;
};

// Offers, over `page`, to move the signed-out videos into the account: only
// while the page is shown, signed in, with signed-out videos present and no
// offer of this page running or declined (a guard kept with the page). Then
// merges the choice and tells the outcome: "已上传 n 个视频和 m 条收藏到云端",
// or, staying until dismissed with "重试" (which offers again): when the
// merge failed or moved no video "上传合并失败，已保留本地匿名记录"; when the
// favorites did not all reach the server "已上传 n 个视频到云端（收藏同步失败，
// 已保留本地匿名记录）"; when chosen videos are left "已上传 n 个视频到云端
// （k 个未完成，已保留本地匿名记录）". A later merge's outcome takes away what
// an earlier one still shows. Messages only while the page is shown.
QCoro::Task<void> promptAnonymousMerge(QWidget* page, AnonymousMergePromptDependencies dependencies);

} // namespace parlowen
