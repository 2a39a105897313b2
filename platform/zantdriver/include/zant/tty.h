// Byte I/O on an instrument's port for every command layer: bounded, deadline-limited reads and
// whole-buffer writes on any descriptor (serial line, pseudo-terminal or TCP socket).
#pragma once

#include <cstddef>

// Result codes of the tty helpers: 0 or one of these. None is -1, which the command layers keep
// for their own failures (a refused command, an unparsable reply).
enum TTY_ERROR {
    TTY_OK = 0,
    TTY_READ_ERROR = -2,
    TTY_WRITE_ERROR = -3,
    TTY_TIME_OUT = -4,
    TTY_PEER_CLOSED = -5,
    TTY_BAD_ARGUMENT = -6,
    TTY_OVERFLOW = -7,  // the reply did not end within the caller's buffer
};

// Writes all `nbytes` (partial writes are resumed); `nbytes_written` gets what went out.
[[nodiscard]] int tty_write(int fd, const char* buf, int nbytes, int* nbytes_written);
// Writes the whole NUL-terminated text.
[[nodiscard]] int tty_write_string(int fd, const char* buf, int* nbytes_written);

// Reads exactly `nbytes` within `timeout` seconds for the whole call (0: what is there now).
// On a time-out `nbytes_read` holds the bytes that did come.
[[nodiscard]] int tty_read(int fd, char* buf, int nbytes, int timeout, int* nbytes_read);

// Reads up to and including `stop`, at most `nsize` bytes; no terminator is added. Reaching
// `nsize` without the stop byte is success.
[[nodiscard]] int tty_nread_section(int fd, char* buf, int nsize, char stop, int timeout, int* nbytes_read);

namespace zant_tty_detail {
[[nodiscard]] int readSectionBounded(int fd, char* buf, std::size_t capacity, char stop, int timeout,
                                     int* nbytes_read);
}

// Reads up to and including `stop` into the caller's array, at most N-1 bytes, so a terminator
// always fits after the reply. A reply without the stop byte within that bound is drained up to
// its stop byte (or the deadline) and reported as TTY_OVERFLOW. No terminator is added.
template <std::size_t N>
[[nodiscard]] int tty_read_section(int fd, char (&buf)[N], char stop, int timeout, int* nbytes_read) {
    static_assert(N >= 2, "a section needs room for at least one byte and a terminator");
    return zant_tty_detail::readSectionBounded(fd, buf, N - 1, stop, timeout, nbytes_read);
}

// Discards every byte waiting on the descriptor's input, on a terminal (tcflush) and on a socket
// or pipe alike (where tcflush does nothing). 0, or TTY_PEER_CLOSED when the far side has gone.
int tty_drain_input(int fd);

// The text of a result code, with the system's reason when there was one.
void tty_error_msg(int err_code, char* err_msg, int err_msg_len);

// Non-zero: every byte written and read goes to the driver log.
void tty_set_debug(int debug);
// Non-zero: line feeds that follow a section's stop byte are dropped before the next read.
void tty_clr_trailing_read_lf(int enabled);
// Kept for callers that ask for Gemini's UDP framing; the framing itself is not supported.
void tty_set_gemini_udp_format(int enabled);
// What the last call above asked for (0 or 1).
int tty_get_gemini_udp_format();
