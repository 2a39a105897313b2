// Finds the home folder once per use, in the password database: the environment cannot move it.
#include "HomeFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace tyx {
namespace {

// Asks for the real user id's entry with the reentrant call. A size hint of -1, meaning no limit
// is known, falls back to a 4096-byte buffer.
std::optional<std::string> passwordDatabaseHome() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small. The buffer then doubles (4096, 8192, ...) and the
        // call is retried until the size reaches 1 MiB; an ERANGE after that gives nothing.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
        return std::string(found->pw_dir);
    }
}

// Atomic, so a test may swap the lookup while another thread reads the home folder.
std::atomic<PasswordHomeLookup> lookupHook{nullptr};

bool isAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

}  // namespace

std::optional<std::string> homeFolder() {
    PasswordHomeLookup hook = lookupHook.load();
    const std::optional<std::string> home = hook ? hook() : passwordDatabaseHome();
    // A replacement lookup's answer must meet the same absolute-path rule as the database's.
    if (home && isAbsolute(home->c_str())) return home;
    return std::nullopt;
}

void setPasswordHomeLookup(PasswordHomeLookup lookup) {
    lookupHook.store(lookup);
}

}  // namespace tyx
