// Endpoint threads and reply scheduling of the mount simulator. Replies leave in the order their
// commands came, each chunk no earlier than its due time, so a delayed or late reply holds back
// the ones after it as a real controller's would.
#include "mountsim/simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "zanttest/loopback.h"
#include "zanttest/pty.h"

namespace mountsim {

namespace {
// How long the line stays quiet before a frame that waits for its next byte is taken as complete.
constexpr std::chrono::milliseconds IDLE_GAP{50};
}  // namespace

// One Endpoint serves one pseudo-terminal or one TCP listener. Each has its own thread, framer and
// outgoing queue.
class Simulator::Endpoint {
public:
    // Pseudo-terminal endpoint.
    Endpoint(Simulator& sim, std::unique_ptr<zanttest::PtyPair> pty)
        : sim_(sim), pty_(std::move(pty)), peer_(pty_->master()), socket_(false) {
        start();
    }
    // TCP endpoint on a loopback listener.
    Endpoint(Simulator& sim, std::unique_ptr<zanttest::TcpListener> listener)
        : sim_(sim), listener_(std::move(listener)), socket_(true) {
        start();
    }
    ~Endpoint() { stop(); }

    void stop() {
        // Calling it again does nothing once the thread has been joined. The wake pipe is closed
        // only after the join, so poke never writes to a closed fd while the thread runs.
        if (!thread_.joinable()) return;
        stopping_ = true;
        poke();
        thread_.join();
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    // Wakes the thread to look at the model again.
    void poke() {
        const char b = 'x';
        (void)!::write(wake_[1], &b, 1);
    }

private:
    // One outgoing chunk with its due time. A close entry carries no bytes. sent keeps the place
    // across partial writes, and recorded stops a resumed chunk from being logged twice.
    struct Pending {
        std::string bytes;
        Clock::time_point due;
        bool close;
        std::size_t sent = 0;
        bool recorded = false;
    };

    void start() {
        // Non-blocking both ways: a full wake pipe already means a wake-up is pending, and a reader
        // that stops reading never holds the thread in a write.
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
        if (peer_ >= 0) ::fcntl(peer_, F_SETFL, ::fcntl(peer_, F_GETFL) | O_NONBLOCK);
        // Each endpoint gets its own framer, so partial frames never mix between endpoints.
        framer_ = sim_.framerFactory_();
        thread_ = std::thread([this] { run(); });
    }

    int listenFd() const { return listener_->fd(); }

    void closePeer(const char* why) {
        // Unsent replies, emission timing and any partial frame are dropped. A socket endpoint
        // then returns to listening. A pty endpoint has nothing left to serve until stop.
        out_.clear();
        blocked_ = false;
        nextEmission_.reset();
        framer_->reset();
        if (socket_) {
            client_.reset();
            peer_ = -1;
        } else {
            pty_.reset();  // the driver's slave side sees the hang-up
            peer_ = -1;
        }
        sim_.transcript_.record(Entry::Kind::Event, why);
    }

    void onInput(const char* data, std::size_t n) {
        // This time starts the idle gap that onIdle measures.
        lastInput_ = Clock::now();
        std::vector<Frame> frames;
        framer_->feed(data, n, frames);
        onFrames(frames);
    }

    // A frame that waits for the next byte is completed once the line stays idle.
    void onIdle() {
        // For example, with the last byte at time t, the waiting frame completes at t + 50 ms at
        // the earliest.
        if (!framer_->waitsForIdle() || Clock::now() < lastInput_ + IDLE_GAP) return;
        std::vector<Frame> frames;
        framer_->idle(frames);
        onFrames(frames);
    }

    void onFrames(std::vector<Frame>& frames) {
        for (auto& f : frames) {
            // Noise is logged but never answered.
            if (f.kind == Frame::Kind::Noise) {
                sim_.transcript_.record(Entry::Kind::Noise, f.bytes);
                continue;
            }
            sim_.transcript_.record(Entry::Kind::Command, f.bytes);
            poked_ = true;  // a command may change what the source sends
            // handle runs the handler under the model lock and applies faults. On TCP a line feed
            // may then be added.
            Reply reply = sim_.handle(f.bytes);
            if (socket_) sim_.followWithLineFeed(reply);
            queue(reply);
        }
    }

    void queue(const Reply& reply) {
        // Chunk delays add up, starting from the later of now and the due time of the last queued
        // entry. With the tail due at now+100 ms, chunks delayed 20 and 0 ms come due at now+120
        // and now+120. A close entry takes the last chunk's time.
        Clock::time_point due = Clock::now();
        if (!out_.empty() && out_.back().due > due) due = out_.back().due;
        for (const auto& c : reply.chunks) {
            due += c.delay;
            out_.push_back({c.bytes, due, false});
        }
        if (reply.closeAfter) out_.push_back({{}, due, true});
    }

    // What the source streams, once everything before it is out: one emission per turn of the
    // loop, so commands are read between them however fast the reader takes them.
    void emit() {
        // The source is asked only while a peer is connected and nothing is queued, so emissions
        // never overtake replies.
        if (peer_ < 0 || !out_.empty()) return;
        const Clock::time_point now = Clock::now();
        const bool due = nextEmission_ && now >= *nextEmission_;
        if (!due && !poked_) return;
        poked_ = false;
        // produce overwrites nextEmission_ through its reference argument, clearing it when the
        // source has no next time.
        std::optional<Reply> reply = sim_.produce(now, nextEmission_);
        if (!reply) return;
        queue(*reply);
        sendDue();
    }

    void sendDue() {
        blocked_ = false;
        // Entries leave strictly in order, and only once due. A partial write keeps the entry at
        // the front.
        while (peer_ >= 0 && !out_.empty() && out_.front().due <= Clock::now()) {
            Pending& p = out_.front();
            if (p.close) {
                closePeer("closed by fault");
                return;
            }
            // Recorded first, so a test that has read the reply always finds it in the transcript.
            if (!p.recorded && !p.bytes.empty()) sim_.transcript_.record(Entry::Kind::Reply, p.bytes);
            p.recorded = true;
            while (p.sent < p.bytes.size()) {
                const ssize_t n = socket_ ? ::send(peer_, p.bytes.data() + p.sent, p.bytes.size() - p.sent,
                                                   MSG_NOSIGNAL | MSG_DONTWAIT)
                                          : ::write(peer_, p.bytes.data() + p.sent, p.bytes.size() - p.sent);
                if (n >= 0) {
                    p.sent += static_cast<std::size_t>(n);
                } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // blocked_ makes run poll for POLLOUT and stop timing on the front entry's due
                    // time.
                    blocked_ = true;  // the rest when the reader makes room
                    return;
                } else if (errno != EINTR) {
                    closePeer("peer gone");
                    return;
                }
            }
            out_.pop_front();
        }
    }

    void run() {
        for (;;) {
            std::vector<pollfd> fds;
            // The wake pipe is always index 0. Index 1 is the listener or the peer, never both,
            // since listening needs peer_ < 0.
            fds.push_back({wake_[0], POLLIN, 0});
            const bool listening = socket_ && peer_ < 0;
            if (listening) fds.push_back({listenFd(), POLLIN, 0});
            if (peer_ >= 0) fds.push_back({peer_, static_cast<short>(POLLIN | (blocked_ ? POLLOUT : 0)), 0});
            // The timeout is the earliest of the front entry's due time (unless blocked), the next
            // emission (only with an empty queue) and the idle deadline. -1 waits with no limit.
            int timeout = -1;
            auto waitUntil = [&](Clock::time_point due) {
                // Rounding up keeps the wake-up from landing before the due time. For example, 0.3
                // ms left becomes 1 ms.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
                const int ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
                if (timeout < 0 || ms < timeout) timeout = ms;
            };
            if (!out_.empty() && !blocked_) waitUntil(out_.front().due);
            if (out_.empty() && nextEmission_) waitUntil(*nextEmission_);
            if (peer_ >= 0 && framer_->waitsForIdle()) waitUntil(lastInput_ + IDLE_GAP);
            const int r = ::poll(fds.data(), fds.size(), timeout);
            // Any poll error other than EINTR ends the thread.
            if (r < 0 && errno != EINTR) return;
            if (r > 0) {
                if (fds[0].revents) {
                    char drain[64];
                    // Every pending wake byte is drained before stopping_ is checked.
                    while (::read(wake_[0], drain, sizeof drain) > 0) {
                    }
                    if (stopping_) return;
                    poked_ = true;
                }
                if (listening && fds[1].revents) {
                    const int c = ::accept4(listenFd(), nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) {
                        int one = 1;
                        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        ::fcntl(c, F_SETFL, ::fcntl(c, F_GETFL) | O_NONBLOCK);
                        client_.reset(c);
                        peer_ = c;
                        framer_->reset();
                        poked_ = true;
                        sim_.transcript_.record(Entry::Kind::Event, "connected");
                    }
                } else if (peer_ >= 0 && (fds[1].revents & ~POLLOUT)) {
                    char buf[4096];
                    const ssize_t n = ::read(peer_, buf, sizeof buf);
                    if (n > 0) {
                        onInput(buf, static_cast<std::size_t>(n));
                    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                        closePeer("disconnected");
                    }
                }
            }
            // Each step checks peer_ again, since the step before it may have closed the peer.
            if (peer_ >= 0) onIdle();
            if (peer_ >= 0) sendDue();
            if (peer_ >= 0) emit();
        }
    }

    Simulator& sim_;
    std::unique_ptr<zanttest::PtyPair> pty_;
    std::unique_ptr<zanttest::TcpListener> listener_;
    zanttest::UniqueFd client_;
    int peer_ = -1;
    bool socket_;
    int wake_[2] = {-1, -1};
    std::unique_ptr<Framer> framer_;
    std::deque<Pending> out_;
    bool blocked_ = false;  // the peer took only part of the front entry
    std::optional<Clock::time_point> nextEmission_;
    bool poked_ = true;  // ask the source at once
    // stop() sets this from another thread.
    std::atomic<bool> stopping_{false};
    Clock::time_point lastInput_{};
    std::thread thread_;
};

Simulator::Simulator(FramerFactory framer, Dispatch dispatch, MountModel model)
    : framerFactory_(std::move(framer)), dispatch_(std::move(dispatch)), model_(std::move(model)) {
    // Advancing to now at construction makes later advances measure from the simulator's start.
    model_.advance(now());
}

Simulator::~Simulator() {
    stop();
}

// Returns the slave path for the driver to open. The endpoint is already serving.
std::string Simulator::servePty() {
    auto pty = std::make_unique<zanttest::PtyPair>();
    const std::string path = pty->slavePath();
    endpoints_.push_back(std::make_unique<Endpoint>(*this, std::move(pty)));
    return path;
}

// Returns the port the listener reports, which the caller connects to.
uint16_t Simulator::serveTcp(uint16_t port) {
    auto listener = std::make_unique<zanttest::TcpListener>(port);
    const uint16_t bound = listener->port();
    endpoints_.push_back(std::make_unique<Endpoint>(*this, std::move(listener)));
    return bound;
}

void Simulator::stop() {
    // Joins every endpoint thread before the endpoints are destroyed. The destructor does the
    // same.
    for (auto& e : endpoints_) e->stop();
    endpoints_.clear();
}

void Simulator::injectFault(const Pattern& pattern, Fault fault, int count) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    // count is the number of matching commands or emissions this fault applies to.
    faults_.push_back({pattern, std::move(fault), count});
}

void Simulator::clearFaults() {
    std::lock_guard<std::mutex> lock(faultMutex_);
    faults_.clear();
}

void Simulator::setTimeSource(std::function<Clock::time_point()> source) {
    std::lock_guard<std::mutex> lock(modelMutex_);
    // now() is called with modelMutex_ held everywhere but the constructor. produce is given the
    // endpoint's real clock instead.
    timeSource_ = std::move(source);
}

Clock::time_point Simulator::now() const {
    return timeSource_ ? timeSource_() : Clock::now();
}

MountModel Simulator::model() {
    std::lock_guard<std::mutex> lock(modelMutex_);
    // Returns a copy, advanced to now under the lock.
    model_.advance(now());
    return model_;
}

void Simulator::updateModel(const std::function<void(MountModel&)>& change) {
    {
        std::lock_guard<std::mutex> lock(modelMutex_);
        model_.advance(now());
        change(model_);
    }
    // Pokes every endpoint after the change so each source is asked again.
    for (auto& e : endpoints_) e->poke();
}

void Simulator::followWithLineFeed(Reply& reply) {
    int delay = 0;
    {
        std::lock_guard<std::mutex> lock(modelMutex_);
        // Only when the model asks for line feeds.
        if (!model_.lineFeedAfterReplies) return;
        delay = model_.lineFeedDelayMs;
    }
    const std::string all = reply.bytes();
    // Only when the whole reply ends with '#'. A bare "1" confirmation gets no line feed, while
    // "0#" gets "\n" after lineFeedDelayMs.
    if (all.empty() || all.back() != '#') return;
    reply.chunks.push_back({"\n", milliseconds(delay)});
}

Reply Simulator::handle(const std::string& command) {
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(modelMutex_);
        model_.advance(now());
        // An unknown command is logged as an event and keeps an empty Reply. Faults are still
        // matched against it.
        if (const Handler* h = dispatch_.find(command)) {
            reply = (*h)(command, model_);
        } else {
            transcript_.record(Entry::Kind::Event, "unknown " + command);
        }
    }
    return applyFaults(command, std::move(reply));
}

std::optional<Reply> Simulator::produce(Clock::time_point at, std::optional<Clock::time_point>& next) {
    next.reset();
    // With no source there is no emission and no next time.
    if (!dispatch_.source()) return std::nullopt;
    Emission e;
    {
        std::lock_guard<std::mutex> lock(modelMutex_);
        e = dispatch_.source()(model_, at);
    }
    next = e.next;
    // An empty name means nothing to send now, though next may still be set.
    if (e.name.empty()) return std::nullopt;
    return applyFaults(e.name, Reply::text(std::move(e.bytes)));
}

Reply Simulator::applyFaults(const std::string& name, Reply reply) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    // Rules are checked in the order they were added. The first with uses left and a matching
    // pattern is applied, and its count drops. With a count of 2, the next two matches are
    // changed; spent rules stay but are skipped.
    for (auto& rule : faults_) {
        if (rule.remaining <= 0 || !rule.pattern.matches(name)) continue;
        --rule.remaining;
        return rule.fault.apply(std::move(reply));
    }
    return reply;
}

}  // namespace mountsim
