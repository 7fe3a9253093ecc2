/*
 * Gives storage code one shared QString for each map key, so that building a record and reading it
 * back use the same spelling. The K_ constants are keys, while the two TEXT_ constants are texts.
 * Being inline, each is a single object across all source files that include this header.
 * QVariantMap lookups are case-sensitive and a misspelt key just yields an invalid QVariant, so
 * use these names instead of fresh literals.
 */
#pragma once
// Keys of CredentialRecord and FolderRecord maps (the column names, plus the
// derived keys), allocated once for the process and shared by every place
// that builds or reads such a map in storage.
#include "database/db_manager.h"
#include "services/encryption_service.h"

#include <QString>

namespace kestrune::record_keys {

inline const QString K_ID = QStringLiteral("id");
inline const QString K_SERVICE_NAME = QStringLiteral("service_name");
inline const QString K_USERNAME = QStringLiteral("username");
inline const QString K_EMAIL = QStringLiteral("email");
inline const QString K_PASSWORD_BLOB = QStringLiteral("password_blob");
inline const QString K_WEBSITE = QStringLiteral("website");
inline const QString K_NOTES_BLOB = QStringLiteral("notes_blob");
inline const QString K_FOLDER_ID = QStringLiteral("folder_id");
inline const QString K_USER_ID = QStringLiteral("user_id");
inline const QString K_IS_FAVOURITE = QStringLiteral("is_favourite");
inline const QString K_IS_DELETED = QStringLiteral("is_deleted");
inline const QString K_CREATED_AT = QStringLiteral("created_at");
inline const QString K_UPDATED_AT = QStringLiteral("updated_at");
inline const QString K_FOLDER_NAME = QStringLiteral("folder_name");
inline const QString K_FOLDER = QStringLiteral("folder");
inline const QString K_FAVOURITE = QStringLiteral("favourite");
inline const QString K_PASSWORD = QStringLiteral("password");
inline const QString K_NOTES = QStringLiteral("notes");
inline const QString K_NAME = QStringLiteral("name");
inline const QString K_COLOR = QStringLiteral("color");
inline const QString K_PARENT_ID = QStringLiteral("parent_id");
inline const QString K_ICON = QStringLiteral("icon");
inline const QString K_FIELDS = QStringLiteral("fields");
inline const QString K_HIDDEN = QStringLiteral("hidden");
inline const QString K_VALUE = QStringLiteral("value");
inline const QString K_ITEM_COUNT = QStringLiteral("item_count");
// QStringLiteral accepts only a literal, so named constants are converted once at run time
// instead.
inline const QString TEXT_LOCKED = QString::fromLatin1(PLACEHOLDER_LOCKED);
// fromLatin1 turns each byte into one character, which suits plain ASCII such as "No Folder";
// UTF-8 text with accents would come out garbled.
inline const QString TEXT_NO_FOLDER = QString::fromLatin1(NO_FOLDER);

} // namespace kestrune::record_keys
