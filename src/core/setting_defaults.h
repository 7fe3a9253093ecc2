#pragma once
// The per-account settings' defaults, in one place: registration writes the
// first ten rows (in this order), the bridge serves the rest of the table to
// the views, which never restate a default.
#include <array>
#include <string_view>

namespace kestrune {

struct SettingDefault {
    const char *key;
    const char *value;
    bool written_at_registration;
    bool served_to_views;  // false for PIN material, which is no preference
};

inline constexpr std::array<SettingDefault, 14> SETTING_DEFAULTS = {{
    {"auto_lock_timer", "Immediately", true, true},
    {"lock_on_minimize", "1", true, true},
    {"clipboard_clear_time", "30", true, true},
    {"clear_clipboard_on_exit", "1", true, true},
    {"minimize_to_tray", "1", true, true},
    {"close_to_minimize", "1", true, true},
    {"pin_code", "", true, false},
    {"failed_attempts_limit", "5", true, true},
    {"hide_passwords_default", "1", true, true},
    {"disable_screenshots", "0", true, true},
    {"logo_downloads", "1", false, true},
    {"pin_persist", "0", false, true},
    {"breach_list_path", "", false, true},
    {"history_max", "10", false, true},
}};

// The default of key, or "" for a key the table does not hold.
constexpr const char *setting_default(std::string_view key)
{
    for (const SettingDefault &setting : SETTING_DEFAULTS) {
        if (key == setting.key)
            return setting.value;
    }
    return "";
}

} // namespace kestrune
