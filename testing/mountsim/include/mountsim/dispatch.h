// The simulator's rules: which handler answers a command, what it answers, and the faults a test
// injects into the next matching replies.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mountsim/model.h"
#include "mountsim/pattern.h"
#include "mountsim/transcript.h"

namespace mountsim {

using std::chrono::milliseconds;

// What goes back to the driver: chunks written in order, each after its own pause.
struct Reply {
    struct Chunk {
        std::string bytes;
        milliseconds delay{0};  // before this chunk (after the previous one)
    };
    std::vector<Chunk> chunks;
    bool closeAfter = false;  // close the endpoint once the chunks are out

    static Reply none() { return {}; }
    static Reply text(std::string bytes, milliseconds delay = milliseconds(0)) {
        Reply r;
        r.chunks.push_back({std::move(bytes), delay});
        return r;
    }
    std::string bytes() const;  // all chunks joined
};

using Handler = std::function<Reply(const std::string& command, MountModel& model)>;

// Output an instrument sends on its own schedule (a packet stream), not as a reply. An endpoint
// asks its source whenever all earlier output is out: after each command, each model change and
// at the time the last answer named.
struct Emission {
    std::string name;  // what fault patterns match ("packet"); empty: nothing to send now
    std::string bytes;
    std::optional<Clock::time_point> next;  // ask again then; none: after the next command or change
};
using Source = std::function<Emission(MountModel& model, Clock::time_point now)>;

// Exact rules win over prefix rules (the longest prefix first), which win over regular
// expressions; among equals the newest rule wins, so a dialect overrides the profile it extends.
class Dispatch {
public:
    void on(const Pattern& pattern, Handler handler);
    const Handler* find(const std::string& command) const;
    // The profile's unprompted output, if it has any.
    void emit(Source source) { source_ = std::move(source); }
    const Source& source() const { return source_; }

private:
    struct Rule {
        Pattern pattern;
        Handler handler;
    };
    std::vector<Rule> rules_;
    Source source_;
};

struct Fault {
    enum class Kind {
        Silence,       // no reply at all
        Delay,         // the reply after `delay`
        Garbage,       // `bytes` in place of the reply
        NoTerminator,  // the reply without its final '#'
        OverLong,      // `length` bytes of `filler` then '#', in place of the reply
        Split,         // the reply in `chunks` writes, `delay` apart
        Late,          // the reply after `delay`, past the driver's time-out: it lands in the next exchange
        Close,         // the endpoint closes instead of replying
        EmptyAnswers,  // `length` empty "#" answers before the reply (1: a '#' before a one-byte answer)
    };
    Kind kind = Kind::Silence;
    milliseconds delay{0};
    std::string bytes;
    std::size_t length = 0;
    char filler = 'X';
    int chunks = 2;

    static Fault silence() { return of(Kind::Silence); }
    static Fault delayed(milliseconds d) { return of(Kind::Delay, d); }
    static Fault garbage(std::string b = "\x01\x7F?garbage") {
        Fault f = of(Kind::Garbage);
        f.bytes = std::move(b);
        return f;
    }
    static Fault noTerminator() { return of(Kind::NoTerminator); }
    static Fault overLong(std::size_t n, char filler = 'X') {
        Fault f = of(Kind::OverLong);
        f.length = n;
        f.filler = filler;
        return f;
    }
    static Fault split(int n, milliseconds gap) {
        Fault f = of(Kind::Split, gap);
        f.chunks = n;
        return f;
    }
    static Fault late(milliseconds d) { return of(Kind::Late, d); }
    static Fault close() { return of(Kind::Close); }
    static Fault emptyAnswers(std::size_t n) {
        Fault f = of(Kind::EmptyAnswers);
        f.length = n;
        return f;
    }

    Reply apply(Reply reply) const;

private:
    static Fault of(Kind k, milliseconds d = milliseconds(0)) {
        Fault f;
        f.kind = k;
        f.delay = d;
        return f;
    }
};

}  // namespace mountsim
