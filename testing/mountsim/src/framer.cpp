// LX200 command framing for the mount simulator.
#include "mountsim/framer.h"

namespace mountsim {

namespace {
constexpr char ACK = 0x06;
}

void Lx200Framer::flushNoise(std::vector<Frame>& out) {
    if (noise_.empty()) return;
    out.push_back({Frame::Kind::Noise, std::move(noise_)});
    noise_.clear();
}

void Lx200Framer::feed(const char* data, std::size_t n, std::vector<Frame>& out) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (!inCommand_) {
            if (c == ':') {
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
        command_ += c;
        if (c == '#') {
            out.push_back({Frame::Kind::Command, std::move(command_)});
            command_.clear();
            inCommand_ = false;
        } else if (command_.size() >= MAX_COMMAND) {
            noise_ += command_;
            command_.clear();
            inCommand_ = false;
            flushNoise(out);
        }
    }
    // Noise between commands is reported per burst, so a test sees it without waiting for more.
    if (!inCommand_) flushNoise(out);
}

void Lx200Framer::reset() {
    command_.clear();
    noise_.clear();
    inCommand_ = false;
}

std::unique_ptr<Framer> makeLx200Framer() {
    return std::make_unique<Lx200Framer>();
}

}  // namespace mountsim
