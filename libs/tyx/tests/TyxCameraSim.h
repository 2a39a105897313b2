// The simulated Tyx camera at the packet level, plugged into the libftdi1 fake as a USB-FIFO
// bridge: it parses each request [code, N, payload] and answers [code, L, payload] from a
// per-command script, with the faults a real camera or cable shows. Also the test home that
// every transport test starts from, and the fake's time wired to the library's clock.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Clock.h"
#include "HomeFolder.h"
#include "TyxTestSupport.h"
#include "zanttest/fake_libftdi1.h"
#include "zanttest/tempdir.h"

namespace tyxtest {

using Bytes = std::vector<std::uint8_t>;

// A temporary home folder that both the environment and the password database report, a
// virtual clock for the library and the fake, and a clean fake at the end.
class TyxHome {
public:
    // With `virtualTime` the library and the fake run on `clock`; without, on real time.
    explicit TyxHome(bool virtualTime = true);
    ~TyxHome();
    TyxHome(const TyxHome&) = delete;
    TyxHome& operator=(const TyxHome&) = delete;

    const std::string& path() const { return home_.home(); }
    std::string logPath() const { return path() + "/TYXINTERFACELOG.TXT"; }
    void marker(const std::string& key, const std::string& level) const;
    // Writes "key=value" lines into the settings file's section.
    void settings(const std::string& section, const std::map<std::string, std::string>& values) const;

    VirtualClock clock;

private:
    zanttest::ScopedHome home_;
    ScopedSeams seams_;
    std::optional<ScopedClock> scopedClock_;
};

// One request as the camera received it.
struct Request {
    Bytes bytes;  // the whole packet
    int readTimeoutMs = 0;
    int writeTimeoutMs = 0;
    std::int64_t atMicros = 0;

    std::uint8_t code() const { return bytes.empty() ? 0 : bytes[0]; }
    Bytes payload() const { return bytes.size() > 2 ? Bytes(bytes.begin() + 2, bytes.end()) : Bytes(); }
};

// What the simulated camera reports about itself (the 0x41 reply).
struct CameraDetails {
    bool hasCamera = true, hasShutter = true, hasFilter = true, hasRelays = true, hasTempReg = true;
    int columns = 64, rows = 48;
    int xAspect = 9, yAspect = 9;
    int maxHBin = 4, maxVBin = 4;
    bool asymBin = true, twoTimesBin = false;
    int rowsPerBlock = 16;
    bool controlEachBlock = false;
    int numFilters = 5;
    std::string model = "8300M";  // zero-filled to 32 bytes
    std::string name = "Sim Camera";
    std::string serial = "1234";
};

// The last exposure the camera was asked for, as it decoded the request.
struct SimExposure {
    int duration = 0;  // 10 ms units
    int durationUSec = 0;
    int columnOffset = 0, rowOffset = 0, columns = 0, rows = 0, binX = 1, binY = 1;
    bool light = false;
};

class TyxCamera : public zanttest::fakeftdi::Device {
public:
    enum class Fault {
        None,
        Silence,       // no reply at all
        WrongEcho,     // the reply names another command
        HeaderLong,    // the header announces `faultBytes` more than follow
        HeaderShort,   // the header announces `faultBytes` fewer than follow
        Surplus,       // `faultBytes` bytes after a complete reply, in the same transfer
        Stale,         // `faultBytes` stale bytes arrive just before the reply
        Stall,         // the first `faultBytes` bytes of the reply, then the rest after `stallMicros`
    };

    TyxCamera(int product = 0xEB48, std::string description = "TYX Camera A", std::string serialText = "1234A");
    ~TyxCamera() override;

    // Requests that arrived while some simulated camera still had reply bytes the host had not
    // read: two exchanges overlapping on the wire. Counted over every camera of the process.
    static int monitorTrips();

    // Reply payload per command code, in place of the camera's own behaviour.
    std::map<std::uint8_t, Bytes> script;
    // Answers a request when it returns a payload; nullopt leaves it to the script and the camera.
    std::function<std::optional<Bytes>(const Request&)> handler;

    Fault fault = Fault::None;
    int faultCount = -1;  // requests the fault applies to; -1: every one
    int faultBytes = 3;
    std::int64_t stallMicros = -1;   // -1: the rest never comes
    std::int64_t replyDelayMicros = 0;

    // --- The camera's behaviour ---------------------------------------------------------------
    CameraDetails details;
    std::map<std::uint8_t, std::uint8_t> statusFor;  // a nonzero status a command answers with
    std::set<std::uint8_t> silentTo;                 // commands the firmware does not know
    bool featuresSurplus = false;                    // old firmware: bytes after the 0x5C reply
    Bytes features{1, 1, 0, 1, 1};                   // HSR, PVI, -, lock, basic trigger
    std::set<int> refusedTriggerModes;               // answered with status 128
    std::array<std::uint8_t, 1024> eeprom{};
    std::set<int> eepromFailsAt;                     // addresses whose read answers status 1
    std::array<std::uint8_t, 18> advDefaults{};      // the 0x4C pairs (offered, default)
    Bytes specs{0xFF, 0xFF, 0x05, 0xDC, 0x00, 0xFF, 0x00, 0x1E, 0x0E, 0x10};  // 0x58 payload
    std::int64_t readoutMicros = 100000;
    bool triggerTimedOut = false;                    // the state query answers 0
    bool stuckExposing = false;                      // the state query answers 6 for ever
    std::uint16_t overscanLevel = 1000;
    int overscanPixels = 100;
    bool zeroEnable = true;
    std::uint16_t zeroLevel = 1100;
    std::int64_t wheelMoveMicros = 500000;
    // A pre-filled frame (bytes as sent) served after 0x45 in place of f(x, y), without a copy.
    std::shared_ptr<const Bytes> frame;

    // What the camera was told.
    std::vector<Bytes> advReceived;
    SimExposure lastExposure;
    int exposureStarts = 0;
    bool coolerOn = false;
    double setPoint = 0.0;
    double temperature = 20.0, heatSink = 25.0, pcb = 30.0, power = 40.0;
    int wheelPosition = 0;
    int triggerMode = 0;
    std::uint8_t altMode = 0;
    int lastTrim = -1;

    // The pixel at binned sensor column x, row y.
    static std::uint16_t pixel(int x, int y) { return static_cast<std::uint16_t>(100 + 3 * x + 5 * y); }
    // The state the query would report now.
    int state();

    std::vector<Request> requests() const { return requests_; }
    std::vector<std::uint8_t> codes() const;
    void clearRequests() { requests_.clear(); }

    void written(const zanttest::fakeftdi::Write& w) override;

private:
    void answer(const Request& request);
    std::optional<Bytes> behave(const Request& request, Bytes& trailer);
    bool serveFrame_ = false;  // the reply being answered is followed by `frame`
    void startExposure(const SimExposure& e);
    Bytes image() const;
    Bytes overscan() const;

    Bytes partial_;
    std::vector<Request> requests_;
    std::int64_t exposureEnd_ = -1;
    std::int64_t readoutEnd_ = -1;
    bool imageWaiting_ = false;
    std::int64_t relayEnd_ = 0;
    std::int64_t wheelEnd_ = 0;
    bool shutterOpen_ = false;
};

}  // namespace tyxtest
