// What the DSLR device tests share: a harness under a program name, the libgphoto2 fake reset,
// the device table emptied around each test, instant session sleeps and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gphoto_ccd.h"
#include "gphoto_ccd_testaccess.h"
#include "gphoto_driver.h"
#include "zant/harness.h"
#include "zanttest/fake_libgphoto2.h"
#include "zanttest/tempdir.h"

namespace gphototest {

namespace fg = zanttest::fakegphoto;
using zant::Event;

inline std::shared_ptr<fg::CameraModel> plugModel(const std::string& model, const std::string& port) {
    return fg::plug(std::make_shared<fg::CameraModel>(model, port));
}

inline std::vector<std::string> deviceNames() {
    std::vector<std::string> names;
    for (int i = 0; i < gphotoccd::deviceCountForTests(); ++i)
        names.push_back(gphotoccd::deviceForTests(i)->getDeviceName());
    return names;
}

// Names of the properties one kind of event concerned, in order.
inline std::vector<std::string> propertiesOf(const std::vector<Event>& events, Event::Kind kind) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.kind == kind) out.push_back(e.property);
    return out;
}

class CcdTest : public ::testing::Test {
protected:
    void SetUp() override {
        fg::reset();
        gphoto_set_sleep_hook([](int) {});
    }
    void TearDown() override {
        gphotoccd::resetForTests();
        gphoto_set_sleep_hook(nullptr);
        EXPECT_EQ(fg::violations(), 0);
    }

    // Starts the harness under `program` and asks for every property.
    void start(const char* program) {
        h = std::make_unique<zant::Harness>(program);
        h->getProperties();
    }
    GPhotoCCD& device(int index = 0) { return *gphotoccd::deviceForTests(index); }
    std::string name(int index = 0) { return device(index).getDeviceName(); }
    gphoto_driver* session(int index = 0) { return GPhotoCCDTest::session(device(index)); }
    bool connect(int index = 0) {
        h->newSwitches(name(index), "CONNECTION", {{"CONNECT", SWITCH_ON}});
        return device(index).isConnected();
    }
    void disconnect(int index = 0) { h->newSwitches(name(index), "CONNECTION", {{"DISCONNECT", SWITCH_ON}}); }
    void simulate(int index = 0) { h->newSwitches(name(index), "SIMULATION", {{"ENABLE", SWITCH_ON}}); }
    // Elements of the last define of a switch property: name, label and state.
    std::vector<std::string> switchLabels(const std::string& property) {
        std::vector<std::string> out;
        if (auto def = h->last(Event::Kind::Define, property))
            for (const auto& e : def->elements) out.push_back(e.label);
        return out;
    }
    std::string onElement(const ISwitchVectorProperty& svp) {
        for (int i = 0; i < svp.nsp; ++i)
            if (svp.sp[i].s == SWITCH_ON) return svp.sp[i].label;
        return "";
    }

    zanttest::ScopedHome home;
    std::unique_ptr<zant::Harness> h;
};

}  // namespace gphototest
