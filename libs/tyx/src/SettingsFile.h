// Where the settings file lives and how it is read and replaced: bounded reads, and whole-file
// replacement through a synced temporary file and rename, so a crash never leaves half a file.
// Without a home folder the file sits in a shared folder and is used only when it is ours.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tyx {

class SettingsFile {
public:
    enum class ReadResult { Read, Missing, Failed };

    SettingsFile();  // home folder + "/.TYXConfig", else the shared folder's file

    const std::string& path() const { return path_; }
    bool inSharedFolder() const { return shared_; }

    // Missing: no file there. Failed: something is there but cannot or must not be used.
    [[nodiscard]] ReadResult read(std::string& content) const;
    // Replaces the whole file with `content`; false when it was left as it was.
    [[nodiscard]] bool replace(const std::string& content) const;

private:
    std::string path_;
    bool shared_ = false;
};

// Test seams: a read that fails on an existing file (permission bits cannot do it for root),
// a write that fails part-way, and the folder standing in for the shared one.
struct SettingsFileHooks {
    std::function<bool(const std::string& path)> failRead;
    std::function<bool(std::size_t offset)> failWriteAt;
    std::string sharedFolder;  // empty: the real one
};
SettingsFileHooks& settingsFileHooks();

}  // namespace tyx
