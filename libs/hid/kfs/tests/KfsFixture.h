// Common start of the focuser tests: a temporary home folder, an empty hidapi fake and a short
// report pause, plus a helper that plugs in and opens one focuser.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zanttest/fake_hidapi.h>
#include <zanttest/tempdir.h>

#include <fstream>
#include <string>

#include "HidReports.h"
#include "KFSFocuser.h"
#include "KfsModel.h"

class KfsTest : public ::testing::Test {
protected:
    KfsTest() {
        zanttest::fakehid::reset();
        hidcommon::reportPauseMs = 1;
    }
    ~KfsTest() override { zanttest::fakehid::reset(); }

    // Plugs in a focuser (by default one that knows its position, so no restore at open) after
    // those already there, opens it and returns its ID; the model's record starts empty.
    int openFocuser(const std::string& path = "/dev/hidraw0", KfsModel::State initial = idleAt(1000)) {
        model = plugKfs(path, initial);
        const int count = KFSGetNum();
        int id = -1;
        EXPECT_EQ(KFSGetID(count - 1, &id), KFS_SUCCESS);
        EXPECT_EQ(KFSOpen(id), KFS_SUCCESS);
        model->clearSent();
        return id;
    }

    static KfsModel::State idleAt(int position) {
        KfsModel::State s;
        s.position = position;
        s.target = position;
        return s;
    }

    std::string configFolder() const { return home.home() + "/.QIV"; }
    std::string configFile() const { return configFolder() + "/KFSconfig.xml"; }
    void writeConfig(const std::string& content) const {
        ::mkdir(configFolder().c_str(), 0700);
        std::ofstream(configFile(), std::ios::binary | std::ios::trunc) << content;
    }

    zanttest::ScopedHome home;
    std::shared_ptr<KfsModel> model;
};
