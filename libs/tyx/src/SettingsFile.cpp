// Safe reading and atomic replacement of the settings file, in the home or the shared folder.
#include "SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "HomeFolder.h"
#include "TYXConstants.h"

namespace tyx {
namespace {

// RAII for a descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    [[nodiscard]] bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// A file in the shared folder is used only when it is a plain file of ours that nobody else can write.
bool trustedInSharedFolder(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[nodiscard]] bool writeAll(int fd, const std::string& content) {
    const auto& hooks = settingsFileHooks();
    std::size_t done = 0;
    while (done < content.size()) {
        std::size_t chunk = content.size() - done;
        if (chunk > 65536) chunk = 65536;
        if (hooks.failWriteAt && hooks.failWriteAt(done)) {
            errno = EIO;
            return false;
        }
        const ssize_t n = ::write(fd, content.data() + done, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void syncFolder(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
}

}  // namespace

SettingsFileHooks& settingsFileHooks() {
    static SettingsFileHooks hooks;
    return hooks;
}

SettingsFile::SettingsFile() {
    if (auto home = homeFolder()) {
        path_ = *home + "/" + SETTINGS_FILE_NAME;
        return;
    }
    const std::string& folder = settingsFileHooks().sharedFolder;
    path_ = (folder.empty() ? std::string(SHARED_SETTINGS_FOLDER) : folder) + "/" + SETTINGS_FILE_NAME;
    shared_ = true;
}

SettingsFile::ReadResult SettingsFile::read(std::string& content) const {
    // Never block on a FIFO; in the shared folder never follow a link someone planted.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (shared_ ? O_NOFOLLOW : 0);
    Fd fd(::open(path_.c_str(), flags));
    if (fd.get() < 0) return (errno == ENOENT || errno == ENOTDIR) ? ReadResult::Missing : ReadResult::Failed;

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::Failed;
    if (shared_ && !trustedInSharedFolder(st)) return ReadResult::Failed;
    const auto& hooks = settingsFileHooks();
    if (hooks.failRead && hooks.failRead(path_)) return ReadResult::Failed;

    content.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadResult::Failed;
        }
        if (n == 0) break;
        if (content.size() + static_cast<std::size_t>(n) > MAX_SETTINGS_FILE_BYTES) return ReadResult::Failed;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return ReadResult::Read;
}

bool SettingsFile::replace(const std::string& content) const {
    std::string target = path_;
    mode_t mode = S_IRUSR | S_IWUSR;  // a new file is the user's alone

    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        if (shared_) {
            if (!trustedInSharedFolder(st)) return false;
        } else if (S_ISLNK(st.st_mode)) {
            // A link the user made in the home folder: replace what it points to, keep the link.
            // One that someone else planted (HOME may be a shared folder) is never followed.
            if (st.st_uid != ::getuid()) return false;
            char resolved[PATH_MAX];
            if (::realpath(path_.c_str(), resolved) == nullptr) return false;
            target = resolved;
            if (::stat(target.c_str(), &st) != 0) return false;
        }
        if (!S_ISREG(st.st_mode)) return false;
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return false;
    }

    const std::string folder = folderOf(target);
    std::string temp = folder + "/" + nameOf(target) + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) return false;
    temp = name.data();

    const bool written =
        writeAll(fd.get(), content) && ::fsync(fd.get()) == 0 && ::fchmod(fd.get(), mode) == 0;
    if (!fd.close() || !written || ::rename(temp.c_str(), target.c_str()) != 0) {
        (void)::unlink(temp.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

}  // namespace tyx
