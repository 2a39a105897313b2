// LX200 command framing for the mount simulator.
#include "mountsim/framer.h"

namespace mountsim {

namespace {
// The ASCII ACK byte, framed on its own as a one-byte command when it arrives outside a command.
constexpr char ACK = 0x06;
}

void Lx200Framer::flushNoise(std::vector<Frame>& out) {
    if (noise_.empty()) return;
    // Clearing after the move leaves noise_ empty for the next burst.
    out.push_back({Frame::Kind::Noise, std::move(noise_)});
    noise_.clear();
}

void Lx200Framer::feed(const char* data, std::size_t n, std::vector<Frame>& out) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (!inCommand_) {
            if (c == ':') {
                // Pending noise is flushed first so frames keep the order the bytes arrived in.
                flushNoise(out);
                inCommand_ = true;
                command_ = ":";
            } else if (c == ACK) {
                flushNoise(out);
                out.push_back({Frame::Kind::Command, std::string(1, ACK)});
            } else {
                noise_ += c;
            }
            continue;
        }
        // Inside a command every byte, ':' and ACK included, is appended until '#'.
        command_ += c;
        if (c == '#') {
            out.push_back({Frame::Kind::Command, std::move(command_)});
            command_.clear();
            inCommand_ = false;
        } else if (command_.size() >= MAX_COMMAND) {
            // A command that reaches MAX_COMMAND without a '#' is emitted as noise and framing
            // starts over. A partial command shorter than that is kept across feed calls.
            noise_ += command_;
            command_.clear();
            inCommand_ = false;
            flushNoise(out);
        }
    }
    // Noise between commands is reported per burst, so a test sees it without waiting for more.
    if (!inCommand_) flushNoise(out);
}

// Drops any partial command and pending noise.
void Lx200Framer::reset() {
    command_.clear();
    noise_.clear();
    inCommand_ = false;
}

std::unique_ptr<Framer> makeLx200Framer() {
    return std::make_unique<Lx200Framer>();
}

void ByteFramer::feed(const char* data, std::size_t n, std::vector<Frame>& out) {
    // Stateless: every byte is its own command and nothing is ever noise.
    for (std::size_t i = 0; i < n; ++i) out.push_back({Frame::Kind::Command, std::string(1, data[i])});
}

std::unique_ptr<Framer> makeByteFramer() {
    return std::make_unique<ByteFramer>();
}

ApFramer::ApFramer(std::vector<std::string> unterminated) : unterminated_(std::move(unterminated)) {}

void ApFramer::flushNoise(std::vector<Frame>& out) {
    if (noise_.empty()) return;
    out.push_back({Frame::Kind::Noise, std::move(noise_)});
    noise_.clear();
}

void ApFramer::take(char c, std::vector<Frame>& out) {
    if (inCommand_) {
        command_ += c;
        bool done = c == '#';
        // Checked after each byte, so an unterminated text ends the command the moment it is
        // complete, and any '#' after it starts a new pending '#'.
        for (const auto& u : unterminated_) done = done || command_ == u;
        if (done) {
            out.push_back({Frame::Kind::Command, std::move(command_)});
            command_.clear();
            inCommand_ = false;
        } else if (command_.size() >= Lx200Framer::MAX_COMMAND) {
            noise_ += command_;
            command_.clear();
            inCommand_ = false;
            flushNoise(out);
        }
        return;
    }
    // A '#' outside a command is held until the next byte. ':' makes it the start of a "#:"
    // command; anything else emits it as a lone "#" and then handles this byte normally.
    if (pendingHash_) {
        pendingHash_ = false;
        if (c == ':') {
            inCommand_ = true;
            command_ = "#:";
            return;
        }
        out.push_back({Frame::Kind::Command, "#"});
    }
    if (c == '#') {
        flushNoise(out);
        pendingHash_ = true;
    } else if (c == ':') {
        flushNoise(out);
        inCommand_ = true;
        command_ = ":";
    } else if (c == ACK) {
        flushNoise(out);
        out.push_back({Frame::Kind::Command, std::string(1, ACK)});
    } else {
        noise_ += c;
    }
}

void ApFramer::feed(const char* data, std::size_t n, std::vector<Frame>& out) {
    for (std::size_t i = 0; i < n; ++i) take(data[i], out);
    // A held '#' survives the end of the buffer; only the next byte or idle() releases it.
    if (!inCommand_) flushNoise(out);
}

void ApFramer::idle(std::vector<Frame>& out) {
    // With no more bytes coming, a held '#' becomes a lone "#" command. Example: a driver sending
    // just "#" gets nothing framed until idle runs.
    if (!pendingHash_) return;
    pendingHash_ = false;
    out.push_back({Frame::Kind::Command, "#"});
}

void ApFramer::reset() {
    command_.clear();
    noise_.clear();
    inCommand_ = false;
    // Also drops a held '#', so it is not emitted after the reset.
    pendingHash_ = false;
}

std::unique_ptr<Framer> makeApFramer(std::vector<std::string> unterminated) {
    return std::make_unique<ApFramer>(std::move(unterminated));
}

}  // namespace mountsim
