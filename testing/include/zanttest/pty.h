// A pseudo-terminal pair standing in for a serial cable: the code under test opens slavePath()
// like any serial port, and a simulated instrument talks on master().
#pragma once
#include <string>
#include <string_view>

#include "zanttest/fd.h"

namespace zanttest {

class PtyPair {
public:
    PtyPair();  // throws std::runtime_error when no pty can be had
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_.get(); }
    const std::string& slavePath() const { return slavePath_; }

    // A further descriptor on the slave side, raw mode.
    UniqueFd openSlave() const;

    bool writeMaster(std::string_view bytes) const { return writeAll(master(), bytes); }
    std::string readMaster(std::size_t max, Millis deadline) const { return readFor(master(), max, deadline); }
    std::string readMasterUntil(char stop, Millis deadline) const { return readUntil(master(), stop, deadline); }

    // Puts a terminal descriptor in raw 8-bit mode: no echo, no line editing, no CR/LF mapping.
    static void makeRaw(int fd);

private:
    UniqueFd master_;
    UniqueFd heldSlave_;  // keeps the line up while the code under test opens and closes it
    std::string slavePath_;
};

}  // namespace zanttest
