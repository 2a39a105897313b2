// The main of every test program: each test process runs with a home and a prefix of its own,
// whatever HOME the environment gave, and a test that writes into a real home fails.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zanttest/tempdir.h"

namespace {

namespace fs = std::filesystem;

std::string passwordHome() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return {};
    return found->pw_dir;
}

// What the programs and libraries write into a home: files at its top (images, the Tyx files,
// rewritten in place), and anything inside the framework's and the focuser's folders. Other
// hidden entries at the top belong to the user's other tools, which may write at any time.
class HomeSnapshot {
public:
    // `topLevel` off for a folder that everything shares (the temporary folder as HOME): only the
    // folders of our own are watched there.
    HomeSnapshot(std::string home, bool topLevel) : home_(std::move(home)), topLevel_(topLevel) { take(); }

    // The paths that appeared, went away or changed since the snapshot.
    std::vector<std::string> changes() const {
        HomeSnapshot now(home_, topLevel_);
        std::vector<std::string> changed;
        for (const auto& [path, stamp] : now.entries_) {
            auto it = entries_.find(path);
            if (it == entries_.end() || it->second != stamp) changed.push_back(path);
        }
        for (const auto& [path, stamp] : entries_)
            if (now.entries_.count(path) == 0) changed.push_back(path);
        return changed;
    }

private:
    using Stamp = std::pair<long long, long long>;  // modification time (ns), size

    static Stamp stampOf(const struct stat& st) {
        return {static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_size)};
    }

    void take() {
        std::error_code ec;
        for (auto it = fs::directory_iterator(home_, ec); topLevel_ && !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const bool tyx = name.rfind(".TYX", 0) == 0 || name.rfind("TYX", 0) == 0;
            const bool ours = tyx || name == ".zant" || name == ".QIV";
            if (name[0] == '.' && !ours) continue;
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0) continue;
            entries_[home_ + "/" + name] = S_ISREG(st.st_mode) && tyx ? stampOf(st) : Stamp{};
        }
        ec.clear();
        for (const char* folder : {".zant", ".QIV"}) {
            const fs::path top = fs::path(home_) / folder;
            for (auto it = fs::recursive_directory_iterator(top, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                struct stat st {};
                if (::lstat(it->path().c_str(), &st) == 0) entries_[it->path().string()] = stampOf(st);
            }
            ec.clear();
        }
    }

    std::string home_;
    bool topLevel_;
    std::map<std::string, Stamp> entries_;
};

// Fails the program when a test wrote into the home of the user running the tests, or into the
// HOME the environment named (which may be a folder other runs share).
class RealHomeGuard : public ::testing::Environment {
public:
    explicit RealHomeGuard(std::vector<std::string> homes) {
        std::error_code ec;
        const char* tmp = std::getenv("TMPDIR");
        const fs::path shared = fs::weakly_canonical(tmp && *tmp ? tmp : "/tmp", ec);
        for (const std::string& home : homes) {
            if (home.empty()) continue;
            const bool isShared = fs::weakly_canonical(home, ec) == shared;
            snapshots_.push_back(std::make_unique<HomeSnapshot>(home, !isShared));
        }
    }

    void TearDown() override {
        for (const auto& snapshot : snapshots_)
            for (const std::string& path : snapshot->changes())
                ADD_FAILURE() << "a test wrote outside its temporary folders: " << path;
    }

private:
    std::vector<std::unique_ptr<HomeSnapshot>> snapshots_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> realHomes{passwordHome()};
    if (const char* given = std::getenv("HOME"); given && *given && realHomes[0] != given)
        realHomes.emplace_back(given);
    // Children (the driver programs a test starts) inherit these, so they write here too.
    zanttest::ScopedHome home;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new RealHomeGuard(realHomes));
    return RUN_ALL_TESTS();
}
