// Shared pieces of the Dwl tests: standard-error capture, USB device models of the maker's
// cameras and accessories on the libusb fake, and a fixture that leaves no device open.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "dwlalloc.h"
#include "dwlcamera.h"
#include "dwlconst.h"
#include "dwldebug.h"
#include "dwldevice.h"
#include "dwlunix.h"
#include "libdwl.h"
#include "zanttest/fake_libusb.h"

namespace dwltest {

namespace fu = zanttest::fakeusb;
using Bytes = std::vector<uint8_t>;

// Captures what is written to standard error (descriptor 2) while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(2);
        file_ = std::tmpfile();
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() { (void)text(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores standard error and gives everything captured.
    std::string text() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
            std::rewind(file_);
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) captured_.append(buf, n);
            std::fclose(file_);
        }
        return captured_;
    }

private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
    std::string captured_;
};

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The oldest queued reply for a read of `capacity` bytes; with none the read times out.
inline fu::Reply nextReply(std::deque<Bytes>& pending, uint8_t* data, std::size_t capacity) {
    if (pending.empty()) return fu::Reply::timeoutNow();
    const Bytes reply = pending.front();
    pending.pop_front();
    const std::size_t n = std::min(capacity, reply.size());
    std::memcpy(data, reply.data(), n);
    return fu::Reply::done(n);
}

// A device of the maker: vendor 0x0F18, the product string at index 1 and the serial at 2.
struct DwlDevice : fu::Device {
    DwlDevice(uint16_t product, std::vector<uint8_t> portPath, std::string serial = "",
              std::string productText = "")
        : Device(dwl::USB_VENDOR, product) {
        ports = std::move(portPath);
        if (!productText.empty()) {
            strings[1] = productText;
            descriptor.iProduct = 1;
        }
        if (!serial.empty()) {
            strings[2] = serial;
            descriptor.iSerialNumber = 2;
        }
    }
};

// A camera speaking command words: each frame written to the command endpoint is recorded, and
// the reply set for its command word waits for the next read on the reply endpoint.
struct CameraModel : DwlDevice {
    CameraModel(uint16_t product, uint16_t release, std::vector<uint8_t> portPath, std::string serial)
        : DwlDevice(product, std::move(portPath), std::move(serial), "Dwl camera") {
        descriptor.bcdDevice = release;
        const bool gen2 = product == dwl::PID_CAMERA_GEN2;
        out = gen2 ? dwl::EP_GEN2_OUT : dwl::EP_GEN1_OUT;
        in = gen2 ? dwl::EP_GEN2_IN : dwl::EP_GEN1_IN;
    }
    fu::Reply bulkOut(uint8_t endpoint, const uint8_t* data, std::size_t length) override {
        if (endpoint != out) return fu::Reply::stall();
        frames.emplace_back(data, data + length);
        if (length >= 2) {
            auto it = replies.find(static_cast<uint16_t>(data[0] << 8 | data[1]));
            if (it != replies.end()) pending.push_back(it->second);
        }
        return fu::Reply::done(length);
    }
    fu::Reply bulkIn(uint8_t endpoint, uint8_t* data, std::size_t capacity) override {
        if (endpoint != in) return fu::Reply::stall();
        return nextReply(pending, data, capacity);
    }
    // Frames that began with a command word.
    std::vector<Bytes> framesOf(uint16_t word) const {
        std::vector<Bytes> found;
        for (const auto& f : frames) {
            if (f.size() >= 2 && (f[0] << 8 | f[1]) == word) found.push_back(f);
        }
        return found;
    }

    uint8_t out;
    uint8_t in;
    std::map<uint16_t, Bytes> replies;
    std::deque<Bytes> pending;
    std::vector<Bytes> frames;
};

inline Bytes be16(std::initializer_list<uint16_t> words) {
    Bytes b;
    for (uint16_t w : words) {
        b.push_back(static_cast<uint8_t>(w >> 8));
        b.push_back(static_cast<uint8_t>(w));
    }
    return b;
}

inline Bytes text(const std::string& s, std::size_t size) {
    Bytes b(size, 0);
    std::memcpy(b.data(), s.data(), std::min(s.size(), size));
    return b;
}

// A first-generation camera (product 2) with a sensor id and a release number.
inline std::shared_ptr<CameraModel> firstGeneration(uint16_t release, uint16_t sensor, std::string serial,
                                                    std::vector<uint8_t> ports = {1, 2}) {
    auto cam =
        std::make_shared<CameraModel>(dwl::PID_CAMERA_GEN1, release, std::move(ports), std::move(serial));
    cam->replies[0x0006] = be16({0x0011});
    cam->replies[0x0004] = be16({sensor});
    cam->replies[0x0005] = be16({4242});
    cam->replies[0x0001] = text("KAF-0400 camera", 32);
    cam->replies[0x0100] = be16({796, 520});
    cam->replies[0x0102] = be16({14, 4});
    cam->replies[0x0103] = be16({768, 512});
    return cam;
}

// The second generation's geometry reply: little-endian words, pixel sizes, capabilities.
inline Bytes secondGenerationGeometry(std::size_t length, int32_t capabilities = 0) {
    Bytes g(std::max<std::size_t>(length, 25), 0);
    const uint16_t words[6] = {1040, 1030, 1024, 1024, 8, 3};
    for (int i = 0; i < 6; ++i) {
        g[2 * i] = static_cast<uint8_t>(words[i]);
        g[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    const uint8_t nine[4] = {0x00, 0x00, 0x10, 0x41};  // 9.0
    std::memcpy(&g[12], nine, 4);
    std::memcpy(&g[16], nine, 4);
    for (int i = 0; i < 4; ++i)
        g[21 + i] = static_cast<uint8_t>(static_cast<uint32_t>(capabilities) >> (8 * i));
    g.resize(length);
    return g;
}

// A second-generation camera (product 10).
inline std::shared_ptr<CameraModel> secondGeneration(uint16_t release, std::string model, std::string serial,
                                                     std::vector<uint8_t> ports = {1, 3}) {
    auto cam =
        std::make_shared<CameraModel>(dwl::PID_CAMERA_GEN2, release, std::move(ports), std::move(serial));
    cam->replies[0x0001] = be16({0x0100, 77, 32});
    cam->replies[0x0003] = secondGenerationGeometry(32);
    Bytes names = text("Dwl Gen2", 32);
    const Bytes m = text(model, 32);
    names.insert(names.end(), m.begin(), m.end());
    cam->replies[0x0002] = names;
    return cam;
}

// A device name unique to this test process, so lock files of parallel tests never meet.
inline std::string uniqueName(const std::string& base) {
    return base + "p" + std::to_string(getpid());
}

// Resets the fake and closes whatever a test left open; checks libusb was left as found.
class DwlTest : public ::testing::Test {
protected:
    void SetUp() override { fu::reset(); }
    void TearDown() override {
        for (int i = 0; i < DWL_MAX_DEVICES; ++i) {
            if (devices[i] != nullptr) (void)DWLClose(i);
        }
        (void)DWLDeleteList();
        EXPECT_EQ(dwl::registryStats().held, 0) << "tracked blocks left behind";
        const auto c = fu::counters();
        EXPECT_EQ(c.defaultInits, c.defaultExits) << "libusb_init and libusb_exit unpaired";
        EXPECT_EQ(c.openHandles, 0);
        EXPECT_EQ(c.liveDevices, 0);
        EXPECT_EQ(fu::misuses(), std::vector<std::string>{});
    }
    dwl_device_record& record(dwldev_t dev) { return *devices[dev]; }
};

// Cameras opened over USB by their serial string; the frames of the open itself are dropped.
class DwlCameraTest : public DwlTest {
protected:
    template <class Model>
    dwldev_t open(const std::shared_ptr<Model>& cam) {
        fu::plug(cam);
        dwldev_t dev = -1;
        EXPECT_EQ(DWLOpen(&dev, const_cast<char*>(cam->strings[2].c_str()), 0x102), 0);
        cam->frames.clear();
        return dev;
    }
    dwl_camera_data_t& data(dwldev_t dev) {
        return *static_cast<dwl_camera_data_t*>(record(dev).device_data);
    }
};

}  // namespace dwltest
