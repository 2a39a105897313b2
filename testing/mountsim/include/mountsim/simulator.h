// The serial simulator core: serves one instrument model on pseudo-terminal and loopback TCP
// endpoints (one thread each, blocking in poll), frames what the driver sends, answers through the
// dispatch table, sends what the profile's source streams on its own, shapes replies and streamed
// output with injected faults, and keeps the transcript.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mountsim/dispatch.h"
#include "mountsim/framer.h"
#include "mountsim/model.h"
#include "mountsim/transcript.h"

namespace mountsim {

using FramerFactory = std::function<std::unique_ptr<Framer>()>;

class Simulator {
public:
    Simulator(FramerFactory framer, Dispatch dispatch, MountModel model = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // A new pseudo-terminal endpoint; returns the slave path the driver opens.
    std::string servePty();
    // A new TCP endpoint on 127.0.0.1 (`port` 0: an ephemeral one); returns the bound port. It
    // takes one client at a time and listens again when that client closes.
    uint16_t serveTcp(uint16_t port = 0);
    // Stops every endpoint (also done on destruction).
    void stop();

    Transcript& transcript() { return transcript_; }
    // The next `count` commands matching `pattern` get `fault` applied to their reply.
    void injectFault(const Pattern& pattern, Fault fault, int count = 1);
    void clearFaults();

    // The clock the model moves by: the steady clock unless a test gives its own (a virtual one).
    void setTimeSource(std::function<Clock::time_point()> source);

    MountModel model();  // a snapshot, brought up to now
    // Changes the model; every endpoint then asks the source again (a released packet leaves).
    void updateModel(const std::function<void(MountModel&)>& change);

    // Answers one framed command: runs its handler under the model lock, then the faults.
    Reply handle(const std::string& command);
    // The source's output due at `now`, faults applied by its name; none when there is nothing.
    // `next` gets when to ask again.
    std::optional<Reply> produce(Clock::time_point now, std::optional<Clock::time_point>& next);

    class Endpoint;

private:
    Reply applyFaults(const std::string& name, Reply reply);
    // Over TCP, when the model asks for it: a line feed after a '#'-ended reply.
    void followWithLineFeed(Reply& reply);
    struct FaultRule {
        Pattern pattern;
        Fault fault;
        int remaining;
    };
    FramerFactory framerFactory_;
    Dispatch dispatch_;
    Clock::time_point now() const;  // by the time source; called under modelMutex_
    std::mutex modelMutex_;
    MountModel model_;
    std::function<Clock::time_point()> timeSource_;
    std::mutex faultMutex_;
    std::vector<FaultRule> faults_;
    Transcript transcript_;
    std::vector<std::unique_ptr<Endpoint>> endpoints_;
};

}  // namespace mountsim
