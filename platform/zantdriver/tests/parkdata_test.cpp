// Park data: the per-device entry in $HOME/.zant/ParkData.xml across restarts, the parked
// flag before any InitPark, several devices in one file, corrupt files and the park options.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "testmount.h"

namespace {

using zanttest::MountFixture;
using zanttest::TempDir;
using Mount = ZANT::Telescope;

using ParkData = MountFixture;

TEST_F(ParkData, PositionAndFlagSurviveARestart) {
    make();
    start();
    // No park file exists yet, so InitPark fails.
    EXPECT_FALSE(m->InitPark());  // no file yet
    EXPECT_NE(m->LoadParkData(), nullptr);
    // The setters write the entry to the park file at once, since the next mount below reads it
    // back without any explicit save.
    m->SetAxis1Park(180);
    m->SetAxis2Park(-33.9);
    m->SetParked(true);

    // A fresh mount is not parked until start loads the park file.
    make();  // the next program run
    EXPECT_FALSE(m->isParked());
    start();
    EXPECT_TRUE(m->isParked());  // known from initProperties, before any InitPark
    connect();
    // The status is set to idle first, so the switch to parked can only come from InitPark finding
    // the saved flag.
    m->mountStatus = Mount::MOUNT_IDLE;
    EXPECT_TRUE(m->InitPark());
    EXPECT_DOUBLE_EQ(m->GetAxis1Park(), 180);
    EXPECT_DOUBLE_EQ(m->GetAxis2Park(), -33.9);
    EXPECT_EQ(m->mountStatus, Mount::MOUNT_PARKED);
    EXPECT_EQ(onElement(lastSeen("TELESCOPE_PARK")), "PARK");
    const zant::Event position = lastSeen("TELESCOPE_PARK_POSITION");
    EXPECT_DOUBLE_EQ(position.element("PARK_AZ")->number, 180);

    // Not parked at last exit: InitPark touches neither the state nor the switch.
    m->SetParked(false);
    make();
    start();
    connect();
    m->mountStatus = Mount::MOUNT_TRACKING;
    IUResetSwitch(&m->parkProperty);
    m->parkProperty.sp[0].s = SWITCH_ON;
    EXPECT_TRUE(m->InitPark());
    EXPECT_EQ(m->mountStatus, Mount::MOUNT_TRACKING);
    EXPECT_EQ(IUFindOnSwitchIndex(&m->parkProperty), 0);
}

TEST_F(ParkData, DevicesKeepTheirOwnEntries) {
    // A device name holding '<', '&' and '"' must survive being written into the shared XML file
    // and read back as the same entry.
    make(0x13F, 4, "Mount <A> & \"B\"");
    start();
    m->SetAxis1Park(10);
    m->SetAxis2Park(20);
    m->SetParked(true);
    // The second device never sets the parked flag, so its entry reads back as not parked.
    make(0x13F, 4, "Other");
    start();
    m->SetAxis1Park(30);
    m->SetAxis2Park(40);

    make(0x13F, 4, "Mount <A> & \"B\"");
    start();
    EXPECT_TRUE(m->InitPark());
    EXPECT_TRUE(m->isParked());
    EXPECT_DOUBLE_EQ(m->GetAxis1Park(), 10);
    make(0x13F, 4, "Other");
    start();
    EXPECT_TRUE(m->InitPark());
    EXPECT_FALSE(m->isParked());
    EXPECT_DOUBLE_EQ(m->GetAxis2Park(), 40);
}

TEST_F(ParkData, CorruptFileCountsAsAbsentAndIsKeptAside) {
    const std::string path = home.home() + "/.zant/ParkData.xml";
    struct Case {
        const char* content;
        bool movedAside;  // a bad entry in a sound file is simply replaced
    };
    // Two files that are not sound park data are moved aside whole; the third is sound XML with a
    // bad a1 value, and only its entry is replaced.
    for (const Case c :
         {Case{"<parkdata><park d=\"Test Mount\" parked=\"1\"", true}, Case{"<other/>", true},
          Case{"<parkdata><park d=\"Test Mount\" parked=\"1\" a1=\"x\" a2=\"1\"/></parkdata>", false}}) {
        const std::string content = c.content;
        // Events and any earlier .corrupt copy are cleared so each case is checked on its own.
        h.clear();
        std::remove((path + ".corrupt").c_str());
        (void)::mkdir((home.home() + "/.zant").c_str(), 0700);
        std::ofstream(path) << content;
        make();
        start();
        EXPECT_FALSE(m->isParked());
        EXPECT_FALSE(m->InitPark());
        EXPECT_TRUE(h.sawMessage("unreadable")) << content;
        m->SetAxis1Park(5);  // the rewrite moves the bad file aside first
        EXPECT_EQ(TempDir::read(path + ".corrupt"), c.movedAside ? content : "");
        // A fresh mount reads the rewritten file, which now holds a1 = 5.
        make();
        start();
        EXPECT_TRUE(m->InitPark());
        EXPECT_DOUBLE_EQ(m->GetAxis1Park(), 5);
    }
}

// A FIFO would block the start for ever, a link could point anywhere: both count as unreadable.
TEST_F(ParkData, ANonRegularFileIsUnreadableAndNeverBlocks) {
    const std::string folder = home.home() + "/.zant";
    const std::string path = folder + "/ParkData.xml";
    const std::string elsewhere = home.home() + "/elsewhere.xml";
    // The link target holds a valid entry with parked set, so isParked staying false below shows
    // the link was not followed.
    std::ofstream(elsewhere) << "<parkdata><park d=\"Test Mount\" parked=\"1\" a1=\"1\" a2=\"2\"/></parkdata>";
    (void)::mkdir(folder.c_str(), 0700);
    for (const char* kind : {"fifo", "folder", "link"}) {
        const std::string k = kind;
        // Makes the park path a FIFO, a folder or a symbolic link, one kind per pass.
        ASSERT_EQ(k == "fifo" ? ::mkfifo(path.c_str(), 0600)
                  : k == "folder" ? ::mkdir(path.c_str(), 0700)
                                  : ::symlink(elsewhere.c_str(), path.c_str()),
                  0);
        h.clear();
        make();
        start();
        EXPECT_FALSE(m->isParked()) << kind;
        EXPECT_FALSE(m->InitPark()) << kind;
        EXPECT_TRUE(h.sawMessage("unreadable")) << kind;
        // The path is removed again so the next kind can be created in its place.
        ASSERT_EQ(k == "folder" ? ::rmdir(path.c_str()) : ::unlink(path.c_str()), 0);
    }
}

TEST_F(ParkData, ParkOptionsAndPositionRequests) {
    make();
    start();
    connect();
    EXPECT_TRUE(switches("TELESCOPE_PARK_OPTION", {{"PARK_CURRENT", SWITCH_ON}}));
    EXPECT_TRUE(switches("TELESCOPE_PARK_OPTION", {{"PARK_DEFAULT", SWITCH_ON}}));
    EXPECT_EQ((std::vector<std::string>{"SetCurrentPark", "SetDefaultPark"}), m->calls);
    // After each park option runs, no switch stays on and the property shows OK.
    EXPECT_EQ(IUFindOnSwitchIndex(&m->parkOptionProperty), -1);
    EXPECT_EQ(m->parkOptionProperty.s, STATE_OK);
    // The altitude shown after the default park option is 90.
    EXPECT_DOUBLE_EQ(lastSeen("TELESCOPE_PARK_POSITION").element("PARK_ALT")->number, 90);

    const std::string path = home.home() + "/.zant/ParkData.xml";
    std::remove(path.c_str());
    // With the file removed, writing the park data recreates it with the altitude 90 as a2.
    EXPECT_TRUE(switches("TELESCOPE_PARK_OPTION", {{"PARK_WRITE_DATA", SWITCH_ON}}));
    EXPECT_NE(TempDir::read(path).find("a2=\"90\""), std::string::npos);

    // A refused option makes the request return false and the option property turn alert.
    m->answer["SetCurrentPark"] = false;
    EXPECT_FALSE(switches("TELESCOPE_PARK_OPTION", {{"PARK_CURRENT", SWITCH_ON}}));
    EXPECT_EQ(m->parkOptionProperty.s, STATE_ALERT);

    // Azimuth and altitude positions: in range stored and written, out of range refused.
    EXPECT_TRUE(numbers("TELESCOPE_PARK_POSITION", {{"PARK_AZ", 270}, {"PARK_ALT", 10}}));
    // The next mount reads the stored azimuth 270 from the file.
    make();
    start();
    EXPECT_TRUE(m->InitPark());
    EXPECT_DOUBLE_EQ(m->GetAxis1Park(), 270);
    connect();
    // 361 and -91 are refused, the stored azimuth stays 270, and the position property turns
    // alert.
    EXPECT_FALSE(numbers("TELESCOPE_PARK_POSITION", {{"PARK_AZ", 361}}));
    EXPECT_FALSE(numbers("TELESCOPE_PARK_POSITION", {{"PARK_ALT", -91}}));
    EXPECT_DOUBLE_EQ(m->GetAxis1Park(), 270);
    EXPECT_EQ(m->parkPositionProperty.s, STATE_ALERT);
}

}  // namespace
