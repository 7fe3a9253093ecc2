// The list filtered by one folder's id, and folder references by id: folder
// names need not be unique, ids are.
#include "controllers/main_controller_p.h"

#include "controllers/external_opener.h"
#include "controllers/folder_tree.h"
#include "database/db_manager.h"

#include <QDir>

namespace kestrune {

// Gives back the id as a 64-bit number whatever type came in, so the text "12" returns as 12. Text
// that is no number, null, zero, a negative id and an id that _owns_folder() rejects all give the
// same invalid QVariant.
QVariant MainController::_folder_ref_by_id(const QVariant &folder_id) const
{
    bool ok = false;
    const qint64 id = folder_id.toLongLong(&ok);
    if (!ok || folder_id.isNull() || id <= 0 || !_owns_folder(id))
        return QVariant();
    return QVariant(static_cast<qlonglong>(id));
}

void MainController::setFilterFolder(int folderId)
{
    run_slot([&] {
        touch();
        QString name;
        bool found = false;
        for (const QVariant &v : listing_.folders()) {
            const QVariantMap f = v.toMap();
            const QVariant id = f.value(bridge_keys::ID);
            // A null or unset id would convert to 0 and so match folderId 0; it is ruled out
            // before the comparison.
            if (!id.isNull() && id.isValid() && id.toLongLong() == folderId) {
                name = f.value(bridge_keys::NAME).toString();
                found = true;
                break;
            }
        }
        // An unknown id leaves the current filter in place and emits nothing.
        if (!found)
            return;
        // Compared before the assignment below overwrites the old id. Moving between two folders
        // that share a name emits only currentFolderIdChanged, as the name stays equal.
        const bool id_changed = filter_folder_id_ != qint64(folderId);
        filter_folder_id_ = folderId;
        if (current_filter_ != name) {
            current_filter_ = name;
            Q_EMIT currentFilterChanged();
        }
        if (id_changed)
            Q_EMIT currentFolderIdChanged();
        update_models();
    });
}

QVariantList MainController::folderChoices(int excludeSubtreeOf)
{
    return run_slot(QVariantList(), [&] { return folder_tree::choices(listing_.folders(), excludeSubtreeOf); });
}

bool MainController::openExternal(const QString &url)
{
    return run_slot(false, [&] {
        touch();
        // A plain absolute path is a local folder; anything else must be a URL.
        const QUrl target = QDir::isAbsolutePath(url) ? QUrl::fromLocalFile(url) : QUrl(url, QUrl::StrictMode);
        // Made on the first call and parented to this controller, which deletes it; the failed
        // signal is therefore connected only once.
        if (!opener_) {
            opener_ = new ExternalOpener(QStringLiteral("xdg-open"), this);
            connect(opener_, &ExternalOpener::failed, this,
                    [this](const QUrl &, const QString &message) { Q_EMIT externalOpenFailed(message); });
        }
        return opener_->open(target);
    });
}

} // namespace kestrune
