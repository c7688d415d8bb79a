#include "platform/widgets/qt_file_dialogs.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/preferences/preferences_store.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeView>

#include <algorithm>
#include <memory>

namespace parlowen {

namespace {

// The size Qt's own dialog opens at: room for the places beside a file list
// that shows long names with their size, type and date.
constexpr QSize kDialogSize(900, 560);

QString filterFor(const QString& typeName, const QStringList& extensions)
{
    if (extensions.isEmpty())
        return {};
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    const QString name = typeName.isEmpty() ? QtFileDialogs::kDefaultTypeName : typeName;
    return name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
}

// Size, type and date as wide as their titles and their widest cells, the
// name column the rest of the list.
void fitColumns(QTreeView& tree)
{
    QHeaderView* header = tree.header();
    const QAbstractItemModel* model = tree.model();
    if (!model)
        return;
    const QModelIndex root = tree.rootIndex();
    const int rows = model->rowCount(root);
    int others = 0;
    for (int i = 1; i < header->count(); ++i) {
        if (header->isSectionHidden(i))
            continue;
        int needed = header->sectionSizeHint(i);
        for (int row = 0; row < rows; ++row)
            needed = std::max(needed, tree.sizeHintForIndex(model->index(row, i, root)).width());
        header->resizeSection(i, needed);
        others += needed;
    }
    header->resizeSection(0, std::max(tree.viewport()->width() - others, header->sectionSizeHint(0)));
}

// Qt's own dialog (a native one ignores this): the dialog as large as its
// file list needs, within the screen, and its columns fitted to what they
// show. The folder is listed, and sizes and dates filled in, in the
// background, so the fit follows the list until the user sizes a column.
void fitFileList(QFileDialog& dialog, QWidget* parent)
{
    const QScreen* screen = parent ? parent->screen() : dialog.screen();
    const QRect room = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), kDialogSize);
    dialog.resize(std::min(kDialogSize.width(), room.width() * 9 / 10),
                  std::min(kDialogSize.height(), room.height() * 9 / 10));
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!tree || !tree->model())
        return;
    auto fitting = std::make_shared<bool>(false);
    auto userSized = std::make_shared<bool>(false);
    auto scheduled = std::make_shared<bool>(false);
    QPointer<QTreeView> view(tree);
    auto refit = [view, fitting, userSized, scheduled] {
        if (*scheduled || *userSized)
            return;
        *scheduled = true;
        QMetaObject::invokeMethod(
            view,
            [view, fitting, userSized, scheduled] {
                *scheduled = false;
                if (!view || *userSized)
                    return;
                *fitting = true;
                fitColumns(*view);
                *fitting = false;
            },
            Qt::QueuedConnection);
    };
    QObject::connect(tree->header(), &QHeaderView::sectionResized, tree, [fitting, userSized] {
        if (!*fitting)
            *userSized = true;
    });
    const QAbstractItemModel* model = tree->model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, tree, refit);
    QObject::connect(model, &QAbstractItemModel::dataChanged, tree, refit);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, tree, refit);
    QObject::connect(model, &QAbstractItemModel::modelReset, tree, refit);
    refit();
}

// Runs the dialog modally; the chosen paths, empty when cancelled.
QStringList runDialog(QFileDialog& dialog, QWidget* parent)
{
    fitFileList(dialog, parent);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

} // namespace

QString QtFileDialogs::startFolder()
{
    const QString last = PreferencesStore::instance().getString(kLastFolderKey).value_or(QString());
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    for (const auto location : {QStandardPaths::MoviesLocation, QStandardPaths::HomeLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return QDir::homePath();
}

void QtFileDialogs::remember(const QString& path)
{
    if (path.isEmpty())
        return;
    try {
        PreferencesStore::instance().setString(kLastFolderKey, QFileInfo(path).absolutePath());
    } catch (const AppError& error) {
        // The file was chosen all the same; only the next dialog's folder is lost.
        qCWarning(lcPreferences).noquote()
            << QStringLiteral("[QtFileDialogs] Last folder not kept: ") + error.message();
    }
}

QStringList QtFileDialogs::pickFiles(const FilePickRequest& request)
{
    const QString title = request.title.isEmpty() ? kDefaultPickTitle : request.title;
    QFileDialog dialog(m_parent, title, startFolder(), filterFor(request.typeName, request.extensions));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    QStringList paths = runDialog(dialog, m_parent);
    if (!request.multiple && paths.size() > 1)
        paths = {paths.first()};
    if (!paths.isEmpty())
        remember(paths.first());
    return paths;
}

QString QtFileDialogs::saveFile(const FileSaveRequest& request)
{
    // A bare suggested name is proposed in the start folder.
    const QString suggested = request.suggestedName.isEmpty() || QFileInfo(request.suggestedName).isAbsolute()
        ? request.suggestedName
        : QDir(startFolder()).filePath(request.suggestedName);
    const QString title = request.title.isEmpty() ? kDefaultSaveTitle : request.title;
    QFileDialog dialog(m_parent, title, suggested, filterFor(request.typeName, request.extensions));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList chosen = runDialog(dialog, m_parent);
    const QString path = chosen.isEmpty() ? QString() : chosen.first();
    remember(path);
    return path;
}

} // namespace parlowen
