// The user's home folder, where the settings file, the log and its marker files live.
#pragma once

#include <optional>
#include <string>

namespace tyx {

// The home folder of the real user id's password-database entry (never $HOME); nothing when
// there is no entry or its folder is not an absolute path.
std::optional<std::string> homeFolder();

// Replaces the password-database lookup, so a test can stand for a user without an entry.
using PasswordHomeLookup = std::optional<std::string> (*)();
void setPasswordHomeLookup(PasswordHomeLookup lookup);  // nullptr restores the real one

}  // namespace tyx
