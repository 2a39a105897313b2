// The simulated Tyx camera at the packet level, plugged into the libftdi1 fake as a USB-FIFO
// bridge: it parses each request [code, N, payload] and answers [code, L, payload] from a
// per-command script, with the faults a real camera or cable shows. Also the test home that
// every transport test starts from, and the fake's time wired to the library's clock.
#pragma once

#include <cstdint>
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

    // Reply payload per command code; a command without one is answered with an empty payload.
    std::map<std::uint8_t, Bytes> script;
    // Answers a request instead of the script when set (command behaviour lives in the tests).
    std::function<std::optional<Bytes>(const Request&)> handler;

    Fault fault = Fault::None;
    int faultCount = -1;  // requests the fault applies to; -1: every one
    int faultBytes = 3;
    std::int64_t stallMicros = -1;   // -1: the rest never comes
    std::int64_t replyDelayMicros = 0;

    std::vector<Request> requests() const { return requests_; }

    void written(const zanttest::fakeftdi::Write& w) override;

private:
    void answer(const Request& request);

    Bytes partial_;
    std::vector<Request> requests_;
};

}  // namespace tyxtest
