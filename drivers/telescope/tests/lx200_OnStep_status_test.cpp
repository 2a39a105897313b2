// The OnStep mount's status poll, errors, sync, park, tracking, date and site, PEC, alignment and
// focusers against the simulated OnStep controller on a pseudo-terminal.
#include <libnova/ln_types.h>

#include <chrono>
#include <cmath>

#include "onstepfixture.h"
#include "zanttest/child.h"

using namespace onsteptest;
using ZANT::Telescope;

namespace {

// Fixture for the OnStep status tests. A poll is driven entirely by the virtual clock, and the
// simulator's model is edited between polls to change what the next poll reads.
class OnStepStatusTest : public OnStepTest {
protected:
    // One poll: the harness runs the poll timer on its virtual clock.
    void poll() { h->advance(static_cast<int64_t>(mount->pollingPeriod)); }

    // Applies `f` to the onStep part of the simulator's model only. Replies after this call come
    // from the edited state.
    void change(const std::function<void(mountsim::OnStepState&)>& f) {
        sim->updateModel([&](mountsim::MountModel& m) { f(m.onStep); });
    }
    // Sets the status string the simulator returns. Its letters are what the driver decodes into
    // motion, park and the other fields.
    void status(const std::string& reply) {
        change([&](mountsim::OnStepState& o) { o.status = reply; });
    }
    std::string text(const std::string& property, const std::string& element) {
        const auto* e = lastElement(property, element);
        return e ? e->value : "<none>";
    }
    std::string shown(const std::string& element) { return text("OnStep Status", element); }
    // Answers the next `command` with `reply` in place of the simulator's own.
    void answer(const std::string& command, const std::string& reply) {
        sim->injectFault(command, Fault::garbage(reply));
    }
    // The commands one poll sends.
    Commands pollCommands() {
        // Records only the commands sent during this single poll, in order.
        const auto before = mark();
        poll();
        return since(before);
    }
};

}  // namespace

// ---- Status decoding ----

TEST_F(OnStepStatusTest, TheFirstStatusReplyDecodesMotionParkAndTheOtherLetters) {
    // Each row pairs one status reply with the mountStatus, the texts and the mountType it must
    // produce. Only the listed texts are checked. The last row ends in ';', which is no error
    // code: it shows "Unspecified Error", and the raw reply appears without its '#'.
    struct Case {
        const char* reply;
        Telescope::TelescopeStatus mountStatus;
        std::vector<std::pair<std::string, std::string>> texts;
        int mountType;
    } cases[] = {
        {"nNpE0#", Telescope::MOUNT_IDLE, {{"Tracking", "Idle"}, {"Park", "UnParked"}, {"Error", "None"}}, 0},
        {"NpE0#",
         Telescope::MOUNT_TRACKING,
         {{"Tracking", "Tracking"}, {"Refractoring", "Refractoring Off"}},
         0},
        {"nE0#", Telescope::MOUNT_SLEWING, {{"Tracking", "Slewing"}, {"Multi-Axis Tracking", "N/A"}}, 0},
        {"NptsK0#",
         Telescope::MOUNT_TRACKING,
         {{"Refractoring", "Full Comp"},
          {"Multi-Axis Tracking", "Single Axis"},
          {"Mount Type", "Fork Mount"}},
         1},
        {"NprkRS0#",
         Telescope::MOUNT_TRACKING,
         {{"Refractoring", "Refractory Comp"},
          {"Multi-Axis Tracking", "2-Axis"},
          {"Pec", "Recorded"},
          {"TimeSync", "PPS / GPS Sync Ok"},
          {"Mount Type", "Fork Alt Mount"}},
         2},
        {"nNPHA0#",
         Telescope::MOUNT_PARKED,
         {{"Park", "At Home and Parked"}, {"Mount Type", "AltAZ Mount"}},
         3},
        {"nNIE0#", Telescope::MOUNT_PARKING, {{"Park", "Park in Progress"}, {"Pec", "N/A"}}, 0},
        {"nNpwWE0#", Telescope::MOUNT_IDLE, {{"Park", "Waiting at Home"}, {"Pec", "Autorecord"}}, 0},
        {"NpEB#", Telescope::MOUNT_TRACKING, {{"Error", "Goto Err Goto"}}, 0},
        {"NpEZ#", Telescope::MOUNT_TRACKING, {{"Error", "Unknown Error"}}, 0},
        {"NpE;#", Telescope::MOUNT_TRACKING, {{"Error", "Unspecified Error"}, {":GU# return", "NpE;"}}, 0},
    };
    // Every case is decoded as the first reply after a fresh connect, because TearDown and SetUp
    // rebuild the fixture at the end of each pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        connected();
        status(c.reply);
        poll();
        EXPECT_EQ(mount->mountStatus, c.mountStatus);
        for (const auto& [element, value] : c.texts) EXPECT_EQ(shown(element), value) << element;
        EXPECT_EQ(mount->mountType, c.mountType);
        TearDown();
        SetUp();
    }
}

TEST_F(OnStepStatusTest, LaterRepliesChangeOnlyWhatChangedAndHomePauseFollowsItsLetter) {
    connected();
    // The reply carries a goto error and the letter that turns HomePause element "2" on.
    status("NpEuB#");
    poll();
    EXPECT_EQ(shown("Error"), "Goto Err Goto");
    EXPECT_EQ(text("HomePause", "2"), "On");
    EXPECT_EQ(messagesOf("HomePause"), std::vector<std::string>{"Pause at Home Enabled"});

    // The same reply again: only the error text goes back to "None".
    h->clear();
    // mountStatus is forced to idle so the check below can show that an unchanged reply does not
    // re-decode motion.
    mount->mountStatus = Telescope::MOUNT_IDLE;
    poll();
    EXPECT_EQ(shown("Error"), "None");
    EXPECT_EQ(shown("Tracking"), "Tracking");
    EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_IDLE);
    // An unchanged HomePause letter sends no new HomePause update at all.
    EXPECT_FALSE(h->last(Kind::Set, "HomePause"));

    // An empty reply after a non-empty one has no error character.
    status("#");
    // A reply of just "#" has neither the error nor the home-pause letter, so the error becomes
    // "Unknown Error" and element "1" is switched on.
    poll();
    EXPECT_EQ(shown("Error"), "Unknown Error");
    EXPECT_EQ(text("HomePause", "1"), "On");
}

TEST_F(OnStepStatusTest, ParkProgressIsTakenFromTheLettersAgainstTheParkedState) {
    connected();
    // An unparked reply comes first, so the parking, parked and failed letters below are each
    // taken against a known parked state.
    status("NpE0#");
    poll();
    EXPECT_FALSE(mount->isParked());

    h->clear();
    status("nNIE0#");
    poll();
    EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_PARKING);
    EXPECT_EQ(shown("Park"), "Park in Progress");
    EXPECT_TRUE(logged("OnStep Parking in Progress...", ZANT::Logger::DBG_SESSION));

    status("nNPE0#");
    poll();
    EXPECT_TRUE(mount->isParked());
    EXPECT_EQ(shown("Park"), "Parked");

    // 'F' in place of 'P' reports a failed park, leaves the mount unparked, and logs at error
    // level.
    status("nNFE0#");
    poll();
    EXPECT_FALSE(mount->isParked());
    EXPECT_EQ(shown("Park"), "Parking Failed");
    EXPECT_TRUE(logged("OnStep Parking failed, need to re Init OnStep at home", ZANT::Logger::DBG_ERROR));
}

TEST_F(OnStepStatusTest, APollOfAGermanMountWithBothFocusersAndPecReadsEverythingInOrder) {
    // The default model is a German mount. focuser2 and pecStatus add the second focuser's ":f"
    // reads and the PEC status read to the poll.
    mountsim::MountModel model;
    model.onStep.focuser2 = true;
    model.onStep.pecStatus = 'P';
    model.onStep.alignCurrent = 1;
    model.onStep.alignStars = 3;
    connected(model);
    auto before = mark();
    switchOn("PEC Operations", "Clear");
    ASSERT_TRUE(sent(before, {":$QZZ#"}));
    // The full order of one poll: position, status, then settings, meridian, pier and weather
    // reads, alignment, focuser 1, focuser 2, and finally PEC.
    EXPECT_EQ(pollCommands(),
              (Commands{":GR#",   ":GD#",   ":GU#",   ":Gm#",   ":%BD#",  ":%BR#",  ":GX90#", ":GX95#",
                        ":GX96#", ":GXE9#", ":GXEA#", ":GX9A#", ":GX9C#", ":GX9B#", ":GX9E#", ":A?#",
                        ":GX02#", ":GX03#", ":FG#",   ":FT#",   ":FM#",   ":FI#",   ":fG#",   ":$QZ?#"}));

    // A fork mount skips the meridian reads from the poll that tells it so.
    status("NpK0#");
    // Runs the poll after the fork-mount reply and checks that none of the four meridian reads
    // appears anywhere in it.
    for (const auto& c : pollCommands())
        for (const char* skipped : {":GX95#", ":GX96#", ":GXE9#", ":GXEA#"}) EXPECT_NE(c, skipped);
}

TEST_F(OnStepStatusTest, ThePollShowsTheControllersSettingsWeatherAndPierSide) {
    mountsim::MountModel model;
    model.onStep.backlashDec = 12;
    model.onStep.guideRate = 0.75;
    model.onStep.autoFlip = true;
    model.onStep.preferredSide = 'W';
    model.onStep.meridianWest = 20;
    model.onStep.temperature = 12.5;
    // A pier reply of "?" leaves both PIER_EAST and PIER_WEST off.
    model.onStep.pierSide = "?";
    connected(model);
    poll();
    EXPECT_EQ(lastElement("Backlash", "Backlash DEC")->number, 12);
    EXPECT_EQ(lastElement("GUIDE_RATE", "GUIDE_RATE_NS")->number, 0.75);
    EXPECT_EQ(text("AutoFlip", "2"), "On");
    EXPECT_EQ(text("Preferred Pier Side", "1"), "On");
    EXPECT_EQ(lastElement("Minutes Past Meridian", "West")->number, 20);
    EXPECT_EQ(lastElement("WEATHER_PARAMETERS", "WEATHER_TEMPERATURE")->number, 12.5);
    EXPECT_EQ(lastState("WEATHER_PARAMETERS"), STATE_OK);
    EXPECT_EQ(text("TELESCOPE_PIER_SIDE", "PIER_EAST"), "Off");
    EXPECT_EQ(text("TELESCOPE_PIER_SIDE", "PIER_WEST"), "Off");

    // The same pier reply again changes nothing; a reply holding no number keeps the old value.
    h->clear();
    // A non-numeric reply to ":GX9A#" is ignored, so the temperature keeps 12.5. This shows that
    // ":GX9A#" is the temperature read.
    answer(":GX9A#", "abc#");
    poll();
    // The pier reply is unchanged, so no pier-side update is sent.
    EXPECT_FALSE(h->last(Kind::Set, "TELESCOPE_PIER_SIDE"));
    EXPECT_EQ(lastElement("WEATHER_PARAMETERS", "WEATHER_TEMPERATURE")->number, 12.5);
    change([](mountsim::OnStepState& o) { o.pierSide = "E"; });
    poll();
    EXPECT_EQ(text("TELESCOPE_PIER_SIDE", "PIER_EAST"), "On");
}

TEST_F(OnStepStatusTest, APositionThatCannotBeReadEndsThePoll) {
    connected();
    // If ":GR#" gets no reply, the poll stops at once: only that command is sent and the
    // equatorial coordinates go to alert.
    sim->injectFault(":GR#", Fault::silence());
    const auto commands = pollCommands();
    EXPECT_EQ(commands, Commands{":GR#"});
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_ALERT);
    EXPECT_EQ(h->last(Kind::Set, "EQUATORIAL_EOD_COORD")->message, "Error reading RA/DEC.");
}

// ---- Slew errors and sync ----

TEST_F(OnStepStatusTest, SlewAndSyncErrorsAreReportedByTheirCodes) {
    mountsim::MountModel model;
    // slewRefusal 4 makes the simulator refuse the slew with code 4, which the driver logs as
    // "Mount is Parked".
    model.slewRefusal = 4;
    connected(model);
    h->newSwitches(OS, "ON_COORD_SET", {{"SLEW", SWITCH_ON}});
    h->newNumbers(OS, "EQUATORIAL_EOD_COORD", {{"RA", 5}, {"DEC", 20}});
    EXPECT_TRUE(logged("OnStep slew/syncError: Mount is Parked", ZANT::Logger::DBG_ERROR));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_ALERT);

    h->clear();
    // The state is reset to OK so each direct slewError call below shows its own effect: code 0
    // leaves OK, and -3 is outside the known codes and sets alert.
    mount->eqCoordsProperty.s = STATE_OK;
    mount->slewError(0);
    EXPECT_TRUE(logged("OnStep slew/syncError called with value 0-goto possible, this is normal operation"));
    EXPECT_EQ(mount->eqCoordsProperty.s, STATE_OK);
    mount->slewError(-3);
    EXPECT_TRUE(logged("Not in range of values that should be returned! INVALID, Something went wrong!"));
    EXPECT_EQ(mount->eqCoordsProperty.s, STATE_ALERT);

    struct Case {
        const char* reply;
        bool ok;
        const char* line;
        const char* errorLine;
    } syncs[] = {
        {"N/A", true, "OnStep: Synchronization successful.", ""},
        {"E4", false, "Sync failed with response: E4, Error code: 4",
         "OnStep slew/syncError: Mount is Parked"},
        {"E", false, "Sync failed with response: E, Error code: -1", "INVALID, Something went wrong!"}};
    for (const auto& c : syncs) {
        SCOPED_TRACE(c.reply);
        h->clear();
        change([&](mountsim::OnStepState& o) { o.syncReply = c.reply; });
        // Syncs to RA 6, DEC 30. The result, the log lines, the coordinate state and the user
        // message must all agree with the reply.
        EXPECT_EQ(mount->Sync(6, 30), c.ok);
        EXPECT_TRUE(logged(c.line));
        if (*c.errorLine) {
            EXPECT_TRUE(logged(c.errorLine, ZANT::Logger::DBG_ERROR));
        }
        EXPECT_EQ(mount->eqCoordsProperty.s, c.ok ? STATE_OK : STATE_ALERT);
        EXPECT_EQ(h->sawMessage("Synchronization failed."), !c.ok);
    }
}

// ---- Park, unpark, park positions, tracking ----

TEST_F(OnStepStatusTest, AParkDuringASlewAbortsItAndTheLettersFinishIt) {
    mountsim::MountModel model;
    // slewSpeed 0.01 keeps the slew running, so the park request arrives during it.
    model.slewSpeed = 0.01;
    connected(model);
    h->newSwitches(OS, "ON_COORD_SET", {{"SLEW", SWITCH_ON}});
    h->newNumbers(OS, "EQUATORIAL_EOD_COORD", {{"RA", 5}, {"DEC", 20}});
    ASSERT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_BUSY);

    const auto before = mark();
    h->newSwitches(OS, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    // Parking during a slew sends the abort first and then the park command.
    EXPECT_TRUE(sent(before, {":Q#", ":hP#"}));
    EXPECT_TRUE(h->sawMessage("Slew aborted."));
    EXPECT_EQ(lastState("TELESCOPE_PARK"), STATE_BUSY);
    // Polls up to four times until the status letters report parked. The driver's own park request
    // does not mark it parked by itself.
    for (int i = 0; i < 4 && !mount->isParked(); ++i) poll();
    EXPECT_TRUE(mount->isParked());
    EXPECT_EQ(shown("Park"), "Parked");
}

TEST_F(OnStepStatusTest, CommandsAnsweredWithoutTerminatorCountAsDoneAndRepliesOrAClosedPortAsNot) {
    connected();
    EXPECT_TRUE(mount->UnPark());
    EXPECT_TRUE(mount->SetTrackEnabled(false));
    // Commands that normally get no terminated answer now get "0#", which the driver counts as a
    // refusal.
    change([](mountsim::OnStepState& o) { o.unansweredReply = "0#"; });
    EXPECT_FALSE(mount->UnPark());
    EXPECT_FALSE(mount->SetTrackEnabled(true));
    EXPECT_TRUE(logged("===CMD==> Track On 0", ZANT::Logger::DBG_ERROR));
    EXPECT_FALSE(mount->SetCurrentPark());
    EXPECT_TRUE(logged("===CMD==> Set Park Pos 0", ZANT::Logger::DBG_WARNING));

    // Clearing the reply restores the no-answer behaviour, which counts as success.
    change([](mountsim::OnStepState& o) { o.unansweredReply.clear(); });
    mount->currentRA = 7.5;
    mount->currentDE = 33;
    EXPECT_TRUE(mount->SetCurrentPark());
    // SetCurrentPark takes the current RA 7.5 and DE 33 as axis 1 and axis 2 park positions.
    EXPECT_EQ(mount->GetAxis1Park(), 7.5);
    EXPECT_EQ(mount->GetAxis2Park(), 33);
    EXPECT_TRUE(logged("Park Value set to current position", ZANT::Logger::DBG_WARNING));
    EXPECT_TRUE(mount->SetDefaultPark());
    // The default park is axis 1 = 20 and axis 2 = 80.
    EXPECT_EQ(mount->GetAxis1Park(), 20);
    EXPECT_EQ(mount->GetAxis2Park(), 80);
    EXPECT_TRUE(h->sawMessage("Setting Park Data to Default."));

    // The far side gone: nothing was carried out.
    sim->stop();
    h->clear();
    EXPECT_FALSE(mount->UnPark());
    EXPECT_FALSE(mount->SetTrackEnabled(true));
    EXPECT_TRUE(logged(":hR# could not be sent", ZANT::Logger::DBG_ERROR));
}

TEST_F(OnStepStatusTest, CustomRatesDateAndSiteGoOutInOnStepsForms) {
    connected();
    auto before = mark();
    // Rates go out with six decimals: 15.0 becomes ":RA15.000000#" and 0.0 becomes ":RE0.000000#".
    EXPECT_TRUE(mount->SetTrackRate(15.0, 0.0));
    EXPECT_TRUE(sent(before, {":RA15.000000#", ":RE0.000000#"}));
    EXPECT_TRUE(logged("Custom RA and DE Rates successfully set"));
    // After ":RA" is refused, the DE rate is never sent.
    refuse(":RA");
    before = mark();
    EXPECT_FALSE(mount->SetTrackRate(15.0, 0.0));
    EXPECT_TRUE(sent(before, {":RA15.000000#"}));

    ln_date utc{2021, 3, 15, 10, 0, 0.0};
    before = mark();
    // The date goes out as ":SC" with month/day/two-digit year.
    EXPECT_TRUE(mount->updateTime(&utc, 2));
    EXPECT_TRUE(inOrderSince(before, {":SC03/15/21#"}));

    struct Case {
        double longitude;
        const char* command;
    } sites[] = {{10, ":Sg350:00#"}, {0, ":Sg360:00#"}, {-10, ":Sg010:00#"}};
    for (const auto& c : sites) {
        before = mark();
        EXPECT_TRUE(mount->updateLocation(45.5, c.longitude, 0));
        EXPECT_TRUE(sent(before, {c.command, ":St+45:30:00#"}));
    }
}

// ---- PEC ----

TEST_F(OnStepStatusTest, PecRequestsSendTheirCommandsAndThePollShowsThePecState) {
    connected();
    auto before = mark();
    switchOn("PEC Operations", "Clear");
    switchOn("TELESCOPE_PEC", "PEC_ON");
    EXPECT_TRUE(sent(before, {":$QZZ#", ":$QZ+#"}));
    EXPECT_EQ(text("TELESCOPE_PEC", "PEC_ON"), "On");
    EXPECT_NE(lastState("TELESCOPE_PEC"), STATE_ALERT);

    // Each row is a reply to the PEC status read (none meaning silence), the one "PEC Status"
    // element expected on, both property states, the index-detect state, and whether PEC polling
    // continues.
    struct Case {
        std::optional<std::string> reply;  // none: silence
        const char* on;                    // "PEC Status" element on, or "" for none
        IPState statusState, operationsState;
        bool indexDetected, stillPolled;
    } cases[] = {{"P.#", "Playing", STATE_BUSY, STATE_IDLE, true, true},
                 {"R#", "Recording", STATE_OK, STATE_BUSY, false, true},
                 {std::nullopt, "", STATE_ALERT, STATE_ALERT, false, true},
                 {"I#", "OFF", STATE_OK, STATE_IDLE, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply ? *c.reply : "silence");
        if (c.reply)
            answer(":$QZ?#", *c.reply);
        else
            sim->injectFault(":$QZ?#", Fault::silence());
        poll();
        auto pec = h->last(Kind::Set, "PEC Status");
        ASSERT_TRUE(pec);
        // Exactly the expected element is on. When `on` is empty, every element must be off.
        for (const auto& e : pec->elements) EXPECT_EQ(e.value == "On", e.name == c.on) << e.name;
        EXPECT_EQ(pec->state, c.statusState);
        EXPECT_EQ(lastState("PEC Operations"), c.operationsState);
        EXPECT_EQ(text("PEC Index Detect", "Detected"), c.indexDetected ? "On" : "Off");
        EXPECT_EQ(mount->pecPollEnabled, c.stillPolled);
    }
    before = mark();
    poll();
    // After "I#" turned PEC polling off, the next poll no longer asks for PEC status.
    EXPECT_EQ(countSince(before, ":$QZ?#"), 0u);

    // Reading a PEC file is not offered by the controller: logged, nothing sent.
    before = mark();
    switchOn("PEC File", "Read");
    EXPECT_TRUE(nothingSentSince(before));
    EXPECT_TRUE(logged("PEC Reading NOT Implemented", ZANT::Logger::DBG_ERROR));
}

TEST_F(OnStepStatusTest, AnAltAzMountPlaysNoPec) {
    connected();
    // 'A' in the status marks an Alt-Az mount, so the later PEC_ON sends nothing and turns PEC
    // polling off.
    status("NpA0#");
    poll();
    const auto before = mark();
    switchOn("TELESCOPE_PEC", "PEC_ON");
    EXPECT_TRUE(nothingSentSince(before));
    EXPECT_TRUE(logged("does not support PEC due to being Alt-Az, PEC Ignored going forward"));
    EXPECT_FALSE(mount->pecPollEnabled);
}

// ---- Alignment ----

TEST_F(OnStepStatusTest, AnAlignmentStartsWithNoMoreStarsThanTheControllerTakes) {
    connected();
    switchOn("AlignStars", "9");
    // The first digit of the ":A?#" reply is the controller's maximum star count. Nine stars
    // requested against a maximum of 6 is capped, so ":A6#" goes out.
    answer(":A?#", "600#");
    auto before = mark();
    switchOn("NewAlignStar", "0");
    EXPECT_TRUE(logged("Tried to start Align with too many stars."));
    EXPECT_TRUE(inOrderSince(before, {":A?#", ":A6#"}));
    EXPECT_EQ(text("NAlign Process", "0"), "Align STARTED");

    // A maximum that is no digit is a failed read: nothing goes out.
    h->clear();
    // A reply with no digit is a failed read. Only the query and the poll's ":GX02#"/":GX03#" may
    // appear after it.
    answer(":A?#", "#");
    before = mark();
    switchOn("NewAlignStar", "0");
    EXPECT_TRUE(logged("Getting Max Star: response Error"));
    for (const auto& c : since(before)) EXPECT_TRUE(c == ":A?#" || c == ":GX02#" || c == ":GX03#") << c;
}

TEST_F(OnStepStatusTest, TheAlignmentStatusShowsProgressAndAnnouncesTheEndOnce) {
    connected();
    // A polar altitude error of 3600 is shown as the start of the ErrAlign text, "3600'' /".
    change([](mountsim::OnStepState& o) { o.polarErrorAlt = 3600; });
    // From "623#" the display shows "Star 2/3", and element "5" shows the maximum, 6.
    answer(":A?#", "623#");
    poll();
    EXPECT_EQ(text("NAlign Process", "4"), "623 Manual Align: Star 2/3");
    EXPECT_EQ(text("NAlign Process", "5"), "6");

    // Two polls with the same finished reply: the done message must appear once across both, not
    // once per poll.
    for (int i = 0; i < 2; ++i) {
        answer(":A?#", "632#");
        poll();
    }
    EXPECT_EQ(text("NAlign Process", "4"), "Manual Align: Completed");
    int announced = 0;
    for (const auto& l : h->events()) announced += l.message == "Alignment Done - May still be calculating";
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(text("ErrAlign Process", "0").rfind("3600'' /", 0), 0u) << text("ErrAlign Process", "0");
}

TEST_F(OnStepStatusTest, AddingWritingAndRefiningTheAlignment) {
    connected();
    switchOn("NewAlignStar", "1");
    EXPECT_EQ(lastState("NewAlignStar"), STATE_BUSY);
    // Refusing ":A+" makes the next add-star request fail with alert.
    refuse(":A+");
    switchOn("NewAlignStar", "1");
    EXPECT_EQ(lastState("NewAlignStar"), STATE_ALERT);
    EXPECT_TRUE(logged("Adding Align failed"));

    auto before = mark();
    // NewAlignStar2 element "0" writes the alignment with ":AW#" and reports it finished.
    switchOn("NewAlignStar2", "0");
    EXPECT_TRUE(inOrderSince(before, {":AW#"}));
    EXPECT_EQ(text("NAlign Process", "0"), "Align FINISHED");

    before = mark();
    // The AlignMP request sends ":MP#" exactly once and must not report failure.
    switchOn("AlignMP", "1");
    EXPECT_EQ(countSince(before, ":MP#"), 1u);
    EXPECT_EQ(lastState("AlignMP"), STATE_OK);
    EXPECT_FALSE(h->sawMessage("FAILED"));
}

// ---- Focusers ----

TEST_F(OnStepStatusTest, FocuserMovesStayWithinTheRangeTheControllerReports) {
    mountsim::MountModel model;
    model.onStep.focuser2 = true;
    connected(model);
    // The first poll reads focuser 1's range. Its maximum, 60000, bounds every absolute move after
    // it.
    poll();  // reads the range
    EXPECT_EQ(mount->focusAbsPosProperty.np[0].max, 60000);

    auto before = mark();
    // 60001 is one past the maximum, so the move is refused before anything is sent.
    EXPECT_EQ(mount->MoveAbsFocuser(60001), STATE_ALERT);
    EXPECT_TRUE(nothingSentSince(before));
    EXPECT_TRUE(logged("Unable to move focuser, out of range"));
    before = mark();
    h->newNumbers(OS, "ABS_FOCUS_POSITION", {{"FOCUS_ABSOLUTE_POSITION", 5000}});
    // Positions go out zero-padded to six digits: 5000 becomes ":FS005000#".
    EXPECT_TRUE(sent(before, {":FS005000#"}));
    EXPECT_EQ(lastState("ABS_FOCUS_POSITION"), STATE_BUSY);

    before = mark();
    h->newSwitches(OS, "FOCUS_MOTION", {{"FOCUS_INWARD", SWITCH_ON}});
    h->newNumbers(OS, "REL_FOCUS_POSITION", {{"FOCUS_RELATIVE_POSITION", 50}});
    EXPECT_EQ(mount->MoveFocuser(ZANT::FocuserInterface::FOCUS_OUT, 1, 1000), STATE_BUSY);
    // Inward 50 is sent as ":FR-050#". The timed outward move of 1000 goes out with six decimals.
    EXPECT_TRUE(sent(before, {":FR-050#", ":FR1000.000000#"}));

    struct Case {
        const char* property;
        const char* element;
        Commands commands;
    } switches[] = {{"Foc1Rate", "Focus1_2", {":FH#"}},
                    {"Foc2Rate", "Focus2_3", {":F3#"}},
                    {"Foc2Mot", "Focus2_In", {":f+#", ":fQ#"}}};
    for (const auto& c : switches) {
        SCOPED_TRACE(c.property);
        before = mark();
        switchOn(c.property, c.element);
        EXPECT_TRUE(sent(before, c.commands));
        EXPECT_EQ(lastState(c.property), STATE_OK);
        EXPECT_EQ(lastElement(c.property, c.element)->value, "Off");
    }
    // The stop comes at least RECEIVED_PAUSE after the start.
    EXPECT_GE(gap(":f+#", ":fQ#"), RECEIVED_PAUSE);

    before = mark();
    h->newNumbers(OS, "Foc2Targ", {{"FocusTarget2", 100}});
    // A relative move of 100 sends ":fR100#" and then reads both focuser positions back.
    EXPECT_TRUE(inOrderSince(before, {":fR100#", ":FG#", ":fG#"}));
    EXPECT_EQ(messagesOf("Foc2Targ").back(), "Focuser 2 position (relative) moved by 100");
    EXPECT_EQ(lastElement("Foc2Targ", "FocusTarget2")->number, 100);
    before = mark();
    // -30000 is refused before sending and turns the target property to alert.
    h->newNumbers(OS, "Foc2Targ", {{"FocusTarget2", -30000}});
    EXPECT_TRUE(nothingSentSince(before));
    EXPECT_EQ(lastState("Foc2Targ"), STATE_ALERT);
}

// ---- Simulation ----

TEST_F(OnStepStatusTest, ASimulatedMountParksAndUnparks) {
    startOnStep();
    // In simulation there is no port to probe, so no focuser query is logged and no focuser
    // property is defined.
    h->newSwitches(OS, "SIMULATION", {{"ENABLE", SWITCH_ON}});
    h->newSwitches(OS, "DEBUG", {{"ENABLE", SWITCH_ON}});
    h->newSwitches(OS, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    ASSERT_EQ(lastState("CONNECTION"), STATE_OK);
    // No port to probe for focusers: nothing is sent and none is offered.
    EXPECT_FALSE(logged("CMD <:FA#>"));
    EXPECT_FALSE(logged("CMD <:fA#>"));
    EXPECT_FALSE(h->last(Kind::Define, "Foc1Rate"));
    // Target and current position match, so the simulated park needs no movement before it
    // completes.
    mount->targetRA = mount->currentRA;  // parks where it stands
    mount->targetDE = mount->currentDE;
    h->newSwitches(OS, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_PARKING);
    EXPECT_TRUE(pollUntil([&] { return mount->isParked(); }));
    h->newSwitches(OS, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    EXPECT_FALSE(mount->isParked());
}

// ---- The program ----

TEST(OnStepProgramStatusTest, TheProgramConnectsSlewsParksAndUnparks) {
    // Runs the built OnStep program as a child process. XML requests go in on its input, and the
    // simulator serves a pseudo-terminal as the mount's port.
    mountsim::MountModel model;
    model.slewSpeed = 10;
    auto sim = mountsim::makeSimulator("lx200_OnStep", model);
    const std::string port = sim->servePty();
    const std::string program = LX200_PROGRAM_PATH;
    // The program is looked up in the same directory as LX200_PROGRAM_PATH.
    const std::string path = program.substr(0, program.rfind('/')) + "/zant_lx200_OnStep";
    zanttest::TempDir home;
    // HOME and ZANTPREFIX both point at a fresh temporary directory for the child.
    zanttest::ChildProcess child(path, {path}, {"HOME=" + home.path(), "ZANTPREFIX=" + home.path()});
    auto send = [&](const std::string& xml) { ASSERT_TRUE(child.writeLine(xml)); };
    const std::string dev = "d=\"LX200 OnStep\"";
    send("<getp/>");
    send("<newt " + dev + " p=\"DEVICE_PORT\"><e n=\"PORT\">" + port + "</e></newt>");
    send("<news " + dev + " p=\"CONNECTION\"><e n=\"CONNECT\">On</e></news>");
    ASSERT_NE(child.readUntilContains("Firmware Info", zanttest::Millis(20000)), "") << child.stderrText();
    send("<news " + dev + " p=\"ON_COORD_SET\"><e n=\"SLEW\">On</e></news>");
    send("<newn " + dev + " p=\"EQUATORIAL_EOD_COORD\"><e n=\"RA\">3</e><e n=\"DEC\">40</e></newn>");
    // Waits in the simulator's transcript for the slew command, so the later text checks follow a
    // real slew.
    EXPECT_TRUE(sim->transcript().waitForCount(":MS#", 1, zanttest::Millis(10000)));
    ASSERT_NE(child.readUntilContains("n=\"Tracking\">Slewing<", zanttest::Millis(20000)), "")
        << child.stderrText();
    ASSERT_NE(child.readUntilContains("n=\"Tracking\">Tracking<", zanttest::Millis(20000)), "")
        << child.stderrText();

    send("<news " + dev + " p=\"TELESCOPE_PARK\"><e n=\"PARK\">On</e></news>");
    EXPECT_NE(child.readUntilContains("n=\"Park\">Parked<", zanttest::Millis(20000)), "")
        << child.stderrText();
    send("<news " + dev + " p=\"TELESCOPE_PARK\"><e n=\"UNPARK\">On</e></news>");
    EXPECT_NE(child.readUntilContains("n=\"Park\">UnParked<", zanttest::Millis(30000)), "")
        << child.stderrText();
    // The transcript must hold slew, park and unpark in that order, though other commands may come
    // between them.
    EXPECT_TRUE(sim->transcript().hasSubsequence({":MS#", ":hP#", ":hR#"}));
    child.closeInput();
    // Closing the child's input must let it exit with status 0 within 15 seconds.
    EXPECT_EQ(child.wait(zanttest::Millis(15000)), 0);
}
