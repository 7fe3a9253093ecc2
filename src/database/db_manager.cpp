#include "database/db_manager.h"

namespace kestrune {

DatabaseManager::DatabaseManager(const QString &db_path) : db_path_(db_path) { _init_db(); }

void DatabaseManager::_init_db() {}

QVariantList DatabaseManager::get_all_users() { throw std::runtime_error("not implemented"); }
bool DatabaseManager::is_vault_registered() { throw std::runtime_error("not implemented"); }
qint64 DatabaseManager::register_vault(const QString &, const QString &, const QString &) { throw std::runtime_error("not implemented"); }
bool DatabaseManager::verify_password(qint64, const QString &) { throw std::runtime_error("not implemented"); }
std::optional<QByteArray> DatabaseManager::get_vault_salt(qint64) { throw std::runtime_error("not implemented"); }
std::optional<QVariantMap> DatabaseManager::get_user_info(qint64) { throw std::runtime_error("not implemented"); }
std::optional<QString> DatabaseManager::get_setting(std::optional<qint64>, const QString &, const std::optional<QString> &) { throw std::runtime_error("not implemented"); }
void DatabaseManager::set_setting(std::optional<qint64>, const QString &, const QString &) { throw std::runtime_error("not implemented"); }
void DatabaseManager::wipe_user_data(qint64) { throw std::runtime_error("not implemented"); }
bool DatabaseManager::change_master_password(qint64, const QString &, const QByteArray &, const QList<ReEncryptedCredential> &) { throw std::runtime_error("not implemented"); }
QVariantList DatabaseManager::get_all_credentials(qint64) { throw std::runtime_error("not implemented"); }
QVariantList DatabaseManager::get_all_folders(qint64) { throw std::runtime_error("not implemented"); }
std::optional<qint64> DatabaseManager::add_credential(const QVariantMap &, qint64) { throw std::runtime_error("not implemented"); }
void DatabaseManager::update_credential(const QVariant &, const QVariantMap &) { throw std::runtime_error("not implemented"); }
void DatabaseManager::delete_credential(const QVariant &) { throw std::runtime_error("not implemented"); }
void DatabaseManager::restore_credential(const QVariant &) { throw std::runtime_error("not implemented"); }
void DatabaseManager::permanently_delete_credential(const QVariant &) { throw std::runtime_error("not implemented"); }
void DatabaseManager::purge_deleted_credentials(qint64) { throw std::runtime_error("not implemented"); }
std::optional<qint64> DatabaseManager::add_folder(const QVariant &, const QVariant &, const QString &, const QVariant &, const QString &) { throw std::runtime_error("not implemented"); }
void DatabaseManager::update_folder(qint64, const QVariantMap &) { throw std::runtime_error("not implemented"); }
void DatabaseManager::delete_folder(qint64) { throw std::runtime_error("not implemented"); }
bool DatabaseManager::backup_vault(QString *) { throw std::runtime_error("not implemented"); }

DatabaseManager &get_db_manager()
{
    static DatabaseManager *instance = nullptr;
    if (!instance)
        throw std::runtime_error("not implemented");
    return *instance;
}

} // namespace kestrune
