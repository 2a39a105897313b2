// Gemini command framing for the mount simulator: LX200 commands, native frames with their
// checksum, start-up mode commands, and the zero byte some commands carry.
#include "mountsim/framer.h"

namespace mountsim {

namespace {
constexpr char ACK = 0x06;
}

// XORs every byte of the text, keeps the low seven bits and adds 0x40, so the result always lies
// from 0x40 to 0xBF. An empty text gives 0x40. For example, "<1:" gives 0x3C^0x31^0x3A = 0x37,
// plus 0x40 = 0x77, which is 'w'.
char GeminiFramer::checksum(const std::string& text) {
    if (text.empty()) return 0x40;
    unsigned char x = static_cast<unsigned char>(text[0]);
    for (std::size_t i = 1; i < text.size(); ++i) x ^= static_cast<unsigned char>(text[i]);
    return static_cast<char>((x & 0x7F) + 0x40);
}

void GeminiFramer::flushNoise(std::vector<Frame>& out) {
    if (noise_.empty()) return;
    out.push_back({Frame::Kind::Noise, std::move(noise_)});
    noise_.clear();
}

// This is a state machine that can resume between calls. While idle, bytes collect as noise until
// ':' (LX200), 'b' (mode) or '<'/'>' (native) starts a command. A partial command stays in
// command_ across calls and ends at '#'.
void GeminiFramer::feed(const char* data, std::size_t n, std::vector<Frame>& out) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (in_ == In::Nothing) {
            if (c == ':' || c == '<' || c == '>' || c == 'b') {
                flushNoise(out);
                in_ = c == ':' ? In::Lx200 : c == 'b' ? In::Mode : In::Native;
                command_ = std::string(1, c);
            } else if (c == ACK) {
                flushNoise(out);
                out.push_back({Frame::Kind::Command, std::string(1, ACK)});
            } else {
                noise_ += c;
            }
            continue;
        }
        command_ += c;
        // A mode frame must be 'b' followed by C, W or R. Any other second byte turns both bytes
        // into noise, so "bx" never waits for a '#'.
        if (in_ == In::Mode && command_.size() == 2 && c != 'C' && c != 'W' && c != 'R') {
            noise_ += command_;
            command_.clear();
            in_ = In::Nothing;
            continue;
        }
        if (c == '#') {
            bool good = true;
            if (in_ == In::Native) {
                // The byte before '#' is the checksum over everything before it. For "<1:w#", the
                // size is 5, so "<1:" is checked against 'w'.
                good = command_.size() >= 3 &&
                       checksum(command_.substr(0, command_.size() - 2)) == command_[command_.size() - 2];
            } else if (in_ == In::Mode) {
                good = command_.size() == 3;
            }
            // The trailing zero is kept only if it arrives in the same buffer. A zero that comes
            // at the start of the next call becomes noise.
            if (i + 1 < n && data[i + 1] == '\0') {
                command_ += '\0';
                ++i;
            }
            if (good) {
                out.push_back({Frame::Kind::Command, std::move(command_)});
            } else {
                // Pending noise goes out first so the frames stay in the order the bytes arrived.
                flushNoise(out);
                out.push_back({Frame::Kind::Noise, (in_ == In::Native ? "checksum error " : "") + command_});
            }
            command_.clear();
            in_ = In::Nothing;
        } else if (command_.size() >= MAX_COMMAND) {
            noise_ += command_;
            command_.clear();
            in_ = In::Nothing;
            flushNoise(out);
        }
    }
    // Noise is held back only while a command is open; otherwise each call ends by emitting it.
    if (in_ == In::Nothing) flushNoise(out);
}

void GeminiFramer::reset() {
    command_.clear();
    noise_.clear();
    in_ = In::Nothing;
}

std::unique_ptr<Framer> makeGeminiFramer() {
    return std::make_unique<GeminiFramer>();
}

}  // namespace mountsim
