// The user's home folder, where the settings file, the log and its marker files live.
#pragma once

#include <optional>
#include <string>

namespace tyx {

// HOME when it is an absolute path (ignored by set-id programs), else the password-database
// entry of the real user id; nothing when neither gives an absolute path.
std::optional<std::string> homeFolder();

// Replaces the password-database lookup, so a test can stand for a user without an entry.
using PasswordHomeLookup = std::optional<std::string> (*)();
void setPasswordHomeLookup(PasswordHomeLookup lookup);  // nullptr restores the real one

}  // namespace tyx
