// The start of every camera-object test: a test home on virtual time, one simulated camera
// plugged in, and a camera object that returns codes instead of throwing.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CCCDCamera.h"
#include "TyxCameraSim.h"

namespace tyxtest {

class CameraFixture : public ::testing::Test {
protected:
    CameraFixture() {
        camera->details.serial = "1234";
        cam.put_UseStructuredExceptions(false);
    }
    // Connects the camera object and forgets the connection's requests.
    void connect() {
        ASSERT_EQ(cam.put_Connected(true), 0u) << lastError();
        camera->clearRequests();
    }
    // The last error as "0x%08x: text" (and clears it, as get_LastError does).
    std::string lastError() {
        std::string text;
        cam.get_LastError(text);
        return text;
    }
    // The requests since the last call, whole.
    std::vector<Bytes> sent() {
        std::vector<Bytes> out;
        for (const auto& r : camera->requests()) out.push_back(r.bytes);
        camera->clearRequests();
        return out;
    }

    TyxHome home;
    std::shared_ptr<TyxCamera> camera = zanttest::fakeftdi::plug(std::make_shared<TyxCamera>());
    CCCDCamera cam;
};

}  // namespace tyxtest
