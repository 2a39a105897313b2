// The camera object's filter wheel against the simulated camera's moving wheel, on virtual time:
// the order and texts of its checks, moving and reading the position, and the names, offsets,
// trims and profile choice kept in the settings file.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "CameraFixture.h"

using tyxtest::Bytes;
using Codes = std::vector<std::uint8_t>;

namespace {

class FilterWheelOps : public tyxtest::CameraFixture {
protected:
    std::string prefix() const { return "SOFTWARE/TYX/" + cam.m_SelectedSerialNumber; }
    std::string profileSection(const std::string& name) const { return prefix() + "/FilterWheels/" + name; }
    tyxtest::IniContent ini() const { return tyxtest::parseIni(home.path() + "/.TYXConfig"); }
    // Stores a profile of `names`, with offsets 10 * k and trims -k, listed and selected for the main role.
    void storeProfile(const std::string& serial, const std::string& name, const std::vector<std::string>& names) {
        const std::string base = "SOFTWARE/TYX/" + serial;
        std::map<std::string, std::string> keys{{"NumFilters", std::to_string(names.size())}};
        for (std::size_t k = 1; k <= names.size(); ++k) {
            keys["FilterName" + std::to_string(k)] = names[k - 1];
            keys["FilterFocusOffset" + std::to_string(k)] = std::to_string(10 * k);
            keys["FilterTrim" + std::to_string(k)] = "-" + std::to_string(k);
        }
        home.settings(base + "/FilterWheels/" + name, keys);
        home.settings(base + "/FilterWheel/Names", {{name, ""}});
        home.settings(base, {{"SelectedMainFilterWheel", name}});
    }
    std::string selected() {
        std::string name;
        EXPECT_EQ(cam.get_SelectedFilterWheel(&name), 0u);
        return name;
    }
    // The first n names; the entry after them must stay untouched.
    std::vector<std::string> names(std::size_t n) {
        std::vector<std::string> out(n + 1);
        out[n] = "beyond";
        EXPECT_EQ(cam.get_Names(out.data()), 0u) << lastError();
        EXPECT_EQ(out[n], "beyond");
        out.pop_back();
        return out;
    }
};

TEST_F(FilterWheelOps, ChecksComeInOrderWithTheirTexts) {
    std::vector<std::string> text(5);
    std::vector<long> offsets(5);
    std::vector<short> trims;
    short position = 7;
    int count = 0;
    struct Op {
        const char* name;
        std::function<CCCDCamera::Result()> call;
        const char* disconnected;  // text while disconnected, with 0x80040410
        const char* noWheel;       // text without a wheel, with 0x80040402
    };
    const Op ops[] = {
        {"get_FilterCount", [&] { return cam.get_FilterCount(count); }, "Not Connected", "No Filter Wheel"},
        {"get_Names", [&] { return cam.get_Names(text.data()); }, "Not Connected", "No Filter Wheel"},
        {"put_Names", [&] { return cam.put_Names(text.data()); }, "Not Connected", "No Filter Wheel"},
        {"get_Position", [&] { return cam.get_Position(&position); }, "Not Connected", "No Filter Wheel"},
        {"get_FocusOffset", [&] { return cam.get_FocusOffset(offsets.data()); }, "Not connected", "No filter wheel"},
        {"put_FocusOffset", [&] { return cam.put_FocusOffset(offsets.data()); }, "Not Connected", "No Filter Wheel"},
        {"get_FilterPositionTrim", [&] { return cam.get_FilterPositionTrim(&trims); }, "Not connected", "No filter wheel"},
        {"put_FilterPositionTrim", [&] { return cam.put_FilterPositionTrim({1}); }, "Not Connected", "No Filter Wheel"},
        {"put_Position", [&] { return cam.put_Position(0); }, "Not Connected", nullptr},
    };
    for (bool wheel : {true, false}) {
        camera->details.hasFilter = wheel;
        camera->details.numFilters = wheel ? 5 : 0;
        connect();
        if (wheel) {
            ASSERT_EQ(cam.put_Connected(false), 0u);
        }
        camera->clearRequests();
        const std::string before = tyxtest::readFile(home.path() + "/.TYXConfig");
        for (const Op& op : ops) {
            const char* expected = wheel ? op.disconnected : op.noWheel;
            const auto code = wheel ? 0x80040410u : 0x80040402u;
            if (expected == nullptr) {
                // No wheel check: the count of 0 refuses every position.
                EXPECT_EQ(op.call(), 0x80040411u) << op.name;
                EXPECT_EQ(lastError(), "0x80040411: Invalid Filter Number");
                continue;
            }
            EXPECT_EQ(op.call(), code) << op.name << (wheel ? " disconnected" : " without a wheel");
            EXPECT_EQ(lastError().substr(12), expected) << op.name;
        }
        EXPECT_EQ(position, 7);
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(camera->requests().empty());
        EXPECT_EQ(tyxtest::readFile(home.path() + "/.TYXConfig"), before);
    }

    // Without a wheel: the connected flag reads false, and cannot be set.
    bool connected = true;
    EXPECT_EQ(cam.get_FilterWheelConnected(&connected), 0u);
    EXPECT_FALSE(connected);
    EXPECT_EQ(cam.put_FilterWheelConnected(true), 0x80040402u);
    EXPECT_EQ(lastError(), "0x80040402: No filter wheel available");
}

TEST_F(FilterWheelOps, TheWheelConnectsWithTheCamera) {
    bool connected = true;
    EXPECT_EQ(cam.get_FilterWheelConnected(&connected), 0u);  // nothing known before a connection
    EXPECT_FALSE(connected);
    connect();
    EXPECT_EQ(cam.get_FilterWheelConnected(&connected), 0u);
    EXPECT_TRUE(connected);
    EXPECT_EQ(cam.put_FilterWheelConnected(false), 0u);
    cam.get_Connected(&connected);
    EXPECT_FALSE(connected);
    // The wheel of the last connection is remembered while disconnected.
    EXPECT_EQ(cam.put_FilterWheelConnected(true), 0u) << lastError();
    cam.get_Connected(&connected);
    EXPECT_TRUE(connected);
    int count = 0;
    EXPECT_EQ(cam.get_FilterCount(count), 0u);
    EXPECT_EQ(count, 5);
    bool trim = false;
    EXPECT_EQ(cam.get_HasFilterWheelTrim(&trim), 0u);
    EXPECT_EQ(trim, cam.m_DeviceDetails.FilterWheelTrim);
}

TEST_F(FilterWheelOps, MovingAndReadingThePosition) {
    connect();
    for (short outside : {-1, 5}) {
        EXPECT_EQ(cam.put_Position(outside), 0x80040411u);
        EXPECT_EQ(lastError(), "0x80040411: Invalid Filter Number");
    }
    EXPECT_TRUE(camera->requests().empty());

    ASSERT_EQ(cam.put_Position(3), 0u) << lastError();
    auto moves = camera->requests();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].bytes, (Bytes{0x4A, 0x01, 0x03}));
    EXPECT_EQ(std::make_pair(moves[0].readTimeoutMs, moves[0].writeTimeoutMs), std::make_pair(20000, 20000));
    camera->clearRequests();

    short position = 0;
    EXPECT_EQ(cam.get_Position(&position), 0u);
    EXPECT_EQ(position, -1);
    EXPECT_EQ(camera->codes(), Codes{0x42});
    camera->clearRequests();

    home.clock.advance(camera->wheelMoveMicros);
    EXPECT_EQ(cam.get_Position(&position), 0u);
    EXPECT_EQ(position, 3);
    const auto reads = camera->requests();
    ASSERT_EQ(camera->codes(), (Codes{0x42, 0x57}));
    for (const auto& r : reads) EXPECT_EQ(std::make_pair(r.readTimeoutMs, r.writeTimeoutMs), std::make_pair(15000, 5000));
}

TEST_F(FilterWheelOps, FailedCommandsAreReportedAndAFailedMoveBlocks) {
    connect();
    short position = 9;
    struct Case {
        std::uint8_t code;
        std::function<CCCDCamera::Result()> call;
        std::uint32_t result;
        const char* text;
    } cases[] = {
        {0x42, [&] { return cam.get_Position(&position); }, 70005, "Filter Wheel Get Status Failed"},
        {0x57, [&] { return cam.get_Position(&position); }, 280005, "Cannot Get Filter Position"},
        {0x4A, [&] { return cam.put_Position(1); }, 120005, "Cannot Set Filter"},
    };
    for (auto& c : cases) {
        camera->statusFor = {{c.code, 5}};
        const auto r = c.call();
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(lastError().substr(12), c.text);
        EXPECT_EQ(cam.m_LastCommandResult, static_cast<std::int32_t>(r));
        camera->statusFor.clear();
        camera->clearRequests();

        // Both position operations are refused with the stored number, sending nothing.
        EXPECT_EQ(cam.get_Position(&position), r);
        EXPECT_EQ(lastError().substr(12), "Camera Error");
        EXPECT_EQ(cam.put_Position(2), r);
        EXPECT_EQ(lastError().substr(12), "Camera Error");
        EXPECT_TRUE(camera->requests().empty());
        // The first read reports and clears the stored failure; the second clears the command
        // layer's own by succeeding.
        double t = 0;
        cam.get_CCDTemperature(&t);
        ASSERT_EQ(cam.get_CCDTemperature(&t), 0u);
    }
    EXPECT_EQ(position, 9);
}

TEST_F(FilterWheelOps, NamesOffsetsAndTrimsOfALongerProfile) {
    storeProfile("1234", "Seven", {"L", "R", "G", "B", "Ha", "OIII", "SII"});
    connect();
    ASSERT_EQ(cam.m_SelectedSerialNumber, "1234");
    ASSERT_EQ(selected(), "Seven");

    EXPECT_EQ(names(5), (std::vector<std::string>{"L", "R", "G", "B", "Ha"}));
    std::vector<std::string> renamed{"a", "b", "c", "d", "e", "beyond"};
    ASSERT_EQ(cam.put_Names(renamed.data()), 0u);
    renamed.pop_back();
    EXPECT_EQ(names(5), renamed);
    auto section = ini()[profileSection("Seven")];
    EXPECT_EQ(section["FilterName5"], "e");
    EXPECT_EQ(section["FilterName6"], "OIII");

    // The trims cover the whole profile; a put is bounded by the caller's length, not the wheel.
    std::vector<short> trims;
    ASSERT_EQ(cam.get_FilterPositionTrim(&trims), 0u);
    EXPECT_EQ(trims, (std::vector<short>{-1, -2, -3, -4, -5, -6, -7}));
    ASSERT_EQ(cam.put_FilterPositionTrim({100, 101, 102, 103, 104, 105}), 0u);
    ASSERT_EQ(cam.get_FilterPositionTrim(&trims), 0u);
    EXPECT_EQ(trims, (std::vector<short>{100, 101, 102, 103, 104, 105, -7}));
    section = ini()[profileSection("Seven")];
    EXPECT_EQ(section["FilterTrim6"], "105");
    EXPECT_EQ(section["FilterTrim7"], "-7");

    // Offsets: the low 32 bits go in, widened with their sign coming out.
    std::vector<long> offsets(5);
    ASSERT_EQ(cam.get_FocusOffset(offsets.data()), 0u);
    EXPECT_EQ(offsets, (std::vector<long>{10, 20, 30, 40, 50}));
    const std::vector<long> newOffsets{(1L << 32) + 5, -7, 0xFFFFFFFFL, 1L << 31, 0};
    ASSERT_EQ(cam.put_FocusOffset(newOffsets.data()), 0u);
    ASSERT_EQ(cam.get_FocusOffset(offsets.data()), 0u);
    EXPECT_EQ(offsets, (std::vector<long>{5, -7, -1, -(1L << 31), 0}));
    section = ini()[profileSection("Seven")];
    EXPECT_EQ(section["FilterFocusOffset1"], "5");
    EXPECT_EQ(section["FilterFocusOffset6"], "60");
    EXPECT_TRUE(camera->requests().empty());
}

TEST_F(FilterWheelOps, ChoosingAProfile) {
    connect();
    ASSERT_EQ(selected(), "Default");
    EXPECT_EQ(names(5), (std::vector<std::string>{"Position 1", "Position 2", "Position 3", "Position 4", "Position 5"}));

    // A name without a stored profile: an empty profile under that name, selected in the file.
    ASSERT_EQ(cam.put_SelectedFilterWheel("nothere"), 0u);
    EXPECT_EQ(selected(), "nothere");
    EXPECT_EQ(ini()[prefix()]["SelectedMainFilterWheel"], "nothere");
    std::vector<std::string> untouched(5, "x");
    EXPECT_EQ(cam.get_Names(untouched.data()), 0u);
    EXPECT_EQ(untouched, std::vector<std::string>(5, "x"));
    std::vector<short> trims{1};
    EXPECT_EQ(cam.get_FilterPositionTrim(&trims), 0u);
    EXPECT_TRUE(trims.empty());
    // The next read of the settings falls back to the default profile.
    bool led = false;
    ASSERT_EQ(cam.get_LEDEnabled(led), 0u);
    EXPECT_EQ(selected(), "Default");
    EXPECT_EQ(ini()[prefix()]["SelectedMainFilterWheel"], "Default");

    // A new profile is stored and selected in the file; it becomes current at the next read of the
    // settings or the next connection.
    const std::function<void()> adopt[] = {
        [&] { ASSERT_EQ(cam.get_LEDEnabled(led), 0u); },
        [&] {
            ASSERT_EQ(cam.put_Connected(false), 0u);
            connect();
        },
    };
    const char* newNames[] = {"LRGB", "Narrow"};
    std::string previous = "Default";
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(cam.NewFilterWheel(newNames[i]), 0u);
        auto file = ini();
        EXPECT_EQ(file[prefix()]["SelectedMainFilterWheel"], newNames[i]);
        EXPECT_EQ(file[prefix() + "/FilterWheel/Names"].count(newNames[i]), 1u);
        EXPECT_EQ(file[profileSection(newNames[i])]["NumFilters"], "5");
        EXPECT_EQ(file[profileSection(newNames[i])]["FilterName5"], "Position 5");
        EXPECT_EQ(selected(), previous);
        adopt[i]();
        EXPECT_EQ(selected(), newNames[i]);
        previous = newNames[i];
    }
    EXPECT_TRUE(camera->requests().empty());
}

TEST_F(FilterWheelOps, ListingAndDeletingProfiles) {
    storeProfile("1234", "alpha", {"x"});
    storeProfile("1234", "Blue", {"y", "z"});
    storeProfile("1234", "Default", {"d"});
    connect();
    ASSERT_EQ(selected(), "Default");
    std::vector<std::string> list{"stale"};
    ASSERT_EQ(cam.get_FilterWheelNames(&list), 0u);
    EXPECT_EQ(list, (std::vector<std::string>{"Blue", "Default", "alpha"}));
    EXPECT_EQ(names(5), (std::vector<std::string>{"d", "Unassigned", "Unassigned", "Unassigned", "Unassigned"}));
    ASSERT_EQ(cam.put_SelectedFilterWheel("Blue"), 0u);

    // Another profile: gone from the file, the current one unchanged.
    ASSERT_EQ(cam.DeleteFilterWheel("alpha"), 0u);
    EXPECT_EQ(ini().count(profileSection("alpha")), 0u);
    EXPECT_EQ(selected(), "Blue");
    EXPECT_EQ(names(5), (std::vector<std::string>{"y", "z", "Unassigned", "Unassigned", "Unassigned"}));
    // The current one: replaced by the default profile; the selection key still names it.
    ASSERT_EQ(cam.DeleteFilterWheel("Blue"), 0u);
    EXPECT_EQ(ini().count(profileSection("Blue")), 0u);
    EXPECT_EQ(selected(), "Default");
    EXPECT_EQ(names(5), (std::vector<std::string>{"Position 1", "Position 2", "Position 3", "Position 4", "Position 5"}));
    EXPECT_EQ(ini()[prefix()]["SelectedMainFilterWheel"], "Blue");
    ASSERT_EQ(cam.get_FilterWheelNames(&list), 0u);
    EXPECT_EQ(list, std::vector<std::string>{"Default"});
}

}  // namespace
