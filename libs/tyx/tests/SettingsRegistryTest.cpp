// Settings store in the home folder: defaults, number parsing, exact section names, key
// lists, refusals, failed loads, interrupted saves, links, modes and batches.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "SettingsRegistry.h"
#include "TyxTestSupport.h"
#include "zanttest/tempdir.h"

namespace {

using tyxtest::countFileAccess;
using tyxtest::IniContent;
using tyxtest::parseIni;
using tyxtest::readFile;
using tyxtest::writeFile;

class SettingsRegistryTest : public ::testing::Test {
protected:
    std::string configPath() const { return home.home() + "/.TYXConfig"; }
    // Entry names are sorted, so a leftover temporary shows up as an extra name.
    std::vector<std::string> folderEntries(const std::string& folder) const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    zanttest::ScopedHome home;
    tyxtest::ScopedSeams seams;
};

TEST_F(SettingsRegistryTest, MissingFileReadsDefaultsAndFirstWriteCreatesIt) {
    SettingsRegistry store;
    EXPECT_EQ(store.Path(), configPath());
    EXPECT_EQ(store.GetNumber("SOFTWARE/TYX/API/", "USBReadTimeout", 15000), 15000);
    EXPECT_EQ(store.GetString("SOFTWARE/TYX/API/", "SelectedMainCamera", "none"), "none");
    // Reads alone never create the file.
    EXPECT_FALSE(tyxtest::exists(configPath()));

    // A fresh store writes key=value lines, and the new file gets mode 0600.
    SettingsRegistry().SetString("SOFTWARE/TYX/API/", "SelectedMainCamera", "TX123456");
    EXPECT_EQ(parseIni(configPath()),
              (IniContent{{"SOFTWARE/TYX/API/", {{"SelectedMainCamera", "TX123456"}}}}));
    EXPECT_NE(readFile(configPath()).find("SelectedMainCamera=TX123456\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(configPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(SettingsRegistry().GetString("SOFTWARE/TYX/API/", "SelectedMainCamera", ""), "TX123456");
}

TEST_F(SettingsRegistryTest, NumbersParseLikeLeadingDecimalWithRangeCheck) {
    writeFile(configPath(),
              "[S]\n"
              "a=42abc\nb=0x10\nc=abc\nd=99999999999\ne=-2147483648\nf=2147483648\ng= +7\nh=\nflag=5\n");
    // Decimal digits are read up to the first other character, after leading blanks and a sign:
    // 42abc is 42, 0x10 is 0 and " +7" is 7. No digits, or a value outside int such as 2147483648
    // or 99999999999, gives the default; -2147483648 is kept.
    const struct {
        const char* key;
        int expected;
    } cases[] = {{"a", 42}, {"b", 0}, {"c", -9}, {"d", -9}, {"e", -2147483647 - 1},
                 {"f", -9}, {"g", 7}, {"h", -9}};
    SettingsRegistry store;
    for (const auto& c : cases) {
        EXPECT_EQ(store.GetNumber("S", c.key, -9), c.expected) << c.key;
        int value = 0;
        // The four-argument form returns true whenever the key exists, even when the value falls
        // back to the default.
        EXPECT_TRUE(store.GetNumber("S", c.key, -9, value)) << c.key;
        EXPECT_EQ(value, c.expected) << c.key;
    }
    int value = 0;
    // A missing key returns false and still stores the default in value.
    EXPECT_FALSE(store.GetNumber("S", "missing", -9, value));
    EXPECT_EQ(value, -9);
    // flag=5 reads as true; a missing key gives the boolean default.
    EXPECT_TRUE(store.GetBoolean("S", "flag", false));
    EXPECT_FALSE(store.GetBoolean("S", "c", false));
    EXPECT_TRUE(store.GetBoolean("S", "missing", true));
}

// A trailing slash, a change of case and backslashes each make a different section, so the five
// names give five sections.
TEST_F(SettingsRegistryTest, SectionNamesAreExactAndCaseSensitive) {
    const std::string names[] = {"SOFTWARE/TYX/API", "SOFTWARE/TYX/API/", "software/tyx/api/",
                                 "Software\\TYX\\SN1", "SOFTWARE/TYX/SN1"};
    {
        SettingsRegistry store;
        for (std::size_t i = 0; i < std::size(names); ++i) store.SetNumber(names[i], "HIGHGAIN", int(i) + 1);
    }
    SettingsRegistry store;
    for (std::size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(store.GetNumber(names[i], "HIGHGAIN", 0), int(i) + 1);
    EXPECT_EQ(parseIni(configPath()).size(), std::size(names));
}

TEST_F(SettingsRegistryTest, KeysAndDeletions) {
    SettingsRegistry store;
    std::vector<std::string> keys{"left alone"};
    // Without a file the key list is left untouched and each call reports -1.
    EXPECT_EQ(store.GetKeys("S", keys), -1);  // no file yet
    EXPECT_EQ(keys, std::vector<std::string>{"left alone"});
    EXPECT_EQ(store.DeleteKey("S", "b"), -1);
    EXPECT_EQ(store.DeleteSection("S"), -1);
    // Failed deletes do not create the file.
    EXPECT_FALSE(tyxtest::exists(configPath()));

    {
        SettingsRegistry writer;
        // The batch's changes are on disk once the block ends, as the reads below show.
        SettingsRegistry::Batch batch(writer);
        // Each value is the key's byte length: 1 for the single letters, 2 for the two-byte key.
        for (const char* key : {"b", "A", "a", "\xC3\xA9"})
            writer.SetString("S", key, std::to_string(std::strlen(key)));
        writer.SetNumber("T", "x", 1);
    }
    EXPECT_EQ(store.GetKeys("S", keys), 0);
    // Keys come back sorted by byte value: A (0x41) before a, before b, before the key starting
    // with 0xC3.
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "a", "b", "\xC3\xA9"}));
    // A missing section is not an error: the call returns 0 with an emptied list.
    EXPECT_EQ(store.GetKeys("Missing", keys), 0);
    EXPECT_TRUE(keys.empty());

    const std::string before = readFile(configPath());
    // Deleting a missing section returns 0 without rewriting the file.
    EXPECT_EQ(SettingsRegistry().DeleteSection("Missing"), 0);
    EXPECT_EQ(readFile(configPath()), before);

    EXPECT_EQ(SettingsRegistry().DeleteKey("S", "A"), 0);
    EXPECT_EQ(SettingsRegistry().DeleteKey("S", "nope"), 0);
    EXPECT_EQ(SettingsRegistry().DeleteSection("T"), 0);
    // The file keeps the keys in the order they were written.
    EXPECT_EQ(parseIni(configPath()), (IniContent{{"S", {{"b", "1"}, {"a", "1"}, {"\xC3\xA9", "2"}}}}));

    EXPECT_EQ(SettingsRegistry().DeleteKey("S", "b"), 0);
    EXPECT_EQ(SettingsRegistry().DeleteKey("S", "a"), 0);
    EXPECT_EQ(SettingsRegistry().DeleteKey("S", "\xC3\xA9"), 0);
    EXPECT_EQ(SettingsRegistry().GetKeys("S", keys), 0);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(parseIni(configPath()).count("S"), 1u);  // the emptied section stays

    // Names the file cannot hold fail and leave the file as it is.
    const std::string kept = readFile(configPath());
    // An '=' in the key, an empty key, a line break or ']' in the section, and an embedded NUL are
    // each refused with -1.
    EXPECT_EQ(SettingsRegistry().DeleteKey("S", "a=b"), -1);
    EXPECT_EQ(SettingsRegistry().DeleteKey("S", ""), -1);
    EXPECT_EQ(SettingsRegistry().DeleteKey("S]\n[T", "a"), -1);
    EXPECT_EQ(SettingsRegistry().DeleteSection("S]"), -1);
    EXPECT_EQ(SettingsRegistry().DeleteSection(std::string("S\0", 2)), -1);
    EXPECT_EQ(readFile(configPath()), kept);
}

TEST_F(SettingsRegistryTest, FailedLoadOfExistingFileNeverRewritesIt) {
    writeFile(configPath(), "[S]\nkeep=1\nother=2\n");
    const std::string before = readFile(configPath());
    // The hook fails every read of the existing file, so the store cannot load it.
    tyx::settingsFileHooks().failRead = [](const std::string&) { return true; };

    SettingsRegistry store;
    EXPECT_EQ(store.GetNumber("S", "keep", 7), 7);
    store.SetNumber("S", "new", 3);
    store.SetString("S", "keep", "changed");
    std::vector<std::string> keys;
    EXPECT_EQ(store.GetKeys("S", keys), -1);
    EXPECT_EQ(store.DeleteKey("S", "keep"), -1);
    EXPECT_EQ(store.DeleteSection("S"), -1);
    // Each call either gives the default or -1, and none rewrites the file it could not read.
    EXPECT_EQ(readFile(configPath()), before);

    tyx::settingsFileHooks().failRead = nullptr;
    // Once reads work again, the untouched value 1 is there.
    EXPECT_EQ(SettingsRegistry().GetNumber("S", "keep", 7), 1);
}

TEST_F(SettingsRegistryTest, OversizedFileIsNeitherParsedNorRewritten) {
    std::string big = "[S]\nkeep=1\n";
    big += "[Filler]\n";
    while (big.size() <= 16u * 1024u * 1024u) big += "k" + std::to_string(big.size()) + "=0123456789abcdef\n";
    writeFile(configPath(), big);
    SettingsRegistry store;
    EXPECT_EQ(store.GetNumber("S", "keep", 7), 7);
    store.SetNumber("S", "keep", 2);
    // The oversized file reads as absent for values and is left at its size.
    EXPECT_EQ(readFile(configPath()).size(), big.size());
}

TEST_F(SettingsRegistryTest, InterruptedSaveLeavesOldFileAndNoTemporary) {
    writeFile(configPath(), "[S]\nkeep=1\n");
    const std::string before = readFile(configPath());
    // Fail once the first block of a large rewrite is out: the crash happens mid-file.
    tyx::settingsFileHooks().failWriteAt = [](std::size_t offset) { return offset > 0; };
    {
        SettingsRegistry store;
        SettingsRegistry::Batch batch(store);
        // The batch turns the 8000 sets into one rewrite when it ends, and that rewrite fails
        // after its first block.
        for (int i = 0; i < 8000; ++i) store.SetNumber("S", "Key" + std::to_string(i), i);
    }
    EXPECT_EQ(readFile(configPath()), before);
    // No temporary is left beside the settings file.
    EXPECT_EQ(folderEntries(home.home()), std::vector<std::string>{".TYXConfig"});
}

TEST_F(SettingsRegistryTest, RefusesWhatTheFileCannotHoldAsWritten) {
    const struct {
        std::string section, key;
    } names[] = {
        {"S\n[Evil]", "k"}, {"S\r", "k"}, {"S", "k\nEvil=1"}, {"S", "a=b"}, {"S", ";k"},
        {"S", "#k"},        {"S", "[k"},  {"S]x", "k"},       {"S", ""},    {"S", std::string("k\0x", 3)},
    };
    // Each name has a line break, a carriage return, an '=' or a leading ';', '#' or '[' in the
    // key, a ']' in the section, an empty key or a NUL. All three setters write nothing, and the
    // getters give defaults.
    for (const auto& c : names) {
        SettingsRegistry store;
        store.SetString(c.section, c.key, "v");
        store.SetNumber(c.section, c.key, 5);
        store.SetBoolean(c.section, c.key, true);
        EXPECT_FALSE(tyxtest::exists(configPath())) << c.section << "|" << c.key;
        EXPECT_EQ(store.GetString(c.section, c.key, "default"), "default");
        EXPECT_EQ(store.GetNumber(c.section, c.key, -1), -1);
    }
    // Values with a line break, a carriage return or a NUL are refused in the same way.
    for (const std::string& value :
         {std::string("v\n[Evil]\nx=1"), std::string("v\rx"), std::string("v\0x", 3)}) {
        SettingsRegistry store;
        store.SetString("S", "k", value);
        EXPECT_FALSE(tyxtest::exists(configPath()));
        EXPECT_EQ(store.GetString("S", "k", "default"), "default");
    }
    // Ordinary punctuation is fine where it cannot be misread.
    SettingsRegistry().SetString("SOFTWARE/TYX/Sn [1/FilterWheels/a=b;c", "Key]x", "v = ;#[x]");
    EXPECT_EQ(SettingsRegistry().GetString("SOFTWARE/TYX/Sn [1/FilterWheels/a=b;c", "Key]x", ""),
              "v = ;#[x]");
}

TEST_F(SettingsRegistryTest, LinkInHomeIsKeptAndItsTargetReplaced) {
    ASSERT_EQ(::mkdir((home.home() + "/dotfiles").c_str(), 0700), 0);
    const std::string target = home.home() + "/dotfiles/tyx.ini";
    writeFile(target, "[S]\nkeep=1\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // The relative link target resolves against the home folder, where the link sits.
    ASSERT_EQ(::symlink("dotfiles/tyx.ini", configPath().c_str()), 0);

    SettingsRegistry().SetNumber("S", "added", 2);
    struct stat st {};
    ASSERT_EQ(::lstat(configPath().c_str(), &st), 0);
    // The link is still a link after the write.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(parseIni(target), (IniContent{{"S", {{"keep", "1"}, {"added", "2"}}}}));
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The target keeps its 0640 mode, and its folder gets no leftover temporary.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(folderEntries(home.home() + "/dotfiles"), std::vector<std::string>{"tyx.ini"});
}

TEST_F(SettingsRegistryTest, LinkOfAnotherUserInHomeIsNotFollowedByWrites) {
    // HOME may be a shared folder (HOME=/tmp); a link someone else put there is not the user's.
    const std::string victim = home.home() + "/victim";
    writeFile(victim, "# not a settings file\n");
    ASSERT_EQ(::symlink(victim.c_str(), configPath().c_str()), 0);
    // Giving the link to another user needs root; without it the test is skipped.
    if (::lchown(configPath().c_str(), 54321, 54321) != 0) GTEST_SKIP() << "planting for another user needs root";

    SettingsRegistry().SetNumber("S", "k", 4);
    // The write neither changes the victim nor replaces the link, and adds no file to the folder.
    EXPECT_EQ(readFile(victim), "# not a settings file\n");
    struct stat st {};
    ASSERT_EQ(::lstat(configPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(folderEntries(home.home()), (std::vector<std::string>{".TYXConfig", "victim"}));
}

TEST_F(SettingsRegistryTest, BatchLeavesTheSameFileAsOneByOne) {
    // n is written and then deleted, and B is written and then dropped. x = the flag read as a
    // number (1) + 41 = 42, and A/ keeps only flag, so keys is "1".
    auto operations = [](SettingsRegistry& store) {
        store.SetNumber("A/", "n", 1);
        store.SetString("B", "s", "text");
        (void)store.DeleteKey("A/", "n");
        store.SetBoolean("A/", "flag", true);
        (void)store.DeleteSection("B");
        store.SetNumber("C", "x", store.GetNumber("A/", "flag", 0) + 41);
        std::vector<std::string> keys;
        (void)store.GetKeys("A/", keys);
        store.SetString("C", "keys", std::to_string(keys.size()));
    };
    {
        SettingsRegistry store;
        operations(store);
    }
    const std::string oneByOne = readFile(configPath());
    ASSERT_EQ(::unlink(configPath().c_str()), 0);

    int reads = 0;
    int writes = 0;
    countFileAccess(reads, writes);
    {
        SettingsRegistry store;
        SettingsRegistry::Batch batch(store);
        operations(store);
    }
    // Batching gives the same bytes as making the calls one at a time.
    EXPECT_EQ(readFile(configPath()), oneByOne);
    EXPECT_EQ(parseIni(configPath()),
              (IniContent{{"A/", {{"flag", "1"}}}, {"C", {{"x", "42"}, {"keys", "1"}}}}));
    EXPECT_EQ(reads, 0);  // the file did not exist when the batch began
    // All the batch's changes go out in one write.
    EXPECT_EQ(writes, 1);
}

}  // namespace

namespace {

// Two threads writing at once, each through its own store and in batches as well as one by one:
// no change of either is lost.
TEST_F(SettingsRegistryTest, WritersOnTwoThreadsLoseNothing) {
    auto write = [](const std::string& section) {
        // 20 even rounds write one K key each, and 20 odd rounds write a K and a B key in a batch:
        // 20 + 40 = 60 keys per section.
        for (int k = 0; k < 40; ++k) {
            // Each round uses a new store, so the two threads load and rewrite the same file many
            // times over.
            SettingsRegistry store;
            if (k % 2 == 0) {
                store.SetNumber(section, "K" + std::to_string(k), k);
                continue;
            }
            SettingsRegistry::Batch batch(store);
            store.SetNumber(section, "K" + std::to_string(k), k);
            store.SetNumber(section, "B" + std::to_string(k), k);
        }
    };
    std::thread first(write, "A");
    std::thread second(write, "B");
    first.join();
    second.join();
    IniContent content = parseIni(configPath());
    // 60 keys in each section means neither thread's rewrite dropped the other's changes.
    EXPECT_EQ(content["A"].size(), 60u);
    EXPECT_EQ(content["B"].size(), 60u);
}

}  // namespace
