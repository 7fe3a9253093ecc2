// bench_make_vault <out-dir> <n>...: registers one account in the vault that
// KESTRUNE_DB_NAME names (absolute) unless it holds one already, adds its
// folders, and then writes
// <out-dir>/vault-<n>.db for every n: a copy of that account with n
// credentials, added through the storage manager under the current
// encryption service. Prints the account id.
#include "database/db_manager.h"
#include "fixture.h"
#include "services/encryption_service.h"

#include <QCoreApplication>
#include <QVariantList>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

using namespace kestrune;
namespace fs = std::filesystem;

int main(int argc, char **argv)
{
    if (argc < 3 || !std::getenv("KESTRUNE_DB_NAME")) {
        std::fprintf(stderr, "usage: KESTRUNE_DB_NAME=/abs/base.db %s <out-dir> <credentials>...\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    try {
        DatabaseManager &base = get_db_manager();
        const QString password = QString::fromUtf8(bench::kMasterPassword);
        qint64 user = 0;
        const QVariantList users = base.get_all_users();
        if (!users.isEmpty()) {
            // A later vault of the same run: the same account, salt and key.
            user = users.front().toMap().value(QStringLiteral("id")).toLongLong();
        } else {
            user = base.register_vault(QString::fromUtf8(bench::kUserName), QString::fromUtf8(bench::kUserEmail),
                                       password);
            if (user <= 0)
                throw std::runtime_error("registration gave no account");
            for (int k = 0; k < bench::kFolderCount; ++k)
                base.add_folder(bench::folder_name(k), user);
            // Logos come from the built-in images and the cache only: a
            // benchmark starts no downloads, whose threads would share the
            // CPU with it.
            base.set_setting(user, QStringLiteral("logo_downloads"), QStringLiteral("0"));
        }
        // The key is derived once; every credential below is encrypted under it.
        initialize_encryption(password, user);

        for (int a = 2; a < argc; ++a) {
            const int n = std::atoi(argv[a]);
            const std::string path = std::string(argv[1]) + "/vault-" + std::to_string(n) + ".db";
            fs::copy_file(base.db_path().toStdString(), path, fs::copy_options::overwrite_existing);
            DatabaseManager db(QString::fromStdString(path));
            QVariantList recycled;
            for (int i = 0; i < n; ++i) {
                const auto id = db.add_credential(bench::credential_fields(i), user);
                if (!id)
                    throw std::runtime_error("a credential was not stored");
                if (bench::goes_to_recycle_bin(i))
                    recycled.append(*id);
            }
            for (const QVariant &id : recycled)
                db.delete_credential(id);
        }
        clear_encryption();
        std::printf("%lld\n", static_cast<long long>(user));
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_make_vault: %s\n", e.what());
        return 1;
    }
}
