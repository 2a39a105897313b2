// Splits the byte stream a driver sends into the commands of one protocol dialect; bytes that
// belong to no command are kept as noise so tests can see them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace mountsim {

struct Frame {
    enum class Kind { Command, Noise };
    Kind kind;
    std::string bytes;
};

class Framer {
public:
    virtual ~Framer() = default;
    // Appends the frames completed by `data` to `out`; a partial command waits for more bytes.
    virtual void feed(const char* data, std::size_t n, std::vector<Frame>& out) = 0;
    // Forgets a partial command (a new connection starts clean).
    virtual void reset() = 0;
    // True while a frame waits for what comes next, which an idle gap also decides.
    virtual bool waitsForIdle() const { return false; }
    // The line stayed idle for a short gap: completes the waiting frame.
    virtual void idle(std::vector<Frame>& /*out*/) {}
};

// LX200: a command runs from ':' to '#' (arguments hold ':' too); a lone 0x06 (acknowledge)
// between commands is a command of its own. Other bytes between commands are noise, and so is
// a command that grows past `MAX_COMMAND` bytes without its '#'.
class Lx200Framer : public Framer {
public:
    static constexpr std::size_t MAX_COMMAND = 128;
    void feed(const char* data, std::size_t n, std::vector<Frame>& out) override;
    void reset() override;

private:
    void flushNoise(std::vector<Frame>& out);
    std::string command_;
    std::string noise_;
    bool inCommand_ = false;
};

std::unique_ptr<Framer> makeLx200Framer();

// Gemini: LX200 commands as above, and Gemini's own frames. '<' or '>' opens a native frame that
// runs to '#' with its checksum character just before the '#'; a frame whose checksum is wrong
// becomes noise starting "checksum error" and is not answered. "bC#", "bW#" and "bR#" are the
// start-up mode commands. A zero byte right after a command's '#' in the same burst stays with
// that command, so ":Gv#" and ":Gv#" plus zero are told apart.
class GeminiFramer : public Framer {
public:
    static constexpr std::size_t MAX_COMMAND = 128;
    void feed(const char* data, std::size_t n, std::vector<Frame>& out) override;
    void reset() override;
    // The checksum character of a native command text (the frame without checksum and '#').
    static char checksum(const std::string& text);

private:
    enum class In { Nothing, Lx200, Native, Mode };
    void flushNoise(std::vector<Frame>& out);
    std::string command_;
    std::string noise_;
    In in_ = In::Nothing;
};

std::unique_ptr<Framer> makeGeminiFramer();

// Astro-Physics (leading '#'): LX200 commands, and "#:" opening a command recorded whole
// ("#:GOS#"). A '#' that closes no command is the buffer-clear command "#" once another byte but
// ':' or an idle gap follows it. The commands in `unterminated` (written without '#') end as soon
// as their text is complete, so "#:KA#:RT9#" is two commands.
class ApFramer : public Framer {
public:
    explicit ApFramer(std::vector<std::string> unterminated = {});
    void feed(const char* data, std::size_t n, std::vector<Frame>& out) override;
    void reset() override;
    bool waitsForIdle() const override { return pendingHash_; }
    void idle(std::vector<Frame>& out) override;

private:
    void take(char c, std::vector<Frame>& out);
    void flushNoise(std::vector<Frame>& out);
    std::vector<std::string> unterminated_;
    std::string command_;
    std::string noise_;
    bool inCommand_ = false;
    bool pendingHash_ = false;
};

// The Astro-Physics framer with the given unterminated commands (none for the dialects that
// only borrow its "#:" framing).
std::unique_ptr<Framer> makeApFramer(std::vector<std::string> unterminated = {});

// One-byte commands: every byte is a command of its own.
class ByteFramer : public Framer {
public:
    void feed(const char* data, std::size_t n, std::vector<Frame>& out) override;
    void reset() override {}
};

std::unique_ptr<Framer> makeByteFramer();

}  // namespace mountsim
