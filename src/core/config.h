#pragma once
// Where the program finds its resources and its vault, fixed once per run.
//
// Packaged mode: the executable lies in <prefix>/bin and the resources in
// <prefix>/share/kestrune. Development mode: the executable was built inside a
// source tree, whose root holds kestrune/. The mode is decided from what lies
// beside the executable, never from the current directory.
#include <QString>
#include <utility>

namespace kestrune::config {

inline constexpr const char *APP_NAME = "Kestrune";
// From the project() VERSION in CMakeLists.txt, the one place it is set.
inline constexpr const char *VERSION = KESTRUNE_VERSION;
inline constexpr int DEFAULT_LOCKOUT_ATTEMPTS = 5;
inline constexpr int DEFAULT_LOCKOUT_TIME = 30;
inline constexpr int DEFAULT_CLIPBOARD_CLEAR_TIME = 30;
inline constexpr const char *QT_STYLE = "Fusion";
inline constexpr const char *QT_CONTROLS_STYLE = "Basic";

enum class Mode { Packaged, Development };

struct Paths {
    Mode mode = Mode::Development;
    QString resource_base;
    QString writable_base;
    QString KESTRUNE_DIR;
    QString ASSETS_DIR;
    QString UI_DIR;
    QString DB_NAME;
    QString DB_PATH;
    QString WINDOW_ICON;
    QString MAIN_QML;
};

// Absolute path of the running executable (works before any Qt object exists).
QString executable_path();

// Decides the mode from the executable's location and returns its bases.
Mode detect_mode();
std::pair<QString, QString> get_base_paths();

// The per-user data directory, QStandardPaths' AppDataLocation joined with the
// application name ($XDG_DATA_HOME/Kestrune/Kestrune on Linux): the logo cache
// lies in it, and so does the vault of an installation whose bin/ the user
// cannot write. Sets the application name first when none is set yet.
QString per_user_data_dir();
// The logo cache directory inside per_user_data_dir().
QString logo_cache_dir();

// Packaged mode's writable base: the executable's directory when the user can
// write there (never /usr/bin, /usr/local/bin or /bin) or a vault already lies
// there (portable installs and existing vaults), otherwise
// per_user_data_dir(). Only a relative KESTRUNE_DB_NAME (or the default name)
// counts as a vault lying there.
QString packaged_writable_base(const QString &exe_dir);

// Creates the writable base owner-only (0700, each missing parent too) when it
// does not exist yet; an existing directory is left as it is. False, with the
// reason in *error, when it cannot be created.
bool ensure_writable_base(const Paths &paths, QString *error = nullptr);

// Computes every derived path from the bases and the environment. Pure, so
// it can be tested with any bases and any KESTRUNE_DB_NAME value.
Paths compute_paths(Mode mode, const QString &resource_base, const QString &writable_base);

// Fixes the paths for the run (first call wins; later calls return the same).
const Paths &fix_paths();
// The fixed paths; fixes them on first use.
const Paths &paths();

} // namespace kestrune::config
