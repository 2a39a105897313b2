// Filter wheels and focusers on a model of their firmware, over the libusb fake and over a
// pseudo-terminal: identification, moves by step tables and by slot, homing, the bounded waits,
// filter names and focuser temperatures.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <thread>

#include "dwl_test_support.h"
#include "dwlclock.h"
#include "dwlfilter.h"
#include "zanttest/pty.h"

namespace dwltest {
namespace {

// Packs a value as four big-endian bytes, the 4-byte counterpart of be16; for example
// be32(0x70000000) gives 70 00 00 00.
Bytes be32(uint32_t v) {
    return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                 static_cast<uint8_t>(v)};
}

// The wheel and focuser firmware: command bytes in, reply bytes out (none: the device is silent).
struct WheelFirmware {
    // Returned to 0x8000. Any other value makes open fail with -ENODEV, as the "bad echo" case
    // with 0x8100 shows.
    uint16_t echo = 0x8000;
    uint16_t release = 0x8020;
    uint16_t type = 0x8000;
    std::string model = "Model from device";
    // Returned to 0x8006 as a 4-byte word when the command is 4 bytes long. A 2-byte command gets
    // only its low 16 bits.
    long extent = 0;
    uint8_t sensors = 0;
    uint16_t speed = 0x8064;
    // A 4-byte 0x8008 gets 0x80 and all three counts; a 2-byte 0x8008 gets 0x80 and the total
    // only.
    uint8_t slots[3] = {0, 0, 0};  // total, wheel 0, wheel 1
    bool homed = false;
    // Signed. The 2-byte forms hand it out a byte at a time: -2 answers 0x60FE to 0x6000 and
    // 0x60FF to 0x6001.
    long position = 0;
    // Set by each move and slot command, then lowered by perPoll at every 0x7000 poll unless the
    // move is stuck.
    long remaining = 0;
    long perPoll = 1000;  // steps done between two polls
    bool stuck = false;   // a move that never ends
    // Set by a home command; each 0xB000 poll uses up one and reports the busy bit 0x04 while any
    // are left.
    int homePolls = 0;    // polls a generic home stays busy
    int homeBusy = 3;
    // Slot of each wheel of a double wheel, set by the 0xC0 slot commands and reported by the
    // 12-byte 0x6000 read.
    uint8_t wheelSlot[2] = {0, 0};
    uint8_t moveEcho = 0;  // 0: the direction byte
    // Whole reply to any command whose top nibble is 1, so one- and multi-sensor replies of any
    // length can be staged.
    Bytes temperature;
    // Names are 8 bytes each, 32 per wheel, from offset 0; the slot map starts at 512, with two
    // bytes per slot.
    Bytes names = Bytes(1024, 0);
    bool namesFail = false;
    std::vector<Bytes> commands;
    // Runs before the home changes any state, so a test can see the host's timeout while the home
    // is in flight.
    std::function<void()> onHome;

    // Logs every command, then matches exact words before the patterns. So 0xC0 00 FF 03 (w =
    // 0xC000) reaches the 4-byte slot form, not the one-wheel form. Commands under 2 bytes, and
    // unknown ones, get no reply.
    Bytes answer(const Bytes& c) {
        commands.push_back(c);
        if (c.size() < 2) return {};
        const uint16_t w = static_cast<uint16_t>(c[0] << 8 | c[1]);
        switch (w) {
            case 0x8000:
                return be16({echo});
            case 0x8001:
                return be16({release});
            case 0x8002:
                return be16({type});
            case 0x8003:
                return text(model, 32);
            case 0x8006:
                return c.size() == 4 ? be32(static_cast<uint32_t>(extent)) : be16({uint16_t(extent)});
            case 0x8008:
                return c.size() == 4 ? Bytes{0x80, slots[0], slots[1], slots[2]} : Bytes{0x80, slots[0]};
            case 0x8009:
                return be16({speed});
            case 0x800A:
                return Bytes{0x80, sensors};
            case 0x7000:
                return stepsLeft(c.size());
            case 0x6000:
                // 12-byte position read: wheel 0's slot sits in bytes 9 and 10, wheel 1's in byte
                // 11, and the rest are zero.
                if (c.size() == 12) {
                    Bytes r(12, 0);
                    r[9] = wheelSlot[0];
                    r[10] = wheelSlot[0];
                    r[11] = wheelSlot[1];
                    return r;
                }
                // The 4-byte form sends the position's two's-complement bits, so -2 reads FF FF FF
                // FE.
                return c.size() == 4 ? be32(static_cast<uint32_t>(position))
                                     : be16({uint16_t(0x6000 | (position & 0xFF))});
            case 0x6001:
                return be16({uint16_t(0x6000 | ((position >> 8) & 0xFF))});
            // Bit 0x08 means homed, and bit 0x04 means a home is still running.
            case 0xB000: {
                uint8_t status = homed ? 0x08 : 0;
                if (homePolls > 0) {
                    --homePolls;
                    status |= 0x04;
                }
                return Bytes{0xB0, status};
            }
            // A home always lands at position 0. A stuck device stays busy for 1 << 30 polls,
            // which is effectively forever.
            case 0xF000:
                if (onHome) onHome();
                homed = true;
                position = 0;
                homePolls = stuck ? 1 << 30 : homeBusy;
                return be16({0xF000});
            default:
                break;
        }
        // Temperature reads, such as 0x1001 for channel 1, all get the staged bytes whatever the
        // channel.
        if ((w & 0xF000) == 0x1000) return temperature;
        // Double-wheel slot command: byte 2 targets wheel 0 and byte 3 wheel 1, and 0xFF leaves
        // that wheel where it is.
        if (c[0] == 0xC0 && c.size() == 4) {
            if (c[2] != 0xFF) wheelSlot[0] = c[2];
            if (c[3] != 0xFF) wheelSlot[1] = c[3];
            remaining = 100;
            return Bytes{0xC0, 0x00};
        }
        // One-wheel slot command: the low byte is the slot and the whole word is echoed, for
        // example 0xC002 to slot 2.
        if ((w & 0xF000) == 0xC000) {
            wheelSlot[0] = static_cast<uint8_t>(w & 0xFF);
            remaining = 100;
            return be16({w});
        }
        // Step commands. 0x9 moves forward and 0xA backward. The count is the low 12 bits in the
        // 2-byte form and bytes 1-3 in the 4-byte form. The 8-byte form sums bytes 1-3 and 5-7, so
        // A0 01 11 70 00 00 00 00 moves 70000 steps back.
        if ((c[0] & 0xF0) == 0x90 || (c[0] & 0xF0) == 0xA0) {
            long n = 0;
            if (c.size() == 2) n = w & 0x0FFF;
            if (c.size() == 4) n = c[1] << 16 | c[2] << 8 | c[3];
            if (c.size() == 8) n = (c[1] << 16 | c[2] << 8 | c[3]) + (c[5] << 16 | c[6] << 8 | c[7]);
            const bool forward = (c[0] & 0xF0) == 0x90;
            position += forward ? n : -n;
            remaining = n;
            // Echoes the direction nibble unless moveEcho is set; a test sets 0x55 to make the
            // host see a wrong echo.
            return Bytes{moveEcho != 0 ? moveEcho : static_cast<uint8_t>(c[0] & 0xF0), 0x00};
        }
        return {};
    }
    // Each poll subtracts perPoll before answering, so a 100-step move already reads 0 at its
    // first poll. The 2-byte form caps the count at 0xFFF, and the 4-byte form keeps 28 bits under
    // the 0x7 nibble.
    Bytes stepsLeft(std::size_t size) {
        if (!stuck) remaining = std::max(0L, remaining - perPoll);
        const auto r = static_cast<uint32_t>(remaining);
        if (size == 12) {
            Bytes b(12, 0);
            b[0] = 0x70;
            b[1] = static_cast<uint8_t>(r >> 16);
            b[2] = static_cast<uint8_t>(r >> 8);
            b[3] = static_cast<uint8_t>(r);
            return b;
        }
        if (size == 4) return be32(0x70000000u | (r & 0x0FFFFFFF));
        return be16({uint16_t(0x7000 | std::min<uint32_t>(r, 0xFFF))});
    }
    // Bytes 4-5 hold an address from 0x3000, and each piece is 16 bytes: 0x33F0 gives offset 1008,
    // the last piece. Out-of-range offsets and namesFail get no reply.
    Bytes namePiece(const Bytes& request) {
        const long at = (request[4] << 8 | request[5]) - 0x3000;
        if (namesFail || at < 0 || at + 16 > 1024) return {};
        return Bytes(names.begin() + at, names.begin() + at + 16);
    }
    // Move commands only (the step words and forms), without the polls.
    std::vector<Bytes> moves() const {
        std::vector<Bytes> found;
        for (const auto& c : commands) {
            const uint8_t top = c[0] & 0xF0;
            if (top == 0x90 || top == 0xA0 || (top == 0xC0)) found.push_back(c);
        }
        return found;
    }
    // Copies at most 8 characters with no terminator; wheel 1, index 2 lands at offset (32 + 2) *
    // 8 = 272.
    void setName(int wheel, int index, const std::string& name) {
        std::memcpy(&names[static_cast<std::size_t>((wheel * 32 + index) * 8)], name.data(),
                    std::min<std::size_t>(name.size(), 8));
    }
    // Signed bytes so a test can store -1 (0xFF). Each slot's pair picks one name from each wheel.
    void mapSlot(int slot, int8_t first, int8_t second) {
        names[static_cast<std::size_t>(512 + 2 * slot)] = static_cast<uint8_t>(first);
        names[static_cast<std::size_t>(513 + 2 * slot)] = static_cast<uint8_t>(second);
    }
};

// The firmware behind USB: commands on 0x02, replies and name pieces on 0x82.
struct WheelUsb : DwlDevice {
    WheelUsb(uint16_t product, std::string serial, uint8_t port)
        : DwlDevice(product, {6, port}, std::move(serial), "Dwl accessory") {}
    // Only endpoint 0x02 is accepted. An 8-byte request starting 00 00 02 goes to the name table
    // and is not added to fw.commands. Silent commands queue nothing for the next read.
    fu::Reply bulkOut(uint8_t endpoint, const uint8_t* data, std::size_t length) override {
        if (endpoint != 0x02) return fu::Reply::stall();
        const Bytes c(data, data + length);
        const bool nameRequest = length == 8 && c[0] == 0 && c[1] == 0 && c[2] == 0x02;
        const Bytes reply = nameRequest ? fw.namePiece(c) : fw.answer(c);
        if (!reply.empty()) pending.push_back(reply);
        return fu::Reply::done(length);
    }
    // Replies come out in the order their commands went in, through the shared pending queue.
    fu::Reply bulkIn(uint8_t endpoint, uint8_t* data, std::size_t capacity) override {
        if (endpoint != 0x82) return fu::Reply::stall();
        return nextReply(pending, data, capacity);
    }
    WheelFirmware fw;
    std::deque<Bytes> pending;
};

// The same firmware on the master side of a pseudo-terminal.
class WheelOnLine {
public:
    // thread_ is declared last, so fw_, pty_ and stop_ are set before run starts in the new
    // thread.
    WheelOnLine(WheelFirmware& fw, const zanttest::PtyPair& pty)
        : fw_(fw), pty_(pty), thread_([this] { run(); }) {}
    // Join waits at most about one 20 ms poll after stop_ is set.
    ~WheelOnLine() {
        stop_ = true;
        thread_.join();
    }
    WheelOnLine(const WheelOnLine&) = delete;
    WheelOnLine& operator=(const WheelOnLine&) = delete;

private:
    // Each read of up to 64 bytes is answered as one command, so a command split across two reads
    // would be answered as two.
    void run() {
        while (!stop_) {
            pollfd p{pty_.master(), POLLIN, 0};
            // The short poll timeout lets the loop see stop_ without data arriving.
            if (poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) continue;
            uint8_t buf[64];
            const ssize_t n = read(pty_.master(), buf, sizeof buf);
            if (n <= 0) continue;
            const Bytes reply = fw_.answer(Bytes(buf, buf + n));
            if (!reply.empty()) (void)pty_.writeMaster(std::string(reply.begin(), reply.end()));
        }
    }
    WheelFirmware& fw_;
    const zanttest::PtyPair& pty_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class DwlFilter : public DwlTest {
protected:
    // Fake clock in milliseconds, reported to the module in microseconds. A sleep adds us / 1000
    // to now and logs it, so waits finish at once and tests check now. A sleep under 1000 µs moves
    // nothing.
    void SetUp() override {
        DwlTest::SetUp();
        // Milliseconds, as the module's waits count them.
        dwl::setClock({[this] { return now * 1000; },
                       [this](long us) {
                           now += us / 1000;
                           sleeps.push_back(us / 1000);
                       }});
    }
    void TearDown() override {
        // An empty clock brings back the real one for later tests.
        dwl::setClock({});
        DwlTest::TearDown();
    }
    // Each call takes a new port and a unique serial, so one test can plug in several devices.
    std::shared_ptr<WheelUsb> model(uint16_t product, uint16_t type, uint16_t release) {
        const uint8_t port = ++models;
        auto m = std::make_shared<WheelUsb>(product, uniqueName("W" + std::to_string(port)), port);
        m->fw.type = type;
        m->fw.release = release;
        return m;
    }
    std::shared_ptr<WheelUsb> wheel(uint16_t type, uint16_t release = 0x8020) {
        return model(dwl::PID_FILTERWHEEL, type, release);
    }
    std::shared_ptr<WheelUsb> focuser(uint16_t type, uint16_t release = 0x8030) {
        return model(dwl::PID_FOCUSER, type, release);
    }
    // Domain 0x302 opens a focuser and 0x202 a wheel. The log is cleared after open, so tests see
    // only the commands of later calls.
    long open(const std::shared_ptr<WheelUsb>& m, dwldev_t& dev) {
        fu::plug(m);
        const long domain = m->descriptor.idProduct == dwl::PID_FOCUSER ? 0x302 : 0x202;
        const long rc = DWLOpen(&dev, const_cast<char*>(m->strings[2].c_str()), domain);
        m->fw.commands.clear();
        return rc;
    }
    // dev stays -1 when open fails, and the failure is reported without stopping the test.
    dwldev_t opened(const std::shared_ptr<WheelUsb>& m) {
        dwldev_t dev = -1;
        EXPECT_EQ(open(m, dev), 0);
        return dev;
    }
    dwl_filter_data_t& data(dwldev_t dev) {
        return *static_cast<dwl_filter_data_t*>(record(dev).device_data);
    }

    long long now = 0;
    std::vector<long> sleeps;
    uint8_t models = 0;
};

TEST_F(DwlFilter, OpenIdentifiesEachKindOfDevice) {
    struct Case {
        const char* what;
        bool isFocuser;
        uint16_t type, release;
        std::function<void(WheelFirmware&)> setup;
        long rc;
        long slots = 0, table = 0, speed = 0, extent = 0, sensors = 0, current = 0;
        const char* model = nullptr;
    };
    // Cases whose open must fail leave the later fields at their zero defaults, since the loop
    // checks only rc for them.
    const Case cases[] = {
        {"type 0 wheel", false, 0x8000, 0x8020, {}, 0, 5, 1, 100, 0, 0, -1, "Filter Wheel (5 position)"},
        {"type 9 wheel, named", false, 0x8009, 0x8031, {}, 0, 20, 8, 20, 0, 0, -1, "Model from device"},
        {"old wheel", false, 0x8000, 0x8001, {}, 0, 0, 1, 100, 0, 0, -1, nullptr},
        {"old focuser", true, 0x8007, 0x8001, {}, -ENODEV},
        {"focuser, one sensor", true, 0x8007, 0x8030, {}, 0, 0, -1, 100, 7000, 1, -1, "DWL Focuser"},
        {"focuser, no sensor", true, 0x8007, 0x802F, {}, 0, 0, -1, 100, 2100, 0, -1, "DWL Focuser"},
        {"focuser, two sensors", true, 0x8007, 0x8031, {}, 0, 0, -1, 100, 7000, 2, -1, "DWL Focuser"},
        {"focuser type on a wheel", false, 0x8007, 0x8030, {}, -ENODEV},
        {"wheel type on a focuser", true, 0x8002, 0x8030, {}, -ENODEV},
        {"unknown type", false, 0x8020, 0x8030, {}, -ENODEV},
        {"type reply without 0x80", false, 0x0002, 0x8030, {}, -ENODEV},
        {"bad echo", false, 0x8000, 0x8020, [](WheelFirmware& f) { f.echo = 0x8100; }, -ENODEV},
        {"release of another device", false, 0x8000, 0x7020, {}, -ENODEV},
        {"generic double wheel", false, 0x80FF, 0x8045,
         [](WheelFirmware& f) {
             f.slots[0] = 10;
             f.slots[1] = 5;
             f.slots[2] = 5;
             f.speed = 0x812C;
             f.homed = true;
         },
         0, 10, -1, 300, 0, 0, 0, "Model from device"},
        {"generic wheel, older, reports speed 0", false, 0x80FE, 0x8040,
         [](WheelFirmware& f) {
             f.slots[0] = 8;
             f.speed = 0x8000;
         },
         0, 8, -1, 100, 0, 0, -1, "Model from device"},
        {"generic focuser, long forms", true, 0x80FE, 0x80C0,
         [](WheelFirmware& f) {
             f.extent = 100000;
             f.sensors = 2;
         },
         0, 0, -1, 100, 100000, 2, -1, "Model from device"},
    };
    // fu::reset per case so each device starts on a fresh bus.
    for (const Case& c : cases) {
        fu::reset();
        auto m = c.isFocuser ? focuser(c.type, c.release) : wheel(c.type, c.release);
        if (c.setup) c.setup(m->fw);
        dwldev_t dev = -1;
        ASSERT_EQ(open(m, dev), c.rc) << c.what;
        if (c.rc != 0) {
            // A failed open leaves no entry in the device table.
            EXPECT_EQ(devices[dev], nullptr) << c.what;
            continue;
        }
        const auto& f = data(dev);
        EXPECT_EQ(f.numslots, c.slots) << c.what;
        EXPECT_EQ(f.tableindex, c.table) << c.what;
        EXPECT_EQ(f.stepspersec, c.speed) << c.what;
        EXPECT_EQ(f.extent, c.extent) << c.what;
        EXPECT_EQ(f.numtempsensors, c.sensors) << c.what;
        EXPECT_EQ(f.currentslot, c.current) << c.what;
        // 2000 ms stays as the I/O timeout after a successful open.
        EXPECT_EQ(record(dev).io_timeout, 2000) << c.what;
        if (c.model == nullptr) {
            EXPECT_EQ(record(dev).devinfo.model, nullptr) << c.what;
        } else {
            EXPECT_STREQ(record(dev).devinfo.model, c.model) << c.what;
        }
        EXPECT_EQ(DWLClose(dev), 0);
    }
}

TEST_F(DwlFilter, KnownWheelsMoveByTheirStepTables) {
    auto five = wheel(0x8000);  // type 0: 5 slots of 48 steps
    const dwldev_t dev = opened(five);
    // Five slots of 48 steps: 4 * 48 = 192 steps back after the home and its zero-step move.
    ASSERT_EQ(DWLSetFilterPos(dev, 4), 0);  // homes first: 0xF000, then the null move of offset 0
    EXPECT_EQ(five->fw.commands[0], be16({0xF000}));
    EXPECT_EQ(five->fw.moves(), (std::vector<Bytes>{be16({0xA000}), be16({0xA000 | 192})}));
    five->fw.commands.clear();
    // Moves go backward only, so 1 from 4 wraps around: 2 slots of 48, 96 = 0x60.
    ASSERT_EQ(DWLSetFilterPos(dev, 1), 0);  // 1 - 4 + 5 = 2 slots
    EXPECT_EQ(five->fw.moves(), (std::vector<Bytes>{be16({0xA060})}));
    long slot = -1;
    EXPECT_EQ(DWLGetFilterPos(dev, &slot), 0);
    EXPECT_EQ(slot, 1);
    five->fw.commands.clear();
    // The current slot again sends nothing.
    EXPECT_EQ(DWLSetFilterPos(dev, 1), 0);
    EXPECT_TRUE(five->fw.commands.empty());
    EXPECT_EQ(DWLSetFilterPos(dev, 5), -EINVAL);
    EXPECT_EQ(DWLSetFilterPos(dev, -3), -EINVAL);
    long count = 0;
    EXPECT_EQ(DWLGetFilterCount(dev, &count), 0);
    EXPECT_EQ(count, 5);

    // Slots 0 to 3 are 34 + 34 + 35 = 103 steps apart.
    auto seven = wheel(0x8002);  // type 2: 34, 34, 35, ...
    const dwldev_t dev7 = opened(seven);
    ASSERT_EQ(DWLSetFilterPos(dev7, 0), 0);
    seven->fw.commands.clear();
    ASSERT_EQ(DWLSetFilterPos(dev7, 3), 0);
    EXPECT_EQ(seven->fw.moves(), (std::vector<Bytes>{be16({0xA000 | 103})}));
    ASSERT_EQ(DWLSetFilterPos(dev7, -1), 0);  // forget the slot and home
    EXPECT_EQ(data(dev7).currentslot, 0);
}

// io_timeout is raised to each type's home time only while the home runs, then falls back to 200.
TEST_F(DwlFilter, HomingTimeOutsAndOffsets) {
    const struct {
        bool isFocuser;
        uint16_t type;
        long timeout;
        std::vector<Bytes> moves;
    } cases[] = {
        {false, 0x8009, 5000, {be16({0xA000 | 494})}},  // 20 slots
        {false, 0x8006, 120000, {be16({0xA000})}},      // 10 slots
        {false, 0x8004, 200000, {be16({0xA000})}},      // 15 slots
        {false, 0x8001, 5000, {be16({0xA000 | 48})}},   // 3 slots
        {true, 0x8007, 30000, {}},
    };
    for (const auto& c : cases) {
        fu::reset();
        auto m = c.isFocuser ? focuser(c.type) : wheel(c.type);
        const dwldev_t dev = opened(m);
        long during = 0;
        // Catches the timeout the host holds at the moment the firmware gets 0xF000.
        m->fw.onHome = [&] { during = record(dev).io_timeout; };
        EXPECT_EQ(c.isFocuser ? DWLHomeFocuser(dev) : DWLHomeDevice(dev), 0) << c.type;
        EXPECT_EQ(during, c.timeout) << c.type;
        EXPECT_EQ(record(dev).io_timeout, 200) << c.type;
        EXPECT_EQ(m->fw.moves(), c.moves) << c.type;
        if (!c.isFocuser) {
            EXPECT_EQ(data(dev).currentslot, 0);
        }
        EXPECT_EQ(DWLClose(dev), 0);
    }
}

TEST_F(DwlFilter, StepMotorChunksAndWaits) {
    // 5000 steps go as 4095 + 905, each chunk followed by 0x7000 polls until the count reads 0.
    auto f = focuser(0x8007);  // extent 7000: chunks of 4095
    const dwldev_t dev = opened(f);
    ASSERT_EQ(DWLStepMotor(dev, 5000), 0);
    EXPECT_EQ(f->fw.moves(), (std::vector<Bytes>{be16({0x9000 | 4095}), be16({0x9000 | 905})}));
    // commands[0] is the first chunk, so a poll comes before the second chunk is sent.
    EXPECT_EQ(f->fw.commands[1], be16({0x7000}));  // each chunk waits for the device
    EXPECT_EQ(f->fw.commands.back(), be16({0x7000}));
    EXPECT_EQ(f->fw.position, 5000);
    f->fw.commands.clear();
    // The async form sends the single 0xA064 (100 steps back) and no polls.
    ASSERT_EQ(DWLStepMotorAsync(dev, -100), 0);
    EXPECT_EQ(f->fw.commands, (std::vector<Bytes>{be16({0xA064})}));
    f->fw.commands.clear();
    // A zero step count is still sent, as 0xA000.
    ASSERT_EQ(DWLStepMotor(dev, 0), 0);
    EXPECT_EQ(f->fw.commands, (std::vector<Bytes>{be16({0xA000})}));
    long value = 0;
    EXPECT_EQ(DWLGetFocuserExtent(dev, &value), 0);
    EXPECT_EQ(value, 7000);

    // A long-travel device sends the whole move at once, in the 4-byte form, and waits for it
    // with polls of that length; early firmware settles 50 ms after the command.
    auto longer = focuser(0x80FE, 0x8041);
    longer->fw.extent = 20000;
    const dwldev_t dev2 = opened(longer);
    sleeps.clear();
    ASSERT_EQ(DWLStepMotor(dev2, 5000), 0);
    // 0x1388 is 5000, in bytes 1-3 of the forward 4-byte form.
    EXPECT_EQ(longer->fw.moves(), (std::vector<Bytes>{Bytes{0x90, 0x00, 0x13, 0x88}}));
    EXPECT_EQ(longer->fw.commands.back(), (Bytes{0x70, 0x00, 0x00, 0x00}));
    longer->fw.commands.clear();
    // 0x1000000 needs 25 bits. Both refusals send nothing.
    EXPECT_EQ(DWLStepMotor(dev2, 0x1000000), -EINVAL);  // beyond the 24 bits of the command
    EXPECT_EQ(DWLStepMotor(dev2, LONG_MIN), -EINVAL);
    EXPECT_TRUE(longer->fw.commands.empty());
    EXPECT_EQ(sleeps.front(), 50);
}

// The stuck move must fail between 5000 and 5100 fake milliseconds: 300 steps at 100 per second is
// 3 s, plus 2 s.
TEST_F(DwlFilter, MovesThatNeverEndTimeOutOnTheMonotonicClock) {
    auto f = focuser(0x8007);
    f->fw.stuck = true;
    const dwldev_t dev = opened(f);
    (void)DWLSetDebugLevel(nullptr, 2);
    // Debug level 2 makes the timeout message reach stderr, where it is captured.
    StderrCapture err;
    EXPECT_EQ(DWLStepMotor(dev, 300), -EIO);  // 300 steps at 100 per second, plus 2 s
    (void)DWLSetDebugLevel(nullptr, 0);
    EXPECT_GT(now, 5000);
    EXPECT_LE(now, 5100);
    EXPECT_TRUE(contains(err.text(), "libdwl: A device timeout has occurred."));

    f->fw.stuck = false;
    f->fw.moveEcho = 0x55;
    EXPECT_EQ(DWLStepMotor(dev, 10), -EIO);  // a wrong echo

    // A generic device's blocking move waits its steps' time plus 2 s.
    auto moving = wheel(0x80FF, 0x8045);
    moving->fw.slots[0] = 4;
    moving->fw.slots[1] = 4;
    const dwldev_t devm = opened(moving);
    moving->fw.stuck = true;
    now = 0;
    EXPECT_EQ(DWLStepMotor(devm, 300), -EIO);
    EXPECT_GT(now, 5000);
    EXPECT_LE(now, 5100);

    // A generic wheel's slot move and its home wait at most 200 s.
    auto g = wheel(0x80FF, 0x8040);
    g->fw.slots[0] = 6;
    const dwldev_t devg = opened(g);
    g->fw.stuck = true;
    now = 0;
    EXPECT_EQ(DWLSetFilterPos(devg, 2), -EIO);  // homes first (not reported), then the move
    EXPECT_GT(now, 2 * 200000);
    EXPECT_LE(now, 2 * 200000 + 200);
}

// With the real clock, 0.1 s of steps plus 2 s means at least 2100 ms really pass before -EIO.
TEST_F(DwlFilter, AWaitThatSleepsStillTimesOutOnTheRealClock) {
    dwl::setClock({});
    auto f = focuser(0x8007);
    f->fw.stuck = true;
    const dwldev_t dev = opened(f);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DWLStepMotor(dev, 10), -EIO);  // 0.1 s of steps plus 2 s
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(2100));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST_F(DwlFilter, GenericWheelsMoveToSlotsThemselves) {
    auto g = wheel(0x80FF, 0x8045);
    g->fw.slots[0] = 10;
    g->fw.slots[1] = 5;
    g->fw.slots[2] = 5;
    const dwldev_t dev = opened(g);
    // A generic wheel goes straight to the slot with 0xC002 and then polls 0x7000, instead of
    // sending counted steps.
    ASSERT_EQ(DWLSetFilterPos(dev, 2), 0);  // homes first, waiting while the wheel says it moves
    EXPECT_EQ(g->fw.commands[0], be16({0xF000}));
    EXPECT_EQ(g->fw.moves(), (std::vector<Bytes>{be16({0xC002})}));
    EXPECT_EQ(g->fw.commands.back(), be16({0x7000}));
    long slot = -1, count = 0;
    EXPECT_EQ(DWLGetFilterPos(dev, &slot), 0);
    EXPECT_EQ(slot, 2);
    EXPECT_EQ(DWLSetFilterPos(dev, 10), -EINVAL);

    // The wheels of a double wheel one by one.
    EXPECT_EQ(DWLSetActiveWheel(dev, 0x102), -EINVAL);
    EXPECT_EQ(DWLSetActiveWheel(dev, 1), -EINVAL);
    // 0x101 selects the second wheel: its count is slots[2] = 5, and its slot command leaves wheel
    // 0 at 0xFF.
    ASSERT_EQ(DWLSetActiveWheel(dev, 0x101), 0);
    EXPECT_EQ(DWLGetFilterCount(dev, &count), 0);
    EXPECT_EQ(count, 5);
    g->fw.commands.clear();
    ASSERT_EQ(DWLSetFilterPos(dev, 3), 0);
    EXPECT_EQ(g->fw.moves(), (std::vector<Bytes>{Bytes{0xC0, 0x00, 0xFF, 0x03}}));
    EXPECT_EQ(DWLGetFilterPos(dev, &slot), 0);
    EXPECT_EQ(slot, 3);
    g->fw.commands.clear();
    ASSERT_EQ(DWLStepMotor(dev, 1000), 0);
    // With that wheel active, the 8-byte step form carries 1000 (0x03E8) in bytes 5-7, and the
    // first field stays 0.
    EXPECT_EQ(g->fw.moves(), (std::vector<Bytes>{Bytes{0x90, 0, 0, 0, 0, 0x00, 0x03, 0xE8}}));
    EXPECT_EQ(g->fw.commands.back().size(), 12u);  // the 12-byte poll
    ASSERT_EQ(DWLSetActiveWheel(dev, 0), 0);
    g->fw.commands.clear();
    ASSERT_EQ(DWLStepMotorAsync(dev, -70000), 0);
    // Back on wheel 0, 70000 steps back (0x011170) fill bytes 1-3.
    EXPECT_EQ(g->fw.moves(), (std::vector<Bytes>{Bytes{0xA0, 0x01, 0x11, 0x70, 0, 0, 0, 0}}));
    long status = 0;
    EXPECT_EQ(DWLGetDeviceStatus(dev, &status), 0);
    EXPECT_EQ(status, 0x08);  // homed, not moving
}

TEST_F(DwlFilter, FilterNames) {
    auto k = wheel(0x8002);
    const dwldev_t devk = opened(k);
    char name[16];
    // 0x200 asks for the current slot's name; before any move the known wheel answers "Unknown".
    EXPECT_EQ(DWLGetFilterName(devk, 0x200, name, sizeof name), 0);
    EXPECT_STREQ(name, "Unknown");
    ASSERT_EQ(DWLSetFilterPos(devk, 3), 0);
    EXPECT_EQ(DWLGetFilterName(devk, 0x200, name, sizeof name), 0);
    EXPECT_STREQ(name, "Slot 3");
    // Length 5 leaves room for 4 characters and the terminator, so "Slot 3" is cut to "Slot".
    EXPECT_EQ(DWLGetFilterName(devk, 6, name, 5), 0);
    EXPECT_STREQ(name, "Slot");
    EXPECT_EQ(DWLGetFilterName(devk, 7, name, sizeof name), 0);
    EXPECT_STREQ(name, "");

    auto g = wheel(0x80FF, 0x8045);
    g->fw.slots[0] = 8;
    g->fw.slots[1] = 5;
    g->fw.slots[2] = 5;
    g->fw.setName(0, 0, "Red");
    g->fw.setName(0, 1, "Green123");  // all eight characters, no terminator
    g->fw.setName(0, 2, "Blue");
    g->fw.setName(1, 0, "Ha");
    g->fw.setName(1, 2, "OIII");
    g->fw.mapSlot(2, 0, 0);
    g->fw.mapSlot(3, 0, 1);   // the second name is empty
    g->fw.mapSlot(4, 40, 0);  // beyond the names of a wheel
    g->fw.mapSlot(5, -1, 2);  // a negative device byte
    g->fw.mapSlot(6, 2, 7);   // beyond wheel 1's slots
    g->fw.mapSlot(7, 1, 2);
    const dwldev_t dev = opened(g);
    const struct {
        long slot;
        std::size_t length;
        const char* expected;
    } cases[] = {
        {2, 16, "Red/Ha"}, {3, 16, "Red"}, {4, 16, "Ha"},  {5, 16, "OIII"},
        {6, 16, "Blue"},   {2, 4, "Red"},  {2, 5, "Red/"}, {7, 16, "Green123/OIII"},
    };
    for (const auto& c : cases) {
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(DWLGetFilterName(dev, c.slot, name, c.length), 0) << c.slot;
        EXPECT_STREQ(name, c.expected) << c.slot << " " << c.length;
    }
    // The pair has 8 slots in all, so 8 is out of range.
    EXPECT_EQ(DWLGetFilterName(dev, 8, name, sizeof name), -EINVAL);
    // The table came once, in 64 pieces of 16 bytes from 0x3000.
    std::vector<Bytes> requests;
    for (const auto& t : fu::transfers()) {
        if (t.endpoint == 0x02 && t.data.size() == 8 && t.data[0] == 0) requests.push_back(t.data);
    }
    // 64 pieces of 16 bytes cover the 1024-byte table: the first at 0x3000 and the last at 0x33F0.
    ASSERT_EQ(requests.size(), 64u);
    EXPECT_EQ(requests[0], (Bytes{0, 0, 2, 0, 0x30, 0x00, 0, 0x10}));
    EXPECT_EQ(requests[63], (Bytes{0, 0, 2, 0, 0x33, 0xF0, 0, 0x10}));

    // One wheel of the pair: its own name of the slot, cut and terminated.
    ASSERT_EQ(DWLSetActiveWheel(dev, 0x100), 0);
    // Wheel 0's name of slot 1, "Green123", cut to three characters plus terminator.
    EXPECT_EQ(DWLGetFilterName(dev, 1, name, 4), 0);
    EXPECT_STREQ(name, "Gre");
    EXPECT_EQ(DWLGetFilterName(dev, 8, name, sizeof name), -EINVAL);  // wheel 0 has 5 slots
    ASSERT_EQ(DWLSetActiveWheel(dev, 0), 0);
    g->fw.wheelSlot[0] = 2;
    // The current slot comes from the firmware's report (wheelSlot[0] = 2), giving slot 2's pair
    // "Red/Ha".
    EXPECT_EQ(DWLGetFilterName(dev, 0x200, name, sizeof name), 0);  // the slot the wheel reports
    EXPECT_STREQ(name, "Red/Ha");

    // A table that cannot be read is not kept.
    auto broken = wheel(0x80FF, 0x8045);
    broken->fw.slots[0] = 2;
    broken->fw.slots[1] = 2;
    broken->fw.namesFail = true;
    const dwldev_t devb = opened(broken);
    // Name requests get no reply, so the read fails and nametable stays null.
    EXPECT_LT(DWLGetFilterName(devb, 0, name, sizeof name), 0);
    EXPECT_EQ(data(devb).nametable, nullptr);
}

TEST_F(DwlFilter, FocuserTemperatures) {
    auto one = focuser(0x8007, 0x8030);
    const dwldev_t dev = opened(one);
    double t = 0;
    (void)DWLSetDebugLevel(nullptr, 2);
    {
        StderrCapture err;
        EXPECT_EQ(DWLReadTemperature(dev, 2, &t), -EINVAL);
        EXPECT_TRUE(contains(err.text(), "libdwl: Device has 1 channels, 2 channel requested.\n"));
    }
    (void)DWLSetDebugLevel(nullptr, 0);
    const struct {
        uint16_t reply;
        long rc;
        double value;
    } oneSensor[] = {{0x1980, 0, 25.5}, {0xD300, 0, -45.0}, {0xD2FF, -EINVAL, -11521 / 256.0}};
    for (const auto& c : oneSensor) {
        one->fw.temperature = be16({c.reply});
        EXPECT_EQ(DWLReadTemperature(dev, 1, &t), c.rc) << c.reply;
        EXPECT_EQ(t, c.value) << c.reply;
    }
    // Channel 1 on this focuser is read with 0x1001.
    EXPECT_EQ(one->fw.commands.back(), be16({0x1001}));

    auto two = focuser(0x8007, 0x8031);
    const dwldev_t dev2 = opened(two);
    Bytes reply = be16({100});
    const uint8_t coefficients[7][4] = {{0x00, 0x00, 0x80, 0x3F},  // 1.0
                                        {0x00, 0x00, 0x00, 0x3F},  // 0.5
                                        {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00},
                                        {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00},
                                        {0x00, 0x00, 0x00, 0x00}};
    for (const auto& c : coefficients) reply.insert(reply.end(), c, c + 4);
    two->fw.temperature = reply;
    EXPECT_EQ(DWLReadTemperature(dev2, 2, &t), 0);
    EXPECT_NEAR(t, 51.0, 1e-9);  // the zero bytes stand for 2^-127, not 0
    reply[0] = 0xFF;             // x = -156: 1 - 78
    reply[1] = 0x64;
    two->fw.temperature = reply;
    EXPECT_EQ(DWLReadTemperature(dev2, 0, &t), -EINVAL);

    auto none = focuser(0x8007, 0x8020);
    const dwldev_t dev0 = opened(none);
    // Release 0x8020 opens with no sensor, so even channel 0 is refused.
    EXPECT_EQ(DWLReadTemperature(dev0, 0, &t), -EINVAL);

    auto generic = focuser(0x80FF, 0x8040);
    generic->fw.sensors = 1;
    const dwldev_t devg = opened(generic);
    // 0xFF80 is -128 as a signed word: -128 / 256 = -0.5.
    generic->fw.temperature = Bytes{0xFF, 0x80};
    EXPECT_EQ(DWLReadTemperature(devg, 1, &t), 0);
    EXPECT_EQ(t, -0.5);
}

TEST_F(DwlFilter, PositionsStepsRemainingAndStatus) {
    auto f = focuser(0x8007, 0x8030);
    const dwldev_t dev = opened(f);
    f->fw.position = -2;
    long value = 0;
    EXPECT_EQ(DWLGetStepperPosition(dev, &value), 0);
    EXPECT_EQ(value, -2);
    // The poll takes off its 1000 steps before answering, so 2300 reads as 1300.
    f->fw.remaining = 1300 + 1000;  // one poll's worth is done before the answer
    EXPECT_EQ(DWLGetStepsRemaining(dev, &value), 0);
    EXPECT_EQ(value, 1300);
    f->fw.remaining = 5000;
    // The poll lowers 5000 to 4000, still moving; the status word differs from the one given at 0.
    EXPECT_EQ(DWLGetDeviceStatus(dev, &value), 0);
    EXPECT_EQ(value, 0x10000003);
    f->fw.remaining = 0;
    EXPECT_EQ(DWLGetDeviceStatus(dev, &value), 0);
    EXPECT_EQ(value, 0x10000000);

    auto longForms = focuser(0x80FE, 0x80C0);
    longForms->fw.extent = 100000;
    const dwldev_t devl = opened(longForms);
    longForms->fw.position = 70000;
    EXPECT_EQ(DWLGetStepperPosition(devl, &value), 0);
    EXPECT_EQ(value, 70000);
    // A long-forms focuser reads its position with the 4-byte 0x6000 command.
    EXPECT_EQ(longForms->fw.commands.back(), (Bytes{0x60, 0x00, 0x00, 0x00}));
}

TEST_F(DwlFilter, CommandsOfOtherDeviceTypesAreRefused) {
    auto w = wheel(0x8000);
    const dwldev_t dev = opened(w);
    auto f = focuser(0x8007);
    const dwldev_t devf = opened(f);
    long value = 0;
    double t = 0;
    EXPECT_EQ(DWLSetExposureTime(dev, 10), -EINVAL);
    EXPECT_EQ(DWLGetFocuserExtent(dev, &value), -EINVAL);
    EXPECT_EQ(DWLReadTemperature(dev, 0, &t), -EINVAL);
    EXPECT_EQ(DWLSetFilterPos(devf, 1), -EINVAL);
    EXPECT_EQ(DWLGetFilterName(devf, 1, nullptr, 0), -EINVAL);
    // Calls for the other device kind fail before anything is sent; both logs stay empty below.
    EXPECT_EQ(dwl_filter_command(dev, 25, 2, &value, &value), -EINVAL);
    EXPECT_EQ(dwl_focuser_command(devf, 35, 1, &value), -EINVAL);
    EXPECT_EQ(DWLGetFilterPos(dev, nullptr), -EINVAL);
    EXPECT_TRUE(w->fw.commands.empty());
    EXPECT_TRUE(f->fw.commands.empty());

    // A good echo passes and leaves the timeout at 200 ms; a wrong echo fails the probe.
    EXPECT_EQ(dwl_filter_focuser_probe(dev), 0);
    EXPECT_EQ(record(dev).io_timeout, 200);
    w->fw.echo = 0x1234;
    EXPECT_EQ(dwl_filter_focuser_probe(dev), -ENODEV);
}

TEST_F(DwlFilter, TheSameWheelOverASerialLine) {
    zanttest::PtyPair pty;
    WheelFirmware fw;
    fw.type = 0x8002;
    WheelOnLine line(fw, pty);
    dwldev_t dev = -1;
    // Domain 0x203 opens the wheel on the pseudo-terminal's slave path, with the same firmware
    // model answering on the master side.
    ASSERT_EQ(DWLOpen(&dev, const_cast<char*>(pty.slavePath().c_str()), 0x203), 0);
    EXPECT_STREQ(record(dev).devinfo.model, "Filter Wheel (7 position)");
    ASSERT_EQ(DWLSetFilterPos(dev, 0), 0);
    fw.commands.clear();
    ASSERT_EQ(DWLSetFilterPos(dev, 3), 0);
    EXPECT_EQ(fw.moves(), (std::vector<Bytes>{be16({0xA000 | 103})}));
    long slot = -1;
    EXPECT_EQ(DWLGetFilterPos(dev, &slot), 0);
    EXPECT_EQ(slot, 3);
    char name[16];
    EXPECT_EQ(DWLGetFilterName(dev, 0x200, name, sizeof name), 0);
    EXPECT_STREQ(name, "Slot 3");
    EXPECT_EQ(DWLClose(dev), 0);

    // A generic wheel on a serial line has no way to hand over its name table.
    WheelFirmware gfw;
    gfw.type = 0x80FF;
    gfw.release = 0x8045;
    gfw.slots[0] = 4;
    gfw.slots[1] = 4;
    zanttest::PtyPair pty2;
    WheelOnLine line2(gfw, pty2);
    ASSERT_EQ(DWLOpen(&dev, const_cast<char*>(pty2.slavePath().c_str()), 0x203), 0);
    std::memset(name, 'x', sizeof name);
    // Refused, yet the output is still set to an empty string.
    EXPECT_EQ(DWLGetFilterName(dev, 1, name, sizeof name), -EINVAL);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(DWLClose(dev), 0);
}

}  // namespace
}  // namespace dwltest
