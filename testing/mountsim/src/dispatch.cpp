// Rule lookup and fault shaping of the simulator's replies.
#include "mountsim/dispatch.h"

namespace mountsim {

// Joins the chunks' bytes and drops their delays.
std::string Reply::bytes() const {
    std::string all;
    for (const auto& c : chunks) all += c.bytes;
    return all;
}

void Dispatch::on(const Pattern& pattern, Handler handler) {
    // Rules are kept in registration order, and repeats are not removed; find settles which of
    // them applies.
    rules_.push_back({pattern, std::move(handler)});
}

const Handler* Dispatch::find(const std::string& command) const {
    const Rule* best = nullptr;
    // Rank by specificity: any exact rule beats any prefix, a longer prefix beats a shorter one
    // (e.g. 1004 for "#:Sr" against 1003 for "#:S"), and a regex ranks lowest.
    auto rank = [](const Rule& r) {
        switch (r.pattern.kind()) {
            case Pattern::Kind::Exact:
                return 1000000;
            case Pattern::Kind::Prefix:
                return 1000 + static_cast<int>(r.pattern.text().size());
            case Pattern::Kind::Regex:
                return 0;
        }
        return 0;
    };
    for (const auto& r : rules_) {
        if (!r.pattern.matches(command)) continue;
        // ">=" hands ties to the rule registered later.
        if (best == nullptr || rank(r) >= rank(*best)) best = &r;
    }
    // nullptr when no rule matches the command.
    return best ? &best->handler : nullptr;
}

Reply Fault::apply(Reply reply) const {
    switch (kind) {
        case Kind::Silence:
            return Reply::none();
        case Kind::Delay:
        case Kind::Late:
            if (reply.chunks.empty()) return reply;
            // Only the first chunk is delayed, so the spacing between later chunks is kept. An
            // empty reply stays empty.
            reply.chunks.front().delay += delay;
            return reply;
        case Kind::Garbage:
            return Reply::text(bytes);
        case Kind::NoTerminator: {
            std::string all = reply.bytes();
            // Removes one trailing '#' at most; the rebuilt reply is a single chunk without
            // delays.
            if (!all.empty() && all.back() == '#') all.pop_back();
            return Reply::text(all);
        }
        case Kind::OverLong:
            return Reply::text(std::string(length, filler) + "#");
        case Kind::Split: {
            const std::string all = reply.bytes();
            Reply out;
            const std::size_t parts = chunks < 1 ? 1 : static_cast<std::size_t>(chunks);
            // The size rounds up. Example: 10 bytes in 3 parts give 4, 4 and 2 bytes, with `delay`
            // before the second and third. An empty reply yields no chunks, and the original chunk
            // delays are dropped.
            const std::size_t size = (all.size() + parts - 1) / parts;
            for (std::size_t at = 0; at < all.size(); at += size)
                out.chunks.push_back({all.substr(at, size), at == 0 ? milliseconds(0) : delay});
            return out;
        }
        case Kind::EmptyAnswers:
            // `length` bare '#' bytes go out, undelayed, before the real answer.
            reply.chunks.insert(reply.chunks.begin(), {std::string(length, '#'), milliseconds(0)});
            return reply;
        case Kind::Close: {
            Reply out;
            // Carries no bytes, only the request to close the connection.
            out.closeAfter = true;
            return out;
        }
    }
    return reply;
}

}  // namespace mountsim
