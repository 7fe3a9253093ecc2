#pragma once
// What the bridge announces after an operation, written as data: each plan
// is the list of its notifications in their specified order, and the bridge
// emits a plan through one function instead of ordering emissions by hand
// in every slot.
#include <array>
#include <cstddef>
#include <span>

namespace kestrune::outcome {

// The bridge's notifications a plan can name.
enum class Signal {
    CurrentFilterChanged,
    SelectedIdChanged,
    FilteredCredentialsChanged,
    CountsChanged,
    FoldersChanged,
    SelectedItemChanged,
    SidebarFoldersChanged,
    FolderTreeChanged,
    IsRegisteredChanged,
    IsLockedChanged,
    UserInfoChanged,
    SettingsChanged,
    LockoutRemainingChanged,
    FailedAttemptsChanged,
};

using Plan = std::span<const Signal>;

// The listing changed (a reload, or one credential's edit shown in place):
// the models, then the selection (the bridge's rule: kept and announced, or
// cleared when the list no longer holds it), then FOLDERS_CHANGED.
inline constexpr std::array MODELS_CHANGED{
    Signal::CountsChanged,
    Signal::FilteredCredentialsChanged,
};

// The folder views alone (after the models were recomputed).
inline constexpr std::array FOLDERS_CHANGED{
    Signal::FoldersChanged,
    Signal::SidebarFoldersChanged,
    Signal::FolderTreeChanged,
};

// Locking: every list emptied, the selection cleared, then the lock.
inline constexpr std::array LOCKED{
    Signal::FilteredCredentialsChanged, Signal::FoldersChanged,    Signal::SidebarFoldersChanged,
    Signal::FolderTreeChanged,          Signal::CountsChanged,     Signal::SelectedIdChanged,
    Signal::SelectedItemChanged,        Signal::IsLockedChanged,
};

// Wiping the account: it is gone, then every list emptied.
inline constexpr std::array WIPED{
    Signal::IsRegisteredChanged,   Signal::IsLockedChanged,        Signal::UserInfoChanged,
    Signal::CountsChanged,         Signal::FoldersChanged,         Signal::SidebarFoldersChanged,
    Signal::FolderTreeChanged,     Signal::FilteredCredentialsChanged, Signal::SelectedIdChanged,
    Signal::SelectedItemChanged,
};

// A PIN set, replaced or removed: one per key it once wrote, then one more.
inline constexpr std::array PIN_CHANGED{
    Signal::SettingsChanged,
    Signal::SettingsChanged,
    Signal::SettingsChanged,
    Signal::SettingsChanged,
};

} // namespace kestrune::outcome
