// Request parsing, scripted replies and injected faults of the simulated camera, and the test home.
#include "TyxCameraSim.h"

#include <fstream>

namespace tyxtest {

namespace {

std::string& passwordHome() {
    static std::string home;
    return home;
}

std::optional<std::string> testPasswordHome() {
    return passwordHome();
}

}  // namespace

TyxHome::TyxHome(bool virtualTime) {
    passwordHome() = home_.home();
    tyx::setPasswordHomeLookup(&testPasswordHome);
    if (!virtualTime) return;
    scopedClock_.emplace(clock);
    zanttest::fakeftdi::setTimeSource({[this] { return clock.steadyMicros(); },
                                       [this](std::int64_t us) { clock.advance(us); }});
}

TyxHome::~TyxHome() {
    zanttest::fakeftdi::reset();
}

void TyxHome::marker(const std::string& key, const std::string& level) const {
    writeFile(path() + "/." + key, level);
}

void TyxHome::settings(const std::string& section, const std::map<std::string, std::string>& values) const {
    std::ofstream out(path() + "/.TYXConfig", std::ios::app);
    out << "[" << section << "]\n";
    for (const auto& [k, v] : values) out << k << "=" << v << "\n";
}

TyxCamera::TyxCamera(int productId, std::string desc, std::string serialText) : Device(0x0403, productId) {
    description = std::move(desc);
    serial = std::move(serialText);
}

void TyxCamera::written(const zanttest::fakeftdi::Write& w) {
    partial_.insert(partial_.end(), w.bytes.begin(), w.bytes.end());
    while (partial_.size() >= 2 && partial_.size() >= 2u + partial_[1]) {
        Request r;
        const std::size_t n = 2u + partial_[1];
        r.bytes.assign(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(n));
        partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(n));
        r.readTimeoutMs = w.readTimeoutMs;
        r.writeTimeoutMs = w.writeTimeoutMs;
        r.atMicros = w.atMicros;
        requests_.push_back(r);
        answer(r);
    }
}

void TyxCamera::answer(const Request& request) {
    Bytes payload;
    if (handler) {
        auto answered = handler(request);
        if (!answered) return;
        payload = std::move(*answered);
    } else if (auto it = script.find(request.code()); it != script.end()) {
        payload = it->second;
    }
    Fault now = fault;
    if (faultCount == 0) now = Fault::None;
    if (faultCount > 0) --faultCount;

    Bytes reply{request.code(), static_cast<std::uint8_t>(payload.size())};
    reply.insert(reply.end(), payload.begin(), payload.end());
    const Bytes extra(static_cast<std::size_t>(faultBytes), 0xEE);
    switch (now) {
    case Fault::None:
        break;
    case Fault::Silence:
        return;
    case Fault::WrongEcho:
        reply[0] = static_cast<std::uint8_t>(reply[0] ^ 0x80);
        break;
    case Fault::HeaderLong:
        reply[1] = static_cast<std::uint8_t>(reply[1] + faultBytes);
        break;
    case Fault::HeaderShort:
        reply[1] = static_cast<std::uint8_t>(reply[1] - faultBytes);
        break;
    case Fault::Surplus:
        reply.insert(reply.end(), extra.begin(), extra.end());
        break;
    case Fault::Stale:
        reply.insert(reply.begin(), extra.begin(), extra.end());
        break;
    case Fault::Stall: {
        const std::size_t first = std::min(reply.size(), static_cast<std::size_t>(faultBytes));
        deliver(Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(first)), replyDelayMicros);
        if (stallMicros >= 0 && first < reply.size())
            deliver(Bytes(reply.begin() + static_cast<std::ptrdiff_t>(first), reply.end()),
                    replyDelayMicros + stallMicros);
        return;
    }
    }
    deliver(reply, replyDelayMicros);
}

}  // namespace tyxtest
