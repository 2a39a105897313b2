// Program entry and mount selection: which class the program name makes, the lazy one-time
// start-up, and the constructor values of the base and generic mount classes.
#include "lx200generic.h"

#include "lx200_16.h"
#include "ioptronHC8406.h"
#include "lx200classic.h"
#include "lx200fs2.h"
#include "lx200ss2000pc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "zant/harness.h"
#include "zant/logger.h"
#include "zanttest/tempdir.h"

namespace {

using Kind = zant::Event::Kind;

// Keeps, in log order, every harness line containing "nitializing", so both the lowercase
// "initializing" lines and the capitalised "Initializing" line of LX200_16 match; callers compare
// the whole vector, so both count and order are checked.
std::vector<std::string> startupLines(const zant::Harness& h) {
    std::vector<std::string> out;
    for (const auto& l : h.logLines())
        if (l.find("nitializing") != std::string::npos) out.push_back(l);
    return out;
}

// Exposes the members the constructors set.
template <class Base>
class Exposed : public Base {
public:
    using Base::debugLevel;
    using Base::guideTimerNS;
    using Base::guideTimerWE;
    using Base::lx200Features;
    using Base::siteNumber;
    using Base::timeFormat;
    using Base::trackingMode;
};

// Overrides only getDefaultName, so DriverNameTest can show that getDriverName follows the
// overriding class rather than returning a fixed text.
class RenamedMount : public LX200Telescope {
public:
    const char* getDefaultName() override { return "Renamed LX200"; }
};

// Mount classes made by test factories, told apart by their name.
class ClassicStandIn : public LX200Generic {
public:
    const char* getDefaultName() override { return "Classic Stand-In"; }
};
class RowStandIn : public LX200Generic {
public:
    const char* getDefaultName() override { return "Row Stand-In"; }
};

std::unique_ptr<LX200Telescope> makeClassic() {
    return std::make_unique<ClassicStandIn>();
}
std::unique_ptr<LX200Telescope> makeRow() {
    return std::make_unique<RowStandIn>();
}

// TearDown installs nullptr, so a mount made by one test is dropped and the next test again starts
// with no active mount; the tests that check activeMountForTests rely on this.
class EntryTest : public ::testing::Test {
protected:
    void TearDown() override { lx200::installMountForTests(nullptr); }
    zanttest::ScopedHome home;
};

}  // namespace

// Each parameter is a program name that must fall through to the plain generic mount.
class NoClassYetTest : public EntryTest, public ::testing::WithParamInterface<const char*> {};

// getProperties is the first call, so it makes the mount. typeid must equal LX200Generic exactly,
// so a subclass would fail; no start-up line is logged, but CONNECTION is still defined.
TEST_P(NoClassYetTest, MakesAGenericMountAndWritesNoStartupLine) {
    zant::Harness h(GetParam());
    h.getProperties();
    LX200Telescope* m = lx200::activeMountForTests();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(typeid(*m), typeid(LX200Generic));
    EXPECT_TRUE(startupLines(h).empty());
    EXPECT_FALSE(h.find(Kind::Define, "CONNECTION").empty());
}

// "zant_eq500x" is found by findMountRow as row 16, yet this entry path still gives LX200Generic.
// The last name has "zant_lx200ap" only in its directory part, and that part picks nothing.
INSTANTIATE_TEST_SUITE_P(Names, NoClassYetTest,
                         ::testing::Values("zant_lx200generic", "zant_foo", "zant_eq500x",
                                           "/opt/zant_lx200ap/zant_lx200generic"));

// One harness serves every case; clearing it first lets each case check only its own single
// start-up line, and the exact type its name selects.
TEST_F(EntryTest, TheDialectNamesMakeTheirClassesAndLogTheirLines) {
    struct Case {
        const char* name;
        const std::type_info& type;
        const char* line;
    } cases[] = {
        {"zant_lx200classic", typeid(LX200Classic), "initializing from LX200 classic device..."},
        {"zant_lx200autostar", typeid(LX200Autostar), "initializing from Autostar device..."},
        {"zant_lx200gps", typeid(LX200GPS), "initializing from LX200 GPS device..."},
        {"zant_lx200_16", typeid(LX200_16), "Initializing from LX200 16 device..."},
        {"zant_lx200zeq25", typeid(LX200ZEQ25), "initializing from ZEQ25 device..."},
        {"zant_lx200gotonova", typeid(LX200GotoNova), "initializing from GotoNova device..."},
        {"zant_ioptronHC8406", typeid(ioptronHC8406),
         "initializing from ioptron telescope Hand Controller HC8406 device..."},
        {"zant_lx200fs2", typeid(LX200FS2), "initializing from Astro-Electronic FS-2..."},
        {"zant_lx200ss2000pc", typeid(LX200SS2000PC), "initializing from skysensor2000pc device..."},
    };
    zant::Harness h;
    for (const auto& c : cases) {
        h.clear();
        // The classic row is passed apart from the table of rows and its count; the other tests
        // use the same signature with substituted tables.
        auto m = lx200::selectMount(c.name, lx200::classicMountRow, lx200::mountRows, lx200::MOUNT_ROW_COUNT);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(typeid(*m), c.type) << c.name;
        EXPECT_EQ(startupLines(h), std::vector<std::string>{c.line});
    }
}

// The harness is made before the mounts are built, with the generic program name. Each class's
// version pair, and its capability word as built, are compared with the literal values here.
TEST_F(EntryTest, TheMeadeConstructorsSetTheirVersions) {
    zant::Harness h("zant_lx200generic");
    LX200Classic classic;
    EXPECT_EQ(classic.getMajorVersion(), 1);
    EXPECT_EQ(classic.getMinorVersion(), 1);
    EXPECT_STREQ(classic.getDefaultName(), "LX200 Classic");
    struct Values {
        LX200Telescope* mount;
        int major, minor;
        uint32_t capability;
    };
    LX200ZEQ25 zeq25;
    LX200GotoNova gotoNova;
    ioptronHC8406 hc8406;
    LX200FS2 fs2;
    LX200SS2000PC ss2000pc;
    // Failure output is labelled with each mount's default name, so a wrong row names its class.
    for (const auto& v : {Values{&zeq25, 1, 4, 0x13F}, Values{&gotoNova, 1, 0, 0x13F}, Values{&hc8406, 1, 2, 0x33F},
                          Values{&fs2, 2, 2, 0x2F}, Values{&ss2000pc, 1, 1, 0x3F}}) {
        EXPECT_EQ(v.mount->getMajorVersion(), v.major) << v.mount->getDefaultName();
        EXPECT_EQ(v.mount->getMinorVersion(), v.minor) << v.mount->getDefaultName();
        EXPECT_EQ(v.mount->mountCapability, v.capability) << v.mount->getDefaultName();
    }
    // lx200Features is read through Exposed's using-declarations. LX200_16 shows the same feature
    // and capability words and the same version 2.1 as the generic class.
    Exposed<LX200_16> sixteen;
    EXPECT_EQ(sixteen.getMajorVersion(), 2);
    EXPECT_EQ(sixteen.getMinorVersion(), 1);
    EXPECT_EQ(sixteen.lx200Features, 0x1Fu);
    EXPECT_EQ(sixteen.mountCapability, 0x13Fu);
}

// The table is 1-based with 0 for no row, so each expectation subtracts 1 to match findMountRow's
// 0-based index, or -1 for none. "zant_lx200ap_gtocp2" gives row 6 although it also holds
// "zant_lx200ap" (row 7). Matching finds a row name inside a longer name ("my_zant_lx200gps_copy")
// but is case-sensitive ("ZANT_LX200GPS" gives none).
TEST(MountRowTest, LongerNamesAreFoundBeforeTheShorterNamesTheyHold) {
    struct Case {
        const char* name;
        int row;  // 1-based, 0: none
    } cases[] = {{"zant_lx200ap_gtocp2", 6}, {"zant_lx200ap_experimental", 5},
                 {"zant_lx200ap", 7},        {"zant_lx200_OnStep", 1},
                 {"zant_eq500x", 16},        {"zant_lx200generic", 0},
                 {"zant_lx200classic", 0},   {"my_zant_lx200gps_copy", 2},
                 {"ZANT_LX200GPS", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(lx200::findMountRow(c.name, lx200::mountRows, lx200::MOUNT_ROW_COUNT), c.row - 1) << c.name;
    // A null name gives -1 rather than a match.
    EXPECT_EQ(lx200::findMountRow(nullptr, lx200::mountRows, lx200::MOUNT_ROW_COUNT), -1);
}

TEST(MountRowTest, ClassicTogetherWithARowLogsBothLinesAndKeepsClassic) {
    zant::Harness h;
    const lx200::MountRow classic{lx200::classicMountRow.name, lx200::classicMountRow.logLine, makeClassic};
    // The table is copied so that changing the factory of row index 1 leaves the shared
    // lx200::mountRows untouched.
    std::vector<lx200::MountRow> rows(lx200::mountRows, lx200::mountRows + lx200::MOUNT_ROW_COUNT);
    rows[1].make = makeRow;  // "zant_lx200gps"

    auto both = lx200::selectMount("zant_lx200classic_zant_lx200gps", classic, rows.data(), rows.size());
    EXPECT_STREQ(both->getDefaultName(), "Classic Stand-In");
    EXPECT_EQ(startupLines(h), (std::vector<std::string>{"initializing from LX200 classic device...",
                                                         "initializing from LX200 GPS device..."}));
    h.clear();
    auto row = lx200::selectMount("zant_lx200gps", classic, rows.data(), rows.size());
    EXPECT_STREQ(row->getDefaultName(), "Row Stand-In");
    EXPECT_EQ(startupLines(h), std::vector<std::string>{"initializing from LX200 GPS device..."});
    h.clear();
    auto alone = lx200::selectMount("zant_lx200classic", classic, rows.data(), rows.size());
    EXPECT_STREQ(alone->getDefaultName(), "Classic Stand-In");
    EXPECT_EQ(startupLines(h), std::vector<std::string>{"initializing from LX200 classic device..."});
}

TEST_F(EntryTest, ABlobFirstMakesNothingAndLaterCallsMakeExactlyOneMount) {
    zant::Harness h("zant_lx200generic");
    // A BLOB arriving before any other call makes no mount and emits no event.
    ISNewBLOB("Standard LX200", "ANY", nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(lx200::activeMountForTests(), nullptr);
    EXPECT_TRUE(h.events().empty());

    // The first getProperties makes the mount; the later getProperties, BLOB and switch calls must
    // reuse the same pointer.
    h.getProperties();
    LX200Telescope* first = lx200::activeMountForTests();
    ASSERT_NE(first, nullptr);
    h.getProperties();
    ISNewBLOB("Standard LX200", "ANY", nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    h.newSwitches("Standard LX200", "SIMULATION", {{"ENABLE", SWITCH_ON}});
    EXPECT_EQ(lx200::activeMountForTests(), first);
}

TEST_F(EntryTest, TheGenericConstructorSetsItsValuesOverTheBaseOnes) {
    zant::Harness h("zant_lx200generic");
    // Debug output is switched on before the constructors run, because the check at the end looks
    // for a DBG_DEBUG event they emit.
    ZANT::Logger::getInstance().setDebug(true);
    // The bare base shows its unset values: -1 for time format and both guide timers, site 0,
    // features 0.
    Exposed<LX200Telescope> bare;
    EXPECT_EQ(bare.timeFormat, -1);
    EXPECT_EQ(bare.guideTimerNS, -1);
    EXPECT_EQ(bare.guideTimerWE, -1);
    EXPECT_EQ(bare.siteNumber, 0);
    EXPECT_EQ(bare.lx200Features, 0u);
    EXPECT_STREQ(bare.getDriverName(), "Standard LX200");

    // The generic constructor overrides these values: guide timers 0, site 1, and its own feature
    // word, capability word and version 2.1; timeFormat stays -1.
    Exposed<LX200Generic> generic;
    EXPECT_EQ(generic.guideTimerNS, 0);
    EXPECT_EQ(generic.guideTimerWE, 0);
    EXPECT_EQ(generic.timeFormat, -1);
    EXPECT_EQ(generic.siteNumber, 1);
    EXPECT_EQ(generic.trackingMode, 0);
    EXPECT_EQ(generic.lx200Features, 0x1Fu);
    EXPECT_EQ(generic.mountCapability, 0x13Fu);
    EXPECT_EQ(generic.getMajorVersion(), 2);
    EXPECT_EQ(generic.getMinorVersion(), 1);
    EXPECT_EQ(generic.debugLevel, 0x10);  // the first level added: "Scope Verbose"
    // logged is OR-ed over all events, so any one event matching message, unit and debug level at
    // once is enough.
    bool logged = false;
    for (const auto& e : h.events())
        logged = logged || (e.message == "Initializing from Generic LX200 device..." &&
                            e.unit == "lx200generic" && e.level == ZANT::Logger::DBG_DEBUG);
    EXPECT_TRUE(logged);
}

// getDriverName returns the class's default name: the renamed subclass gives its override, and the
// generic mount gives "Standard LX200".
TEST(DriverNameTest, FollowsTheDefaultNameOfTheClass) {
    zant::Harness h;
    RenamedMount renamed;
    EXPECT_STREQ(renamed.getDriverName(), "Renamed LX200");
    LX200Generic generic;
    EXPECT_STREQ(generic.getDriverName(), "Standard LX200");
}
