// main's loop: poll on standard input and the next timer deadline, one message at a time,
// timers between messages; and the dispatch of a parsed message to the entry functions.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dispatch.h"
#include "outbox.h"
#include "registry.h"
#include "timers.h"
#include "zant/logger.h"
#include "zant/loop.h"
#include "zant/property.h"
#include "zant/sexa.h"
#include "zant/wire.h"
#include "zant/xmlele.h"

namespace {
// Returns the one process-wide name string, allocated on first use and never freed; setProgramName
// writes it and `me` points into it.
std::string& programName() {
    static std::string* s = new std::string;  // `me` must stay valid in static destructors
    return *s;
}
}  // namespace

// Empty until setProgramName runs, then the base name of argv[0].
const char* me = "";

namespace zant {

namespace {
// Every refused message is reported through here with its reason; callers still return false
// themselves.
void dropped(const std::string& why) {
    logLine("Dropped client message: " + why);
}

}  // namespace

// Reads only the <e> children, each of which must carry an `n` attribute, and pushes exactly one
// value per accepted element into the array for `type`, so the names and values stay the same
// length. On the first bad element it returns false with `why` set and leaves `v` partly filled.
// The char* arrays are built only after every vector has stopped growing, because a push_back can
// move strings and blobs and leave earlier pointers dangling.
bool collectValues(const XMLEle& root, char type, NewValues& v, std::string& why) {
    for (auto& c : root.children) {
        if (c->tag != "e") continue;
        const char* n = c->attr("n");
        if (!n) {
            why = "element without a name";
            return false;
        }
        v.names.emplace_back(n);
        switch (type) {
            case 'n': {
                // A plain number first, then the sexagesimal form ("12:30:00") that the
                // number formats of the protocol promise.
                const char* s = c->text.c_str();
                char* end = nullptr;
                // Cleared so that the ERANGE test below refers to this strtod call only.
                errno = 0;
                double d = std::strtod(s, &end);
                while (end && (*end == ' ' || *end == '\t')) ++end;
                // (NaN and infinity spelled out reach the handler, which refuses them with its
                // own reason; a value out of range is no number.)
                if (end == s || (end && *end) || errno == ERANGE) {
                    // Empty text also lands here, because end == s.
                    if (f_scansexa(s, &d) != 0 || !std::isfinite(d)) {
                        why = "element " + std::string(n) + " is not a number";
                        return false;
                    }
                }
                v.numbers.push_back(d);
                break;
            }
            case 's': {
                ISState s;
                if (!wire::parseSwitch(c->text.c_str(), s)) {
                    why = "element " + std::string(n) + " is neither On nor Off";
                    return false;
                }
                v.states.push_back(s);
                break;
            }
            case 't':
                v.texts.push_back(c->text);
                break;
            case 'b': {
                std::vector<unsigned char> bytes;
                if (!wire::base64Decode(c->text, bytes)) {
                    why = "element " + std::string(n) + " is not base64";
                    return false;
                }
                const char* sz = c->attr("sz");
                // `sz` is the size the sender declares, which may differ from the decoded byte
                // count; text with no digits makes strtol give 0.
                long size = sz ? std::strtol(sz, nullptr, 10) : static_cast<long>(bytes.size());
                // A negative or larger-than-2^30 declared size falls back to the decoded length,
                // which keeps the int cast below in range. For example, sz="-5" becomes
                // bytes.size().
                if (size < 0 || size > (1L << 30)) size = static_cast<long>(bytes.size());
                v.sizes.push_back(static_cast<int>(size));
                v.blobSizes.push_back(static_cast<int>(bytes.size()));
                v.blobs.push_back(std::move(bytes));
                const char* f = c->attr("f");
                // An absent `f` still adds an empty string, so formats stays parallel to blobs.
                v.formats.emplace_back(f ? f : "");
                break;
            }
        }
    }
    for (auto& s : v.names) v.namePtrs.push_back(s.data());
    for (auto& s : v.texts) v.textPtrs.push_back(s.data());
    for (auto& b : v.blobs) v.blobPtrs.push_back(reinterpret_cast<char*>(b.data()));
    for (auto& f : v.formats) v.formatPtrs.push_back(f.data());
    return true;
}

namespace {
// Needs `d` and `p` attributes and a registered property of the same type; a <newn> aimed at a
// text property counts as undefined. Read-only properties are refused before any value is parsed.
// The static_casts on reg.vec below rely on that type match.
bool newValues(XMLEle& root, char type) {
    const char* dev = root.attr("d");
    const char* name = root.attr("p");
    if (!dev || !name) {
        dropped("<" + root.tag + "> without device or property");
        return false;
    }
    Registered reg;
    if (!findRegistered(dev, name, reg) || reg.type != type) {
        dropped(std::string("new value for undefined property ") + dev + "." + name);
        return false;
    }
    if (reg.perm() == IP_RO) {
        dropped(std::string("new value for read-only property ") + dev + "." + name);
        return false;
    }
    NewValues v;
    std::string why;
    if (!collectValues(root, type, v, why)) {
        dropped(std::string(dev) + "." + name + ": " + why);
        // The client hears of it too, with the property in Alert.
        if (type == 'n') {
            auto* nvp = static_cast<INumberVectorProperty*>(const_cast<void*>(reg.vec));
            nvp->s = STATE_ALERT;
            IDSetNumber(nvp, "Refused %s: %s.", name, why.c_str());
        } else if (type == 's') {
            auto* svp = static_cast<ISwitchVectorProperty*>(const_cast<void*>(reg.vec));
            svp->s = STATE_ALERT;
            IDSetSwitch(svp, "Refused %s: %s.", name, why.c_str());
        }
        return false;
    }
    // Equals the length of whichever value array was filled, since each accepted element added one
    // name and one value.
    const int n = static_cast<int>(v.names.size());
    switch (type) {
        case 'n':
            ISNewNumber(dev, name, v.numbers.data(), v.namePtrs.data(), n);
            break;
        case 's':
            ISNewSwitch(dev, name, v.states.data(), v.namePtrs.data(), n);
            break;
        case 't':
            ISNewText(dev, name, v.textPtrs.data(), v.namePtrs.data(), n);
            break;
        case 'b':
            ISNewBLOB(dev, name, v.sizes.data(), v.blobSizes.data(), v.blobPtrs.data(), v.formatPtrs.data(),
                      v.namePtrs.data(), n);
            break;
    }
    return true;
}
}  // namespace

// Keeps what follows the last '/', so "/usr/bin/zant_x" becomes "zant_x". A null argv0 gives the
// empty string.
void setProgramName(const char* argv0) {
    const char* base = argv0 ? std::strrchr(argv0, '/') : nullptr;
    programName() = base ? base + 1 : (argv0 ? argv0 : "");
    // Valid until the next call changes the stored string.
    me = programName().c_str();
}

bool dispatchElement(XMLEle& root) {
    const std::string& t = root.tag;
    if (t == "getp") {
        const char* dev = root.attr("d");
        const char* prop = root.attr("p");
        // One named property: its definition, in turn with everything else the driver sends, so
        // a client can tell what came after its earlier requests were handled.
        Registered reg;
        // A missing or empty device or property, or one that is not registered, falls through to
        // ISGetProperties. An empty device is passed there as nullptr.
        if (dev && *dev && prop && *prop && findRegistered(dev, prop, reg)) {
            // Worker threads may be changing the vector: read it under its device's lock.
            std::recursive_mutex* lock = propertyLockOf(dev);
            std::unique_lock<std::recursive_mutex> guard;
            // With no lock for the device, the definition is sent unlocked. The guard releases the
            // lock when the function returns.
            if (lock) guard = std::unique_lock<std::recursive_mutex>(*lock);
            defineVector(reg.type, reg.vec);
            return true;
        }
        ISGetProperties(dev && *dev ? dev : nullptr);
        return true;
    }
    // The tag must be exactly four characters: "new" followed by one of n, s, t, b.
    if (t.size() == 4 && t.compare(0, 3, "new") == 0 && std::strchr("nstb", t[3]))
        return newValues(root, t[3]);
    if (t.size() == 4 && (t.compare(0, 3, "def") == 0 || t.compare(0, 3, "set") == 0) &&
        std::strchr("nstlb", t[3])) {
        const char* dev = root.attr("d");
        const char* prop = root.attr("p");
        // Missing attributes are compared as empty strings.
        if (snoopWanted(dev ? dev : "", prop ? prop : ""))
            ISSnoopDevice(&root);
        else
            ZANT_LOG("", ZANT::Logger::DBG_DEBUG, "Not snooping %s.%s.", dev ? dev : "", prop ? prop : "");
        return true;
    }
    if (t == "del" || t == "msg") return true;  // another driver's news; nothing to do
    dropped("unknown element <" + t + ">");
    return false;
}

// A line of only blanks, tabs or carriage returns is accepted without parsing. The length check
// counts the whole line, leading blanks included, and runs before any XML work.
bool dispatchLine(const std::string& line) {
    std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return true;  // blank line
    if (line.size() > wire::MAX_LINE) {
        dropped("line longer than " + std::to_string(wire::MAX_LINE) + " bytes");
        return false;
    }
    std::string error;
    auto root = parseXml(line, error);
    if (!root) {
        dropped("malformed XML (" + error + ")");
        return false;
    }
    return dispatchElement(*root);
}

int runDriver(int argc, char** argv) {
    setProgramName(argc > 0 ? argv[0] : "zant_driver");
    ::signal(SIGPIPE, SIG_IGN);
    // Started with its input closed, a driver has nothing to serve; left alone, the wake-up
    // pipe below would take descriptor 0 and the loop would wait on itself forever.
    if (::fcntl(STDIN_FILENO, F_GETFD) < 0) return 0;
    // A negative descriptor means no wake-up pipe, so poll then watches standard input alone.
    const int wake = timerWakeFd();
    std::string buffer;
    bool skipping = false;  // inside an over-long line: discard until its end
    std::vector<char> chunk(65536);
    for (;;) {
        // Timers run before every wait, so the deadline computed next is the one still pending.
        runDueTimers();
        if (outputBroken()) break;
        int timeoutMs = -1;
        const int64_t deadline = nextTimerDeadline();
        if (deadline >= 0) {
            const int64_t wait = deadline - timerNow();
            // (wait + 999) / 1000 rounds up: a wait of 1500 gives 2 ms, so poll never returns just
            // before the deadline and spins. A deadline already past gives 0.
            timeoutMs = wait <= 0 ? 0 : static_cast<int>((wait + 999) / 1000);
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}};
        const int r = ::poll(fds, wake >= 0 ? 2 : 1, timeoutMs);
        if (r < 0) {
            // Interrupted waits are retried; any other poll error ends the driver with status 0.
            if (errno == EINTR) continue;
            break;
        }
        // Emptied here so a pending wake-up does not keep poll returning at once.
        if (wake >= 0 && (fds[1].revents & POLLIN)) drainTimerWake();
        // POLLHUP and POLLERR also lead to read, whose 0 or error result then ends the loop.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // end of input
        buffer.append(chunk.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        // Splits every complete line out of the buffer. Timers run after each line so that a long
        // burst of input does not hold them back.
        for (;;) {
            const std::size_t nl = buffer.find('\n', start);
            if (nl == std::string::npos) break;
            // The first newline after an over-long fragment ends that discarded line; its tail is
            // thrown away rather than dispatched.
            if (skipping) {
                skipping = false;
            } else {
                dispatchLine(buffer.substr(start, nl - start));
                runDueTimers();
                // Lines left unprocessed are erased with the rest once start has moved past them.
                if (outputBroken()) break;
            }
            start = nl + 1;
        }
        buffer.erase(0, start);
        // An unfinished line longer than the limit is logged once and discarded; skipping stays on
        // until its newline arrives.
        if (buffer.size() > wire::MAX_LINE) {
            if (!skipping) dropped("line longer than " + std::to_string(wire::MAX_LINE) + " bytes");
            skipping = true;
            buffer.clear();
        }
        if (outputBroken()) break;
    }
    return 0;
}

}  // namespace zant
