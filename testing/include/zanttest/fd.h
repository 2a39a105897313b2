// RAII for file descriptors and timed reads, shared by every test that talks to a peer.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "zant/fd.h"

namespace zanttest {

using Millis = std::chrono::milliseconds;

// The framework's owning descriptor, so tests and drivers close ports the same way.
using UniqueFd = ZANT::UniqueFd;

// Writes all bytes; false on any failure. A socket whose peer has gone gives false, never SIGPIPE.
bool writeAll(int fd, std::string_view bytes);

// Reads what arrives until `max` bytes came or `deadline` passed (whichever first).
std::string readFor(int fd, std::size_t max, Millis deadline);

// Reads until `stop` arrives (kept in the result), `max` bytes came, or `deadline` passed.
std::string readUntil(int fd, char stop, Millis deadline, std::size_t max = 65536);

// Reads exactly `n` bytes unless the deadline passes first.
std::string readExactly(int fd, std::size_t n, Millis deadline);

// Discards whatever is waiting now.
void drain(int fd);

}  // namespace zanttest
