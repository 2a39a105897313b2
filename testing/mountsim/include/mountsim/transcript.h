// What passed between a driver and the simulator, in order and timestamped, with the checks
// tests make on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mountsim/pattern.h"

namespace mountsim {

using Clock = std::chrono::steady_clock;

struct Entry {
    enum class Kind { Command, Reply, Noise, Event };
    Kind kind;
    std::string bytes;  // Event: a word such as "connected", "closed"
    Clock::time_point at;
};

// The outcome of a check: true, or false with a description of both sides.
struct Check {
    bool ok = true;
    std::string why;
    explicit operator bool() const { return ok; }
};

class Transcript {
public:
    void record(Entry::Kind kind, std::string bytes);

    std::vector<Entry> entries() const;
    std::size_t mark() const;  // position for the "since" checks
    // Commands received since `mark`, in order.
    std::vector<std::string> commandsSince(std::size_t mark) const;
    // The commands since `mark` are exactly `expected`.
    Check exactCommandsSince(std::size_t mark, const std::vector<std::string>& expected) const;
    // `expected` appear among all commands in this order (others may come between).
    Check hasSubsequence(const std::vector<std::string>& expected) const;

    std::size_t count(const Pattern& pattern, Entry::Kind kind = Entry::Kind::Command) const;
    std::optional<Entry> find(const Pattern& pattern, Entry::Kind kind = Entry::Kind::Command) const;
    // Waits until `count(pattern, kind)` reaches `n`; false at the deadline.
    bool waitForCount(const Pattern& pattern, std::size_t n, std::chrono::milliseconds deadline,
                      Entry::Kind kind = Entry::Kind::Command) const;

    // Waits until the transcript holds more than `known` entries; false at the deadline.
    bool waitBeyond(std::size_t known, std::chrono::milliseconds deadline) const;

    std::size_t bytesIn() const;   // from the driver (commands and noise)
    std::size_t bytesOut() const;  // to the driver

    // One line per entry, bytes outside printable ASCII as \xNN: for failure messages and the runner.
    static std::string show(const Entry& e);
    std::string dump() const;

private:
    std::size_t countLocked(const Pattern& pattern, Entry::Kind kind) const;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Entry> entries_;
    std::size_t in_ = 0;
    std::size_t out_ = 0;
};

std::string printable(const std::string& bytes);

}  // namespace mountsim
