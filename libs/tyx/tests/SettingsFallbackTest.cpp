// Where the settings file goes: HOME, the password database, and the shared-folder fallback
// that uses only a plain file of ours and never follows what others planted there.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "HomeFolder.h"
#include "SettingsRegistry.h"
#include "TyxTestSupport.h"
#include "zanttest/tempdir.h"

namespace {

using tyxtest::readFile;
using tyxtest::writeFile;

// Owner used for files planted as another user; chown to it needs root.
constexpr uid_t kOtherUid = 54321;
constexpr gid_t kOtherGid = 54321;

// Password-database lookup that finds no home, so neither source gives a home folder.
std::optional<std::string> noPasswordHome() {
    return std::nullopt;
}

// A user without HOME and without a password-database home; the shared folder is a sticky,
// world-writable temporary folder standing in for "/tmp".
class SettingsFallbackTest : public ::testing::Test {
protected:
    // HOME is unset, there is no password home, and the temporary folder gets mode 01777 (sticky,
    // writable by all) before being registered as the fallback folder.
    SettingsFallbackTest() : noHome_("HOME", std::nullopt) {
        tyx::setPasswordHomeLookup(noPasswordHome);
        EXPECT_EQ(::chmod(shared_.path().c_str(), 01777), 0);
        tyx::settingsFileHooks().sharedFolder = shared_.path();
    }

    std::string configPath() const { return shared_.path() + "/.TYXConfig"; }
    // Any entry besides the settings file and the victim is something the store left behind, such
    // as a temporary.
    std::vector<std::string> otherEntries() const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(shared_.path().c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != ".." && name != ".TYXConfig" && name != "victim")
                    names.push_back(name);
            }
            ::closedir(d);
        }
        return names;
    }

    zanttest::TempDir shared_;
    zanttest::ScopedEnv noHome_;
    tyxtest::ScopedSeams seams_;
};

TEST_F(SettingsFallbackTest, AbsentFileIsCreatedPrivateThroughTemporaryAndRename) {
    SettingsRegistry store;
    EXPECT_EQ(store.Path(), configPath());
    EXPECT_EQ(store.GetNumber("S", "k", 9), 9);
    store.SetNumber("S", "k", 4);
    struct stat st {};
    ASSERT_EQ(::lstat(configPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The file is created as a regular file of ours with mode 0600, though the folder is writable
    // by everyone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::getuid());
    // Fresh stores read and overwrite the same file in the shared folder.
    EXPECT_EQ(SettingsRegistry().GetNumber("S", "k", 9), 4);
    SettingsRegistry().SetNumber("S", "k", 5);
    EXPECT_EQ(SettingsRegistry().GetNumber("S", "k", 9), 5);
    EXPECT_TRUE(otherEntries().empty());
}

TEST_F(SettingsFallbackTest, PlantedLinkIsNeitherFollowedNorReplaced) {
    const std::string victim = shared_.path() + "/victim";
    writeFile(victim, "[S]\nk=1\n");
    ASSERT_EQ(::symlink(victim.c_str(), configPath().c_str()), 0);
    // Given to another user where we may (root); a link of our own is not followed either.
    const bool planted = ::lchown(configPath().c_str(), kOtherUid, kOtherGid) == 0;
    SCOPED_TRACE(planted ? "link of another user" : "link of our own");

    SettingsRegistry store;
    // Reads give the default and writes are dropped; DeleteSection reports -1, and both the victim
    // and the link stay as they were.
    EXPECT_EQ(store.GetNumber("S", "k", 9), 9);
    store.SetNumber("S", "k", 4);
    EXPECT_EQ(store.DeleteSection("S"), -1);
    EXPECT_EQ(readFile(victim), "[S]\nk=1\n");
    struct stat st {};
    ASSERT_EQ(::lstat(configPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(otherEntries().empty());
}

TEST_F(SettingsFallbackTest, FileOfAnotherUserOrWritableByOthersIsNotUsed) {
    const struct {
        uid_t owner;
        mode_t mode;
    } cases[] = {{::getuid(), 0620}, {::getuid(), 0606}, {kOtherUid, 0600}, {kOtherUid, 0644}};
    // Modes 0620 and 0606 let the group or others write; the other user's files are refused
    // whatever their mode.
    for (const auto& c : cases) {
        writeFile(configPath(), "[S]\nk=1\n");
        if (c.owner != ::getuid() && ::chown(configPath().c_str(), c.owner, kOtherGid) != 0) {
            // GTEST_SKIP ends the test here, after the two cases of our own have run.
            GTEST_SKIP() << "planting for another user needs root";
        }
        ASSERT_EQ(::chmod(configPath().c_str(), c.mode), 0);

        SettingsRegistry store;
        EXPECT_EQ(store.GetNumber("S", "k", 9), 9) << c.owner << " " << std::oct << c.mode;
        store.SetNumber("S", "k", 4);
        // The write leaves the file's bytes and its owner unchanged.
        EXPECT_EQ(readFile(configPath()), "[S]\nk=1\n");
        struct stat st {};
        ASSERT_EQ(::stat(configPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        ASSERT_EQ(::unlink(configPath().c_str()), 0);
    }
    EXPECT_TRUE(otherEntries().empty());
}

TEST_F(SettingsFallbackTest, FifoIsNotOpenedForGoodAndNeverHangs) {
    // A FIFO with no writer blocks an open for reading; the 5 s bound shows the store neither
    // waits on it nor replaces it.
    ASSERT_EQ(::mkfifo(configPath().c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    SettingsRegistry store;
    EXPECT_EQ(store.GetNumber("S", "k", 9), 9);
    store.SetNumber("S", "k", 4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    struct stat st {};
    ASSERT_EQ(::lstat(configPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(HomeFolder, ThePasswordDatabaseServesWhateverHomeSays) {
    tyxtest::ScopedSeams seams;
    tyx::setPasswordHomeLookup(
        []() -> std::optional<std::string> { return std::string("/home/from-passwd"); });
    for (const std::optional<std::string>& home : {std::optional<std::string>("/home/env"),
                                                   std::optional<std::string>("relative/home"),
                                                   std::optional<std::string>(""), std::optional<std::string>()}) {
        zanttest::ScopedEnv env("HOME", home);
        // The password database wins over HOME, whether HOME is absolute, relative, empty or
        // unset.
        EXPECT_EQ(tyx::homeFolder(), std::string("/home/from-passwd")) << home.value_or("(unset)");
    }
    tyx::setPasswordHomeLookup([]() -> std::optional<std::string> { return std::string("not/absolute"); });
    zanttest::ScopedEnv env("HOME", std::nullopt);
    // A relative database home gives no home folder, with HOME unset as well.
    EXPECT_EQ(tyx::homeFolder(), std::nullopt);
}

}  // namespace
