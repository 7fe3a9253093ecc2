// Folder views and folder editing. Folder ids are honoured only when they
// name a folder of the active account as loaded.
#include "controllers/main_controller_p.h"

#include "controllers/folder_tree.h"
#include "core/folder_depth.h"
#include "core/name_text.h"
#include "database/db_manager.h"

namespace kestrune {
namespace {

// A parent given as a variant: used only when its text form is plain decimal
// digits naming a number above 0.
std::optional<qint64> parent_from_variant(const QVariant &parent_id)
{
    // Without a usable number createNewFolder makes a top-level folder. "7" gives 7; "-1", "1.5"
    // and "0" give nothing.
    if (!parent_id.isValid() || parent_id.isNull())
        return std::nullopt;
    const QString text = parent_id.toString();
    if (text.isEmpty())
        return std::nullopt;
    // Tested digit by digit because toLongLong alone would also take a sign or surrounding spaces,
    // as in "+7" or " 7".
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // A run of digits too long for 64 bits, such as 99999999999999999999, clears ok; "0" and "000"
    // fail the range test.
    if (!ok || value <= 0)
        return std::nullopt;
    return value;
}

} // namespace

bool MainController::_owns_folder(qint64 folder_id) const
{
    for (const QVariant &v : listing_.folders()) {
        const QVariantMap f = v.toMap();
        const QVariant id = f.value(bridge_keys::ID);
        // A missing id would convert to 0 and so match a folder_id of 0, hence the null test
        // first.
        if (!id.isNull() && id.toLongLong() == folder_id)
            return true;
    }
    return false;
}

QVariantList MainController::sidebarFolders() const
{
    return folder_tree::sidebar_folders(listing_.folders());
}

QVariantList MainController::folderTree() const
{
    return getFolderTree();
}

QVariantList MainController::getFolderTree() const
{
    return folder_tree::build_tree(listing_.folders());
}

// Names need not be unique here: the first listed folder with the name decides. Only an unknown
// name gets the default colour.
QString MainController::getFolderColor(const QString &name) const
{
    for (const QVariant &v : listing_.folders()) {
        const QVariantMap f = v.toMap();
        if (f.value(bridge_keys::NAME).toString() == name)
            return f.value(bridge_keys::COLOR).toString();
    }
    return bridge_keys::DEFAULT_COLOR;
}

void MainController::createNewFolder(const QString &name, const QString &color, const QVariant &parent_id)
{
    run_slot([&] {
        touch();
        // Without an active account the folder would belong to nobody.
        if (!active_user_id_)
            return;
        // Stays null for a top-level folder. A parent that is a number but not a listed folder, or
        // lies too deep, stops the creation instead of falling back to the top level.
        QVariant parent;
        if (const auto pid = parent_from_variant(parent_id)) {
            // The 0 says that a new folder brings no levels below it.
            if (!_owns_folder(*pid) || !folder_depth::fits(folder_tree::level_of(listing_.folders(), *pid), 0))
                return;
            parent = *pid;
        }
        db_->add_folder(name_text::without_controls(name), *active_user_id_, color, parent);
        load_from_db();
    });
}

bool MainController::renameFolder(const QVariant &folder_id, const QString &new_name)
{
    return run_slot(true, [&] {
        touch();
        bool ok = false;
        const qint64 id = folder_id.toLongLong(&ok);
        // An id that is not a number or not listed changes nothing, yet the answer is true.
        if (!ok || !_owns_folder(id))
            return true;
        const QString clean_name = name_text::without_controls(new_name);
        db_->update_folder(active_user_id_.value_or(0), id, QVariantMap{{bridge_keys::NAME, clean_name}});
        // The filter of this folder follows it to its new name.
        if (filter_folder_id_ == id && current_filter_ != clean_name) {
            // Set directly, since setCurrentFilter would drop filter_folder_id_ and turn the
            // filter by id into one by name. The reload below recomputes the list.
            current_filter_ = clean_name;
            Q_EMIT currentFilterChanged();
        }
        load_from_db();
        return true;
    });
}

// A new_parent_id of 0 or less moves the folder to the top level. All checks use the loaded
// folders and come before the write, so a refused move leaves storage untouched.
void MainController::moveFolder(int folder_id, int new_parent_id)
{
    run_slot([&] {
        touch();
        if (!_owns_folder(folder_id))
            return;
        QVariant parent;
        if (new_parent_id > 0) {
            if (!_owns_folder(new_parent_id))
                return;
            // Under itself or one of its own descendants would make a cycle.
            if (folder_tree::is_self_or_descendant(listing_.folders(), new_parent_id, folder_id))
                return;
            parent = qint64(new_parent_id);
        }
        const int parent_level = new_parent_id > 0 ? folder_tree::level_of(listing_.folders(), new_parent_id) : 0;
        // The folder moves with everything under it, so both depths count: one with 2 levels below
        // it, put under a parent at level 3, is tested as fits(3, 2). The top level counts as 0.
        if (!folder_depth::fits(parent_level, folder_tree::levels_below(listing_.folders(), folder_id)))
            return;
        db_->update_folder(active_user_id_.value_or(0), folder_id, QVariantMap{{QStringLiteral("parent_id"), parent}});
        load_from_db();
    });
}

void MainController::updateFolderColor(int folder_id, const QString &color)
{
    run_slot([&] {
        touch();
        if (!_owns_folder(folder_id))
            return;
        db_->update_folder(active_user_id_.value_or(0), folder_id, QVariantMap{{bridge_keys::COLOR, color}});
        // Folder edits need the full reload, because the one-row path for credentials keeps the
        // folders already loaded.
        load_from_db();
    });
}

void MainController::updateFolderIcon(int folder_id, const QString &icon)
{
    run_slot([&] {
        touch();
        if (!_owns_folder(folder_id))
            return;
        db_->update_folder(active_user_id_.value_or(0), folder_id, QVariantMap{{QStringLiteral("icon"), icon}});
        load_from_db();
    });
}

void MainController::deleteFolder(int folder_id)
{
    run_slot([&] {
        touch();
        if (!_owns_folder(folder_id))
            return;
        db_->delete_folder(active_user_id_.value_or(0), folder_id);
        // Comes before the reload so that the new list is not computed for a folder that has just
        // gone. It applies whichever folder was being shown.
        setCurrentFilter(QStringLiteral("All"));
        load_from_db();
    });
}

} // namespace kestrune
