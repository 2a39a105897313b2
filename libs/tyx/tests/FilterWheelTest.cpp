// Filter-wheel profiles: default profiles, load rules, save over longer profiles, listing
// order, deletion, role selection, corrupt counts and names that would inject keys.
#include <gtest/gtest.h>

#include "FilterWheel.h"
#include "SettingsRegistry.h"
#include "TyxTestSupport.h"
#include "zanttest/tempdir.h"

namespace {

using tyxtest::countFileAccess;
using tyxtest::IniContent;
using tyxtest::parseIni;
using tyxtest::writeFile;

// Serial of the camera whose profiles every test here saves and loads; both section paths below
// embed it.
const std::string kSerial = "TX0042";
// Prefix of one profile's section; the profile name is appended, as in kProfiles + "LRGB".
const std::string kProfiles = "SOFTWARE/TYX/TX0042/FilterWheels/";
// Section that lists profile names as keys with empty values, as the check on the saved LRGB
// profile shows.
const std::string kNames = "SOFTWARE/TYX/TX0042/FilterWheel/Names";

// One filter position as the test expects to read it back.
struct Expected {
    std::string name;
    int focus;
    int trim;
};

// Checks both the count field and the vector, since they are separate members. The ASSERT on size
// stops the loop before it indexes past a short vector. Messages number positions from 1.
void expectFilters(const FilterWheel& wheel, const std::vector<Expected>& expected) {
    EXPECT_EQ(wheel.NumFilters, static_cast<int>(expected.size()));
    ASSERT_EQ(wheel.Filters.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(wheel.Filters[i].Name, expected[i].name) << "position " << i + 1;
        EXPECT_EQ(wheel.Filters[i].FocusOffset, expected[i].focus) << "position " << i + 1;
        EXPECT_EQ(wheel.Filters[i].Trim, expected[i].trim) << "position " << i + 1;
    }
}

class FilterWheelTest : public ::testing::Test {
protected:
    // Profiles live in one INI-style file in the scoped home, which writeFile and parseIni write
    // and read directly.
    std::string configPath() const { return home.home() + "/.TYXConfig"; }
    zanttest::ScopedHome home;
    tyxtest::ScopedSeams seams;
};

// A count gives the name "Default" and "Position n" names with zero offset and trim, even for zero
// filters. The default constructor gives an empty name and no filters.
TEST_F(FilterWheelTest, DefaultProfiles) {
    const FilterWheel five(5);
    EXPECT_EQ(five.Name, "Default");
    expectFilters(five, {{"Position 1", 0, 0},
                         {"Position 2", 0, 0},
                         {"Position 3", 0, 0},
                         {"Position 4", 0, 0},
                         {"Position 5", 0, 0}});
    const FilterWheel none(0);
    EXPECT_EQ(none.Name, "Default");
    expectFilters(none, {});
    const FilterWheel empty;
    EXPECT_EQ(empty.Name, "");
    expectFilters(empty, {});
}

// Three names only position 1, has an empty name for 3 and a trim of 40000. Seven has only a
// count. Zero has a count of 0 with a stray name.
TEST_F(FilterWheelTest, LoadRules) {
    writeFile(configPath(), "[" + kProfiles +
                                "Three]\nNumFilters=3\nFilterName1=Red\nFilterName3=\n"
                                "FilterFocusOffset1=-120\nFilterTrim1=40000\nFilterTrim2=-3\n"
                                "[" +
                                kProfiles +
                                "Seven]\nNumFilters=7\n"
                                "[" +
                                kProfiles + "Zero]\nNumFilters=0\nFilterName1=Red\n");
    // Each case holds a profile name, the minimum passed to the load, the expected return and the
    // filters expected after it. Trim 40000 comes back as 40000 - 65536 = -25536. A missing name
    // loads as "Unnamed" and an empty one as "Position n". Positions below the minimum are added
    // as "Unassigned". A minimum of 5 never shortens Seven.
    const struct {
        std::string name;
        int minimum;
        bool found;
        std::vector<Expected> filters;
    } cases[] = {
        {"Missing", 5, false, {}},
        {"Zero", 5, false, {}},
        {"Three", 0, true, {{"Red", -120, 40000 - 65536}, {"Unnamed", 0, -3}, {"Position 3", 0, 0}}},
        {"Three",
         5,
         true,
         {{"Red", -120, 40000 - 65536},
          {"Unnamed", 0, -3},
          {"Position 3", 0, 0},
          {"Unassigned", 0, 0},
          {"Unassigned", 0, 0}}},
        {"Seven", 5, true, std::vector<Expected>(7, Expected{"Unnamed", 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " minimum " + std::to_string(c.minimum));
        // The wheel starts with four filters, so each case shows the load replaces them. A missing
        // or zero-count profile leaves none, and the name is set to the requested one either way.
        FilterWheel wheel(4);
        EXPECT_EQ(wheel.LoadFromRegistry(kSerial, c.name, c.minimum), c.found);
        EXPECT_EQ(wheel.Name, c.name);
        expectFilters(wheel, c.filters);
    }
}

// Counts above 255, below 0 or past the int range make the load fail with no filters, and the
// minimum of 5 adds no padding.
TEST_F(FilterWheelTest, CorruptCountLoadsAsMissingAtOnce) {
    for (const char* count : {"2147483647", "-2147483648", "256", "-1", "99999999999"}) {
        writeFile(configPath(), "[" + kProfiles + "Bad]\nNumFilters=" + count + "\n");
        FilterWheel wheel(3);
        EXPECT_FALSE(wheel.LoadFromRegistry(kSerial, "Bad", 5)) << count;
        EXPECT_EQ(wheel.Name, "Bad");
        expectFilters(wheel, {});
    }
    // 255 is the largest count accepted.
    writeFile(configPath(), "[" + kProfiles + "Full]\nNumFilters=255\n");
    FilterWheel wheel;
    EXPECT_TRUE(wheel.LoadFromRegistry(kSerial, "Full", 0));
    EXPECT_EQ(wheel.NumFilters, 255);
}

// Saving five filters over an eight-filter profile rewrites the count and the first five positions
// but leaves the keys for positions 6 to 8 in the file. The load reads only as many positions as
// the count says, so those keys never come back.
TEST_F(FilterWheelTest, SaveOverLongerProfileKeepsTheExtraKeys) {
    FilterWheel eight(8);
    eight.Name = "LRGB";
    eight.SaveToRegistry(kSerial);
    FilterWheel five(5);
    five.Name = "LRGB";
    five.Filters[0] = Filter{"Lum", 250, -7};
    five.SaveToRegistry(kSerial);

    const auto ini = parseIni(configPath());
    const auto& section = ini.at(kProfiles + "LRGB");
    EXPECT_EQ(section.at("NumFilters"), "5");
    EXPECT_EQ(section.at("FilterName1"), "Lum");
    EXPECT_EQ(section.at("FilterFocusOffset1"), "250");
    EXPECT_EQ(section.at("FilterTrim1"), "-7");
    for (int k = 6; k <= 8; ++k) EXPECT_EQ(section.count("FilterName" + std::to_string(k)), 1u);
    // Saving the same name twice lists it once.
    EXPECT_EQ(ini.at(kNames), (std::map<std::string, std::string>{{"LRGB", ""}}));

    FilterWheel loaded;
    ASSERT_TRUE(loaded.LoadFromRegistry(kSerial, "LRGB", 0));
    expectFilters(loaded, {{"Lum", 250, -7},
                           {"Position 2", 0, 0},
                           {"Position 3", 0, 0},
                           {"Position 4", 0, 0},
                           {"Position 5", 0, 0}});
}

// Three two-filter profiles are saved, plus a names entry with no section.
TEST_F(FilterWheelTest, ListingDeletionAndSelection) {
    for (const char* name : {"alpha", "Default", "Blue"}) {
        FilterWheel wheel(2);
        wheel.Name = name;
        wheel.SaveToRegistry(kSerial);
    }
    // Listed but without a profile section: left out, its entry kept.
    SettingsRegistry().SetString(kNames, "Ghost", "");

    std::vector<FilterWheel> wheels{FilterWheel(1)};
    // GetWheels appends after the wheel already in the vector and sorts by byte value, so
    // uppercase comes first ("Blue", "Default", "alpha"). It skips Ghost and pads each profile to
    // the minimum of 3 filters.
    FilterWheel::GetWheels(kSerial, wheels, 3);
    ASSERT_EQ(wheels.size(), 4u);
    EXPECT_EQ(wheels[1].Name, "Blue");
    EXPECT_EQ(wheels[2].Name, "Default");
    EXPECT_EQ(wheels[3].Name, "alpha");
    EXPECT_EQ(wheels[3].NumFilters, 3);

    SettingsRegistry store;
    // With nothing stored, both roles read back "Default". The two roles are stored apart, and
    // fresh SettingsRegistry objects read them back, so each set reaches the file.
    EXPECT_EQ(store.GetSelectedFilterWheel(kSerial, true), "Default");
    EXPECT_EQ(store.GetSelectedFilterWheel(kSerial, false), "Default");
    store.SetSelectedFilterWheel(kSerial, true, "Blue");
    store.SetSelectedFilterWheel(kSerial, false, "alpha");
    EXPECT_EQ(SettingsRegistry().GetSelectedFilterWheel(kSerial, true), "Blue");
    EXPECT_EQ(SettingsRegistry().GetSelectedFilterWheel(kSerial, false), "alpha");

    // Deleting removes the section and the names entry. It leaves other names in place, and the
    // main selection (true) still points at the deleted "Blue".
    wheels[1].DeleteFromRegistry(kSerial);
    const auto ini = parseIni(configPath());
    EXPECT_EQ(ini.count(kProfiles + "Blue"), 0u);
    EXPECT_EQ(ini.at(kNames).count("Blue"), 0u);
    EXPECT_EQ(ini.at(kNames).count("Ghost"), 1u);
    EXPECT_EQ(ini.at("SOFTWARE/TYX/" + kSerial).at("SelectedMainFilterWheel"), "Blue");

    std::vector<FilterWheel> after;
    FilterWheel::GetWheels(kSerial, after, 0);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].Name, "Default");
    EXPECT_EQ(after[1].Name, "alpha");
    // An unknown serial appends nothing and leaves the vector as it was.
    FilterWheel::GetWheels("NoSuchCamera", after, 0);
    EXPECT_EQ(after.size(), 2u);
}

// A wheel name containing line breaks makes the save write no file at all.
TEST_F(FilterWheelTest, NamesWithLineBreaksInjectNothing) {
    FilterWheel wheel(2);
    wheel.Name = "Evil\n[SOFTWARE/TYX/Map/TX0042/]\nEnable=1";
    wheel.SaveToRegistry(kSerial);
    EXPECT_FALSE(tyxtest::exists(configPath()));

    FilterWheel named(2);
    named.Name = "Narrowband";
    // A filter name with line breaks is left out, so no new section appears and position 2 keeps
    // its own name. Position 1 has no name key, so it loads as "Unnamed".
    named.Filters[0].Name = "Ha\nFilterName2=Injected\n[SOFTWARE/TYX/Map/TX0042/]\nEnable=1";
    named.SaveToRegistry(kSerial);
    const auto ini = parseIni(configPath());
    EXPECT_EQ(ini.count("SOFTWARE/TYX/Map/TX0042/"), 0u);
    EXPECT_EQ(ini.at(kProfiles + "Narrowband").at("FilterName2"), "Position 2");
    FilterWheel loaded;
    ASSERT_TRUE(loaded.LoadFromRegistry(kSerial, "Narrowband", 0));
    expectFilters(loaded, {{"Unnamed", 0, 0}, {"Position 2", 0, 0}});
}

// Reads and writes are counted cumulatively. Save writes once, load reads once and listing reads
// once. Delete reads once more (total 2) and writes once.
TEST_F(FilterWheelTest, EachOperationReadsAndWritesTheFileOnce) {
    int reads = 0;
    int writes = 0;
    countFileAccess(reads, writes);
    FilterWheel wheel(20);
    wheel.Name = "Big";
    wheel.SaveToRegistry(kSerial);
    EXPECT_EQ(writes, 1);
    reads = 0;
    FilterWheel loaded;
    ASSERT_TRUE(loaded.LoadFromRegistry(kSerial, "Big", 0));
    EXPECT_EQ(reads, 1);
    reads = writes = 0;
    std::vector<FilterWheel> wheels;
    FilterWheel::GetWheels(kSerial, wheels, 0);
    EXPECT_EQ(reads, 1);
    loaded.DeleteFromRegistry(kSerial);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(writes, 1);
}

}  // namespace
