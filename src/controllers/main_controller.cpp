#include "controllers/main_controller.h"

#include <stdexcept>

namespace kestrune {

MainController::MainController(QObject *parent) : QObject(parent) {}
MainController::~MainController() = default;

QVariantList MainController::allUsers() const { return {}; }
QString MainController::userName() const { return {}; }
QString MainController::userEmail() const { return {}; }
bool MainController::hidePasswordsDefault() { return true; }
void MainController::setCurrentFilter(const QString &) {}
void MainController::setSearchQuery(const QString &) {}
void MainController::setSelectedId(const QString &) {}
QVariantMap MainController::selectedItem() const { return {}; }
QVariantList MainController::sidebarFolders() const { return {}; }
QVariantList MainController::folderTree() const { return {}; }
void MainController::setIsAddingCredential(bool) {}
void MainController::setIsEditing(bool) {}
bool MainController::isRegistered() const { return false; }
bool MainController::isPinSet() { return false; }
void MainController::setSortOrder(const QString &) {}
void MainController::setSortCriteria(const QString &) {}

void MainController::enterRegistrationMode() {}
void MainController::selectUser(int) {}
bool MainController::unlockVault(const QString &) { return false; }
bool MainController::registerVault(const QString &, const QString &, const QString &) { return false; }
void MainController::lockVault() {}
void MainController::logout() {}
void MainController::signInBack() {}
void MainController::wipeAllData() {}
void MainController::setFilter(const QString &) {}
void MainController::toggleSort() {}
void MainController::addCredential(const QVariantMap &) {}
void MainController::updateCredential(const QVariantMap &) {}
void MainController::toggleFavourite(const QString &) {}
void MainController::updateCredentialFolder(const QString &, const QString &) {}
void MainController::deleteCredential(const QString &) {}
void MainController::permanentlyDeleteCredential(const QString &) {}
void MainController::restoreCredential(const QString &) {}
void MainController::purgeDeletedItems() {}
void MainController::createNewFolder(const QString &, const QString &, const QVariant &) {}
bool MainController::renameFolder(const QVariant &, const QString &) { return true; }
void MainController::moveFolder(int, int) {}
void MainController::updateFolderColor(int, const QString &) {}
void MainController::updateFolderIcon(int, const QString &) {}
void MainController::deleteFolder(int) {}
QVariantList MainController::getFolderTree() const { return {}; }
QString MainController::getFolderColor(const QString &) const { return QStringLiteral("#4B5563"); }
void MainController::copyToClipboard(const QString &) {}
QString MainController::generateSecurePassword(int, bool, bool, bool) { return {}; }
QString MainController::getSetting(const QString &, const QString &default_value) { return default_value; }
QString MainController::getSetting(const QString &) { return {}; }
void MainController::setSetting(const QString &, const QString &) {}
bool MainController::backupVault() { return false; }
void MainController::setPin(const QString &) {}
bool MainController::verifyPin(const QString &) { return false; }
void MainController::removePin() {}
bool MainController::changeMasterPassword(const QString &, const QString &) { return false; }
QString MainController::resolveLogo(const QString &, const QString &) { return {}; }
void MainController::clearCopiedClipboard() {}

void MainController::load_from_db() {}
void MainController::update_models() {}
void MainController::_start_lockout() {}
void MainController::_update_lockout() {}
void MainController::_clear_clipboard() {}
void MainController::touch() {}

} // namespace kestrune
