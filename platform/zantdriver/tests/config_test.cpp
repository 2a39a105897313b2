// Configuration files: save, read back, partial save and load, replay after connect, corrupt
// and unwritable files, and device names that must not leave the folder.
#include "zant/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testdevice.h"
#include "zant/harness.h"
#include "zanttest/tempdir.h"

namespace {

using zant::Event;
// Every request, lookup and file name below uses this device name; path() expects its space to
// become an underscore, as safeFileName turns "LX200 GPS" into "LX200_GPS".
constexpr const char* DEV = "Test Device";

// Members are built in declaration order, so home exists before the harness and device and
// outlives them.
struct Fixture {
    zanttest::ScopedHome home;
    zant::Harness h;
    zanttest::TestDevice d;
    Fixture() {
        // Set before getProperties, whose first call reaches this device and records
        // "initProperties".
        zanttest::current = &d;
        h.getProperties();
    }
    // SETTING, MODE and NOTE are only defined by updateProperties after a connect, so tests
    // connect before sending them values.
    void connect() { h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}}); }
    // Built from the device name with its space replaced by an underscore and "_config.xml"
    // appended, inside ".zant" under the scoped home.
    std::string path() const { return home.home() + "/.zant/Test_Device_config.xml"; }
};

TEST(Config, SavedValueReadsBackAndMissingLeavesValueAlone) {
    {
        Fixture f;
        f.connect();
        f.h.newNumbers(DEV, "SETTING", {{"A", 7.25}, {"B", -3}});
        // The angle brackets, ampersand, quotes and newline must survive the save and read back
        // byte for byte.
        f.h.newTexts(DEV, "NOTE", {{"TEXT", "a <b> & \"c\"\nline two"}});
        ASSERT_TRUE(f.d.saveConfig(true));
        double v = 0;
        // Returns 0 on a hit and writes the saved value through the pointer.
        EXPECT_EQ(IUGetConfigNumber(DEV, "SETTING", "A", &v), 0);
        EXPECT_EQ(v, 7.25);
        char text[64];
        EXPECT_EQ(IUGetConfigText(DEV, "NOTE", "TEXT", text, sizeof text), 0);
        EXPECT_STREQ(text, "a <b> & \"c\"\nline two");
        int on = -1;
        // MODE was never changed, so the saved state is its initial one, with element 0 on.
        EXPECT_EQ(IUGetConfigOnSwitch(DEV, "MODE", &on), 0);
        EXPECT_EQ(on, 0);
        double kept = -1000;
        EXPECT_LT(IUGetConfigNumber(DEV, "GEOGRAPHIC_COORD", "LONG", &kept), 0);
        EXPECT_LT(IUGetConfigNumber(DEV, "SETTING", "NOPE", &kept), 0);
        EXPECT_LT(IUGetConfigNumber("Other Device", "SETTING", "A", &kept), 0);
        EXPECT_EQ(kept, -1000);
    }
}

TEST(Config, SavedSettingsReplayThroughHandlersAfterConnect) {
    // Declared outside the inner block so the second device finds the file the first one saved.
    zanttest::ScopedHome home;
    {
        zant::Harness h;
        zanttest::TestDevice d;
        zanttest::current = &d;
        h.getProperties();
        h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
        h.newNumbers(DEV, "SETTING", {{"A", 4}});
        h.newSwitches(DEV, "MODE", {{"Z", SWITCH_ON}});
        ASSERT_TRUE(d.saveConfig(true));
    }
    // A restart: a new device connects and gets its settings back through its own handlers,
    // after updateProperties defined them.
    zant::Harness h;
    zanttest::TestDevice d;
    zanttest::current = &d;
    h.getProperties();
    h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    // The load runs only after updateProperties:1 has defined the vectors, and each saved
    // property, including the never-changed NOTE, goes through its own ISNew handler.
    EXPECT_EQ(d.calls,
              (std::vector<std::string>{"initProperties", "updateProperties:1", "ISNewNumber:SETTING",
                                        "ISNewSwitch:MODE", "ISNewText:NOTE"}));
    EXPECT_EQ(d.valueN[0].value, 4);
    // Index 2 is Z, the switch turned on before the save.
    EXPECT_EQ(d.modeS[2].s, SWITCH_ON);
}

TEST(Config, PartialSaveAndLoadTouchOnlyTheNamedProperty) {
    Fixture f;
    f.connect();
    f.h.newNumbers(DEV, "SETTING", {{"A", 1}});
    f.h.newTexts(DEV, "NOTE", {{"TEXT", "old"}});
    ASSERT_TRUE(f.d.saveConfig(true));
    f.h.newNumbers(DEV, "SETTING", {{"A", 9}});
    f.h.newTexts(DEV, "NOTE", {{"TEXT", "new"}});
    // Naming a property rewrites only SETTING in the file; NOTE keeps "old" there even though the
    // device now holds "new".
    ASSERT_TRUE(f.d.saveConfig(true, "SETTING"));
    double a = 0;
    char note[16];
    EXPECT_EQ(IUGetConfigNumber(DEV, "SETTING", "A", &a), 0);
    EXPECT_EQ(a, 9);
    EXPECT_EQ(IUGetConfigText(DEV, "NOTE", "TEXT", note, sizeof note), 0);
    EXPECT_STREQ(note, "old");

    // Cleared so the check below sees only what loadConfig itself triggers.
    f.d.calls.clear();
    // A named load replays only NOTE through its handler, returning the device's text to the saved
    // "old".
    EXPECT_TRUE(f.d.loadConfig(true, "NOTE"));
    EXPECT_EQ(f.d.calls, (std::vector<std::string>{"ISNewText:NOTE"}));
    EXPECT_STREQ(f.d.noteT[0].text, "old");
    // A name not present in the file loads nothing and reports false.
    EXPECT_FALSE(f.d.loadConfig(true, "ABSENT"));
}

TEST(Config, AFileAskingForALoadWhileLoadingLoadsOnce) {
    Fixture f;
    f.connect();
    f.h.newNumbers(DEV, "SETTING", {{"A", 5}});
    ASSERT_TRUE(f.d.saveConfig(true));
    std::string text = zanttest::TempDir::read(f.path());
    // A request to load the configuration, written in the same XML form the file uses, so
    // replaying the file would trigger a load from inside a load.
    const std::string ask = "<news d=\"Test Device\" p=\"CONFIG_PROCESS\"><e n=\"CONFIG_LOAD\">On</e></news>";
    // The last "</" starts the root's closing tag, so the two requests land inside the root
    // element.
    const size_t end = text.rfind("</");
    ASSERT_NE(end, std::string::npos);
    text.insert(end, ask + "\n" + ask + "\n");
    FILE* fp = std::fopen(f.path().c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fputs(text.c_str(), fp);
    std::fclose(fp);
    // Changing A to 1 makes the load visible: it must come back as the saved 5.
    f.h.newNumbers(DEV, "SETTING", {{"A", 1}});
    f.d.calls.clear();
    f.h.newSwitches(DEV, "CONFIG_PROCESS", {{"CONFIG_LOAD", SWITCH_ON}});
    // The two embedded requests do not start nested loads, so SETTING is handled exactly once.
    EXPECT_EQ(std::count(f.d.calls.begin(), f.d.calls.end(), "ISNewNumber:SETTING"), 1);
    EXPECT_EQ(f.d.valueN[0].value, 5);
}

// A FIFO, a folder or a link in place of the file: warned as unreadable, defaults, no wait.
TEST(Config, ANonRegularFileIsUnreadableAndNeverBlocks) {
    // A new Fixture each pass gives each kind its own empty home.
    for (const std::string kind : {"fifo", "folder", "link"}) {
        Fixture f;
        // Nothing has been saved yet, so the folder must be made before anything can be put in it.
        ASSERT_EQ(::mkdir((f.home.home() + "/.zant").c_str(), 0700), 0);
        const std::string elsewhere = f.home.home() + "/elsewhere.xml";
        FILE* fp = std::fopen(elsewhere.c_str(), "w");
        ASSERT_NE(fp, nullptr);
        // A valid file with A = 3, used as the symlink target; A staying at its default of 1 shows
        // that even a link to good content is refused.
        std::fputs("<cfg d=\"Test Device\"><newn d=\"Test Device\" p=\"SETTING\"><e n=\"A\">3</e></newn></cfg>", fp);
        std::fclose(fp);
        // Opening a FIFO for reading blocks until a writer appears, so this test only finishes if
        // the loader does not open it.
        ASSERT_EQ(kind == "fifo" ? ::mkfifo(f.path().c_str(), 0600)
                  : kind == "folder" ? ::mkdir(f.path().c_str(), 0700)
                                     : ::symlink(elsewhere.c_str(), f.path().c_str()),
                  0);
        // Cleared so sawMessage only sees what the connect produces.
        f.h.clear();
        f.connect();
        EXPECT_TRUE(f.d.isConnected()) << kind;
        EXPECT_EQ(f.d.valueN[0].value, 1) << kind;  // default
        EXPECT_TRUE(f.h.sawMessage("unreadable")) << kind;
    }
}

TEST(Config, CorruptFileWarnsUsesDefaultsAndIsMovedAside) {
    Fixture f;
    ASSERT_EQ(::mkdir((f.home.home() + "/.zant").c_str(), 0700), 0);
    FILE* fp = std::fopen(f.path().c_str(), "w");
    ASSERT_NE(fp, nullptr);
    // Cut off inside an element, with no closing tags, so the XML cannot be parsed.
    std::fputs("<cfg d=\"Test Device\"><newn d=\"Test Device\" p=\"SETTING\"><e n=\"A\">3", fp);
    std::fclose(fp);
    f.h.clear();
    f.connect();
    EXPECT_TRUE(f.d.isConnected());
    EXPECT_EQ(f.d.valueN[0].value, 1);  // default
    auto warn = f.h.find(Event::Kind::Message);
    bool warned = false;
    for (auto& m : warn)
        warned = warned || (m.level == 2 && m.message.find("unreadable") != std::string::npos);
    EXPECT_TRUE(warned);
    // Saving after a failed load moves the bad file to the same path plus ".corrupt" and writes a
    // fresh file.
    ASSERT_TRUE(f.d.saveConfig(true));
    EXPECT_EQ(::access((f.path() + ".corrupt").c_str(), F_OK), 0);
    double a = 0;
    EXPECT_EQ(IUGetConfigNumber(DEV, "SETTING", "A", &a), 0);
}

TEST(Config, UnwritableFolderReportsErrorAndKeepsOldFile) {
    Fixture f;
    f.connect();
    f.h.newNumbers(DEV, "SETTING", {{"A", 2}});
    ASSERT_TRUE(f.d.saveConfig(true));
    const std::string before = zanttest::TempDir::read(f.path());
    // The new value makes a successful save differ from the snapshot.
    f.h.newNumbers(DEV, "SETTING", {{"A", 8}});
    const std::string folder = f.home.home() + "/.zant";
    // Kept so the file limit can be restored after the save.
    rlimit oldLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &oldLimit), 0);
    if (::geteuid() != 0) {
        // Removing write permission from the folder stops any file being created in it.
        ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    } else {
        // Root writes anywhere: make creating the temporary file fail with no descriptor left.
        const int next = ::dup(0);
        ::close(next);
        // dup returns the lowest free descriptor, so with 0 to 4 open it returns 5; a soft limit
        // of 5 then makes the next open fail, because a new descriptor would need a number of at
        // least 5.
        rlimit none{static_cast<rlim_t>(next), oldLimit.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    }
    f.h.clear();
    // Limits are restored before any assertion, since a failing ASSERT returns early and would
    // leave the process limited or the folder read-only.
    const bool saved = f.d.saveConfig(true);
    ::setrlimit(RLIMIT_NOFILE, &oldLimit);
    ::chmod(folder.c_str(), 0700);
    EXPECT_FALSE(saved);
    // The old file is still byte for byte the same, because the save goes through a temporary file
    // first.
    EXPECT_EQ(zanttest::TempDir::read(f.path()), before);
    auto err = f.h.last(Event::Kind::Message);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->level, 1);
    // The error is at level 1 and names the folder so the user can see where the save failed.
    EXPECT_NE(err->message.find(folder), std::string::npos) << err->message;
}

TEST(Config, FullDiskReportsErrorAndKeepsOldFile) {
    Fixture f;
    f.connect();
    ASSERT_TRUE(f.d.saveConfig(true));
    const std::string before = zanttest::TempDir::read(f.path());
    // 4096 bytes of text push the file well past the 64-byte limit set below.
    f.h.newTexts(DEV, "NOTE", {{"TEXT", std::string(4096, 'x')}});
    // A file-size limit makes the write fail the way a full disk does.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64, 64};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    f.h.clear();
    EXPECT_FALSE(f.d.saveConfig(true));
    EXPECT_EQ(zanttest::TempDir::read(f.path()), before);
    auto err = f.h.last(Event::Kind::Message);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->level, 1);
}

TEST(Config, DeviceNamesStayInsideTheFolder) {
    // Each slash becomes an underscore while inner dots stay, so no path separator is left.
    EXPECT_EQ(zant::safeFileName("a/../b"), "a_.._b");
    EXPECT_EQ(zant::safeFileName("../x"), "_._x");
    // A leading dot is replaced so the file is neither hidden nor a parent reference; "../x"
    // becomes "_._x" the same way.
    EXPECT_EQ(zant::safeFileName(".hidden"), "_hidden");
    // The space, the colon and each of the two non-ASCII bytes become one underscore apiece,
    // giving three underscores after "Cam_1".
    EXPECT_EQ(zant::safeFileName("Cam 1:\xC3\xA9"), "Cam_1___");
    EXPECT_EQ(zant::safeFileName("LX200 GPS"), "LX200_GPS");
    Fixture f;
    f.d.setDeviceName("a/../b");
    ASSERT_TRUE(f.d.saveConfig(true));
    // The saved file uses the cleaned name, staying directly inside ".zant".
    EXPECT_EQ(::access((f.home.home() + "/.zant/a_.._b_config.xml").c_str(), F_OK), 0);
}

}  // namespace
