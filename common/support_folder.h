#pragma once

#include <string>

namespace tavrin {

/// The input method's support folder, "TavrinIME" under the user's data folder:
/// `$XDG_DATA_HOME/TavrinIME`, or `~/.local/share/TavrinIME` when XDG_DATA_HOME is unset, empty
/// or not absolute. The home is `$HOME`, else the password database's entry for the user.
/// Read from the environment at every call; creates nothing. Empty when no home can be found.
std::string supportFolder();

/// The user's configuration folder: `$XDG_CONFIG_HOME` when it is absolute (a relative one is
/// invalid and ignored, as the XDG base directory rules say), else `~/.config`. Read from the
/// environment at every call; creates nothing. Empty when no home can be found.
std::string configFolder();

/// The user's home folder: `$HOME` when it is absolute, else the password database's entry for
/// the user; empty when neither gives an absolute path.
std::string homeFolder();

} // namespace tavrin
