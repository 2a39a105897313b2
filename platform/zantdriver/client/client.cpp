// zant_client: the driver runs as a child; its output is parsed line by line with the
// framework's XML reader and kept as a property table that the steps read and print.
#include "client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

#include "zant/wire.h"
#include "zant/xmlele.h"

namespace zant::client {

namespace {

// Used by settle() after the opening request for all properties: the wait ends once this long
// passes with no bytes read at all.
constexpr int SETTLE_MS = 300;  // quiet time that ends the answer to a property request
// Time without a new definition or deletion after which list takes the driver's properties as
// settled. Drivers define in bursts (at start, at connection), each well within this.
constexpr int DEFS_SETTLE_MS = 500;
// finish() waits this long for the child to exit after its standard input is closed, reading and
// discarding its output meanwhile, and then kills it.
constexpr int EXIT_GRACE_MS = 5000;

// The clock is monotonic and only differences are used, so its epoch does not matter.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// value holds the driver's text for numbers, texts, switches and lights; for a BLOB element it
// holds a byte count such as "512 bytes".
struct Element {
    std::string name, label, value;
};

// type is the fourth letter of the defX/setX tag, and 0 means never defined. handleLine uses the 0
// to tell an entry just made by operator[] from a real definition.
struct Property {
    char type = 0;
    // perm is "ro" when a definition carries no pm attribute, and set refuses such properties.
    std::string device, name, perm;
    IPState state = STATE_IDLE;
    // Property requests sent after sets of this property and not answered yet: until the last
    // answer comes, what arrives was sent before the driver handled the set.
    int unanswered = 0;
    std::string message;  // the driver's last message with an update of it
    std::vector<Element> elements;
};

// seq comes from Session::seq, which grows by one for each BLOB element received. The blob step
// compares it with the sequence number saved at the last set.
struct Blob {
    std::vector<unsigned char> data;
    uint64_t seq = 0;
};

struct Step {
    std::vector<std::string> words;
    std::string text;  // for messages
};

// A type of 0 (never defined) and any unknown letter both print as "?".
const char* typeName(char t) {
    switch (t) {
        case 'n':
            return "number";
        case 's':
            return "switch";
        case 't':
            return "text";
        case 'l':
            return "light";
        case 'b':
            return "blob";
        default:
            return "?";
    }
}

// "A.B.C" split at its last dot: device may hold dots, property names do not.
bool splitLast(std::string s, std::string& head, std::string& tail) {
    // Splits at the last dot, so "Cam.One.CCD1.FRAME" gives head "Cam.One.CCD1" and tail "FRAME".
    // A string with no dot, or with a dot first or last, is rejected. s is taken by value, so
    // checkStep can pass the same string as s and head.
    const auto dot = s.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == s.size()) return false;
    head = s.substr(0, dot);
    tail = s.substr(dot + 1);
    return true;
}

// Owns the child and both pipe ends and turns the child's output into props, order and blobs.
// Runner reads and changes those fields between calls to the pump methods.
class Session {
public:
    ~Session() { finish(); }

    // The pipes are close-on-exec, and dup2 clears that flag on the copies made as stdin and
    // stdout. The child therefore keeps only those two and its inherited stderr. argv must not be
    // empty; run checks this.
    bool start(const std::vector<std::string>& argv) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            std::fprintf(stderr, "zant_client: cannot make pipes: %s\n", std::strerror(errno));
            return false;
        }
        pid_ = ::fork();
        if (pid_ < 0) {
            std::fprintf(stderr, "zant_client: cannot start %s: %s\n", argv[0].c_str(), std::strerror(errno));
            return false;
        }
        // In the child, a failed execvp reports the error and exits with 127, which the parent
        // later sees through exitStatus().
        if (pid_ == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            std::fprintf(stderr, "zant_client: cannot run %s: %s\n", args[0], std::strerror(errno));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        // The parent keeps the write end of the child's stdin and the read end of its stdout; the
        // other ends were closed so that end of file can be seen.
        in_ = toChild[1];
        out_ = fromChild[0];
        return true;
    }

    // Adds the newline and loops over partial writes, retrying after EINTR. Because run ignores
    // SIGPIPE, writing to a driver that has gone returns an error here, and callers report that as
    // the driver dying.
    bool send(const std::string& line) {
        const std::string s = line + "\n";
        std::size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::write(in_, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Done means the condition held or nothing more was waiting. Died means a poll error, a read
    // error or end of file on the driver's output.
    enum class Pump { Done, TimedOut, Died };

    // Reads what the driver has already written, without waiting.
    Pump drain() {
        const int64_t now = nowMs();
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            // A zero time-out makes poll report only data already waiting, so drain never blocks.
            const int r = ::poll(&p, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return Pump::Died;
            if (r == 0) return Pump::Done;
            if (!readSome()) return Pump::Died;
            // If the driver keeps writing, the loop stops after a second, so a flood of updates
            // cannot hold drain forever.
            if (nowMs() - now > 1000) return Pump::Done;  // a flood: enough for now
        }
    }

    // Handles driver output until done() holds, the deadline passes, or the driver is gone.
    Pump pumpUntil(const std::function<bool()>& done, int64_t deadline) {
        // done() is checked before any read, so a condition that already holds returns at once
        // without consuming output.
        for (;;) {
            if (done()) return Pump::Done;
            const int64_t left = deadline - nowMs();
            if (left <= 0) return Pump::TimedOut;
            pollfd p{out_, POLLIN, 0};
            // Short steps: done() may turn true by time alone (a quiet spell).
            const int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 20)));
            // A poll interrupted by a signal, like a poll that timed out, just loops round to
            // recheck done() and the deadline.
            if (r < 0 && errno != EINTR) return Pump::Died;
            if (r <= 0) continue;
            if (!readSome()) return Pump::Died;
        }
    }

    // Until the driver has been quiet for a moment.
    Pump settle(int64_t deadline) {
        // Resetting lastInput_ makes the quiet spell count from this call. readSome moves it on
        // every chunk, so output at 0, 100 and 250 ms followed by silence ends the wait at about
        // 550 ms.
        lastInput_ = nowMs();
        return pumpUntil([this] { return nowMs() - lastInput_ >= SETTLE_MS; }, deadline);
    }

    // Everything already written, then until the driver has defined something and has defined
    // or deleted nothing for a while: a slow start or a connection's burst of definitions is
    // read whole, however busy the driver is with updates meanwhile.
    Pump settleDefinitions(int64_t deadline) {
        // Draining first counts definitions already waiting in the pipe before the quiet timer
        // starts. With no property defined, the condition never holds and the call runs until the
        // deadline.
        if (drain() == Pump::Died) return Pump::Died;
        lastDefinition_ = nowMs();
        return pumpUntil([this] { return !props.empty() && nowMs() - lastDefinition_ >= DEFS_SETTLE_MS; },
                         deadline);
    }

    int exitStatus() {
        int status = 0;
        // Reaps without blocking and caches the result in lastStatus_. The value is -1 while the
        // child runs; a signal death gives 128 plus the signal, so SIGKILL (9) gives 137.
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            lastStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return lastStatus_;
    }

    // Closing in_ gives the driver end of file on its input. Both run and the destructor call
    // this; setting the descriptors and pid_ to -1 makes a second call do nothing.
    void finish() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
        if (pid_ > 0) {
            const int64_t end = nowMs() + EXIT_GRACE_MS;
            while (nowMs() < end && exitStatus() < 0) {
                pollfd p{out_, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    char buf[4096];
                    // A read of 0 means end of file, and poll keeps reporting the descriptor ready
                    // after that, so the short sleep stops the loop from spinning until the child
                    // exits.
                    if (::read(out_, buf, sizeof buf) <= 0) ::usleep(1000);
                }
            }
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

    // Erased on deletion, and created by handleLine on definition.
    std::map<std::string, Property> props;  // "device.property"
    // Keys in the order of their first definition, for list. Keys deleted later stay here and list
    // skips them.
    std::vector<std::string> order;
    std::map<std::string, Blob> blobs;  // "device.property.element"
    // Numbers each received BLOB element so that "newer than a set" can be checked.
    uint64_t seq = 0;
    // Set only while a wait step runs.
    std::string watch;  // updates of this property are printed

private:
    // One read of up to 64 KiB. Each complete line is handled in order, and a partial last line is
    // kept in pending_ until the rest arrives. Returns false on end of file or error.
    bool readSome() {
        char buf[65536];
        ssize_t n;
        do n = ::read(out_, buf, sizeof buf);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        lastInput_ = nowMs();
        pending_.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0, nl;
        while ((nl = pending_.find('\n', start)) != std::string::npos) {
            handleLine(pending_.substr(start, nl - start));
            start = nl + 1;
        }
        pending_.erase(0, start);
        return true;
    }

    void handleLine(const std::string& line) {
        std::string error;
        // Each line of output must be one whole element; a line that does not parse is reported
        // and skipped.
        auto root = zant::parseXml(line, error);
        if (!root) {
            std::fprintf(stderr, "zant_client: unreadable line from the driver (%s)\n", error.c_str());
            return;
        }
        const std::string& t = root->tag;
        const char* d = root->attr("d");
        const char* p = root->attr("p");
        if (t == "msg") {
            // A message without a device prints with "*".
            std::printf("message %s: %s\n", d ? d : "*", root->text.c_str());
            return;
        }
        if (t == "del") {
            // Deletions count as definition activity for settleDefinitions. A missing d matches
            // only properties whose device is empty. Without p, every property of the device is
            // removed.
            lastDefinition_ = nowMs();
            for (auto it = props.begin(); it != props.end();) {
                if (it->second.device == (d ? d : "") && (!p || it->second.name == p))
                    it = props.erase(it);
                else
                    ++it;
            }
            return;
        }
        // Only four-letter tags with both d and p go further, i.e. defX or setX, where X is the
        // type letter.
        if (t.size() != 4 || !d || !p) return;
        const bool def = t.compare(0, 3, "def") == 0;
        if (!def && t.compare(0, 3, "set") != 0) return;
        const std::string key = std::string(d) + "." + p;
        // operator[] makes an empty entry (type 0) for a key not seen before; a set for such a key
        // removes it again below.
        Property& prop = props[key];
        // Computed before the count drops. For example, after two sets unanswered is 2: the first
        // definition gives false and leaves 1, and the second gives true and leaves 0.
        const bool answer = def && prop.unanswered == 1;  // the last one outstanding
        if (def) {
            lastDefinition_ = nowMs();
            if (prop.type == 0) order.push_back(key);
            // The answer to a property request is a definition; requests are answered in order.
            const int unanswered = std::max(prop.unanswered - 1, 0);
            // A definition replaces the whole property but keeps the count of outstanding answers
            // and the last message. That way wait can still report the message when the answer
            // itself carries none.
            std::string message = std::move(prop.message);
            prop = Property{};
            prop.type = t[3];
            prop.device = d;
            prop.name = p;
            prop.unanswered = unanswered;
            prop.message = std::move(message);
            const char* pm = root->attr("pm");
            prop.perm = pm ? pm : "ro";
        } else if (prop.type == 0) {
            props.erase(key);
            return;  // a set for something never defined
        }
        IPState st;
        // Without a readable st attribute the state stays as it was; after a definition that means
        // Idle, since the property was just reset.
        if (wire::parseState(root->attr("st"), st)) prop.state = st;
        // Elements are matched by name, and new names are appended in the order they first appear.
        // Children that are not e, or that have no n, are skipped.
        for (const auto& e : root->children) {
            const char* n = e->attr("n");
            if (e->tag != "e" || !n) continue;
            Element* el = nullptr;
            for (auto& x : prop.elements)
                if (x.name == n) el = &x;
            if (!el) {
                prop.elements.push_back({n, "", ""});
                el = &prop.elements.back();
            }
            if (def) {
                const char* l = e->attr("l");
                el->label = l ? l : "";
            }
            if (prop.type == 'b') {
                // BLOB data is kept only from updates. Data that fails to decode is stored as
                // empty but still gets a new sequence number, so a waiting blob step accepts it
                // and writes an empty file.
                if (!def) {
                    Blob& b = blobs[key + "." + n];
                    if (!wire::base64Decode(e->text, b.data)) b.data.clear();
                    b.seq = ++seq;
                    el->value = std::to_string(b.data.size()) + " bytes";
                }
            } else {
                el->value = e->text;
            }
        }
        const char* m = root->attr("m");
        // An empty m attribute is neither printed nor stored.
        if (m && *m) {
            std::printf("message %s: %s\n", d, m);
            prop.message = m;
        }
        // What the driver sent before it handled a set is not shown as news; the answer to the
        // set's request shows the state the set left.
        if (key == watch && (def ? answer : prop.unanswered == 0)) {
            std::printf("update %s %s", key.c_str(), wire::stateName(prop.state));
            for (auto& el : prop.elements) std::printf(" %s=%s", el.name.c_str(), el.value.c_str());
            std::printf("\n");
        }
    }

    // pid_ is -1 before start and after reaping; lastStatus_ is -1 until the child has been
    // reaped.
    pid_t pid_ = -1;
    int lastStatus_ = -1;
    int in_ = -1, out_ = -1;
    std::string pending_;
    int64_t lastInput_ = 0;
    int64_t lastDefinition_ = 0;
};

constexpr const char* HELP =
    "usage: zant_client [-f SCRIPT|-] [-t SECONDS] [STEP ...] -- DRIVER [ARGS...]\n"
    "\n"
    "Runs DRIVER as a child and performs the steps on it, in order.\n"
    "\n"
    "Steps (one per argument, or one per line of SCRIPT; in a script '#' outside quotes\n"
    "starts a comment; quote names with blanks, e.g.  set \"Zant Thermometer.OFFSET\" VALUE=1.5):\n"
    "  list                                   every property the driver has defined, with its\n"
    "                                         state and values (switches: NAME (LABEL) = On)\n"
    "  set DEVICE.PROPERTY EL=VALUE ...       new values (switches: On or Off)\n"
    "  wait DEVICE.PROPERTY STATE [SEC]       until the property's state is STATE (Idle, Ok,\n"
    "                                         Busy, Alert), printing each update meanwhile;\n"
    "                                         after a set of it, only what the driver sent\n"
    "                                         after handling the set counts. Ends at once\n"
    "                                         when the property turns Alert (status 6)\n"
    "  blob DEVICE.PROPERTY.ELEMENT FILE [SEC]\n"
    "                                         saves the next BLOB of that element to FILE\n"
    "\n"
    "Options:\n"
    "  -f SCRIPT   read the steps from SCRIPT (- for standard input), after those given here\n"
    "  -t SECONDS  the default time-out of wait and blob (10)\n"
    "  -h, --help  this text\n"
    "\n"
    "Exit status: 0 done; 2 bad arguments or script; 3 a wait or blob timed out;\n"
    "4 the driver died or closed its output; 5 a step failed (unknown property, refused\n"
    "value, file error); 6 the property waited for turned Alert (the driver's last message\n"
    "for it is printed).\n";

// Prints the reason and the full help to stderr, and returns the bad-arguments status for run to
// return.
int usage(const char* why) {
    std::fprintf(stderr, "zant_client: %s\n%s", why, HELP);
    return BAD_ARGUMENTS;
}

// The whole string must be a number with 0 < x < 1e6, so "1.5" passes while "10s" and "0" fail.
// out is written even when false is returned.
bool parseSeconds(const std::string& s, double& out) {
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end != s.c_str() && !*end && out > 0 && out < 1e6;
}

// Checks a step's shape before the driver starts; returns an error text or empty.
std::string checkStep(const std::vector<std::string>& w) {
    std::string a, b;
    double sec;
    if (w.empty()) return "empty step";
    if (w[0] == "list") return w.size() == 1 ? "" : "list takes no arguments";
    if (w[0] == "set") {
        if (w.size() < 3 || !splitLast(w[1], a, b)) return "set needs DEVICE.PROPERTY and ELEMENT=VALUE";
        for (std::size_t i = 2; i < w.size(); ++i)
            if (w[i].find('=') == std::string::npos || w[i][0] == '=') return "not ELEMENT=VALUE: " + w[i];
        return "";
    }
    if (w[0] == "wait") {
        IPState st;
        if (w.size() < 3 || w.size() > 4 || !splitLast(w[1], a, b))
            return "wait needs DEVICE.PROPERTY STATE [SECONDS]";
        if (!wire::parseState(w[2].c_str(), st)) return "unknown state " + w[2] + " (Idle, Ok, Busy, Alert)";
        if (w.size() == 4 && !parseSeconds(w[3], sec)) return "bad time-out " + w[3];
        return "";
    }
    if (w[0] == "blob") {
        if (w.size() < 3 || w.size() > 4 || !splitLast(w[1], a, b) || !splitLast(a, a, b))
            return "blob needs DEVICE.PROPERTY.ELEMENT FILE [SECONDS]";
        if (w.size() == 4 && !parseSeconds(w[3], sec)) return "bad time-out " + w[3];
        return "";
    }
    return "unknown step " + w[0];
}

// A status of -1 means the child has not been reaped yet, so only the end of its output is
// reported.
int died(Session& s) {
    const int status = s.exitStatus();
    if (status >= 0)
        std::fprintf(stderr, "zant_client: the driver exited with status %d\n", status);
    else
        std::fprintf(stderr, "zant_client: the driver closed its output\n");
    return DRIVER_DIED;
}

// Runs checked steps against the Session. set records the BLOB sequence number reached in
// lastSet_, and blob uses it to skip older BLOBs.
class Runner {
public:
    Runner(Session& s, double defaultTimeout) : s_(s), timeout_(defaultTimeout) {}

    // Relies on checkStep having passed, so any step that is not list, set or wait is a blob.
    int step(const std::vector<std::string>& w) {
        if (w[0] == "list") return list();
        if (w[0] == "set") return set(w);
        if (w[0] == "wait") return wait(w);
        return blob(w);
    }

private:
    // Uses the seconds at index i if present, else the default. set passes 99, so it always uses
    // the default.
    int64_t deadline(const std::vector<std::string>& w, std::size_t i) const {
        double sec = timeout_;
        if (w.size() > i) parseSeconds(w[i], sec);
        return nowMs() + static_cast<int64_t>(sec * 1000);
    }

    int list() {
        // Only a dead driver fails the step; after a time-out, list prints whatever has been
        // defined so far.
        if (s_.settleDefinitions(nowMs() + static_cast<int64_t>(timeout_ * 1000)) == Session::Pump::Died)
            return died(s_);
        for (const auto& key : s_.order) {
            auto it = s_.props.find(key);
            if (it == s_.props.end()) continue;
            const Property& p = it->second;
            std::printf("%s [%s %s %s]\n", key.c_str(), typeName(p.type), p.perm.c_str(),
                        wire::stateName(p.state));
            for (const auto& e : p.elements) {
                // A switch's label is what a person recognises ("ISO0 (100)").
                if (p.type == 's' && !e.label.empty() && e.label != e.name)
                    std::printf("  %s (%s) = %s\n", e.name.c_str(), e.label.c_str(), e.value.c_str());
                else
                    std::printf("  %s = %s\n", e.name.c_str(), e.value.c_str());
            }
        }
        return OK;
    }

    int set(const std::vector<std::string>& w) {
        const std::string& key = w[1];
        // Waits for the property to be defined before sending anything, and reports it as
        // undefined if that does not happen in time.
        auto r = s_.pumpUntil([&] { return s_.props.count(key) > 0; }, deadline(w, 99));
        if (r == Session::Pump::Died) return died(s_);
        if (r == Session::Pump::TimedOut) {
            std::fprintf(stderr, "zant_client: %s is not defined\n", key.c_str());
            return STEP_FAILED;
        }
        Property& p = s_.props[key];
        // Lights and read-only properties are refused; "wo" and "rw" pass.
        if (p.perm == "ro" || p.type == 'l') {
            std::fprintf(stderr, "zant_client: %s is read-only\n", key.c_str());
            return STEP_FAILED;
        }
        const char tag[] = {'n', 'e', 'w', p.type, '\0'};
        std::string line = std::string("<") + tag + " d=\"" + wire::escape(p.device) + "\" p=\"" +
                           wire::escape(p.name) + "\">";
        for (std::size_t i = 2; i < w.size(); ++i) {
            const auto eq = w[i].find('=');
            const std::string el = w[i].substr(0, eq), value = w[i].substr(eq + 1);
            bool known = false;
            // Every element named must already be defined for the property, or nothing is sent.
            for (auto& e : p.elements) known = known || e.name == el;
            if (!known) {
                std::fprintf(stderr, "zant_client: %s has no element %s\n", key.c_str(), el.c_str());
                return STEP_FAILED;
            }
            std::string text = value;
            // The number is checked only; the text is sent exactly as given.
            if (p.type == 'n') {
                char* end = nullptr;
                std::strtod(value.c_str(), &end);
                if (value.empty() || *end) {
                    std::fprintf(stderr, "zant_client: %s=%s is not a number\n", el.c_str(), value.c_str());
                    return STEP_FAILED;
                }
            } else if (p.type == 's') {
                ISState st;
                if (!wire::parseSwitch(value.c_str(), st)) {
                    std::fprintf(stderr, "zant_client: %s=%s: a switch is On or Off\n", el.c_str(),
                                 value.c_str());
                    return STEP_FAILED;
                }
            } else if (p.type == 'b') {
                std::ifstream f(value, std::ios::binary);
                std::stringstream ss;
                ss << f.rdbuf();
                // A file that cannot be opened leaves f failed, and so does a failed read of its
                // contents.
                if (!f) {
                    std::fprintf(stderr, "zant_client: cannot read %s\n", value.c_str());
                    return STEP_FAILED;
                }
                const std::string bytes = ss.str();
                // sz carries the raw size in bytes, and the element text is the base64 of the
                // file.
                line += "<e n=\"" + wire::escape(el) + "\" sz=\"" + std::to_string(bytes.size()) + "\">" +
                        wire::base64Encode(bytes.data(), bytes.size()) + "</e>";
                continue;
            }
            line += "<e n=\"" + wire::escape(el) + "\">" + wire::escape(text) + "</e>";
        }
        line += std::string("</") + tag + ">";
        // The driver answers this request after it has handled the set: a wait for the property
        // counts nothing that came before the answer.
        const std::string ask =
            "<getp d=\"" + wire::escape(p.device) + "\" p=\"" + wire::escape(p.name) + "\"/>";
        if (!s_.send(line) || !s_.send(ask)) return died(s_);
        // Counted only after both lines are sent, so handleLine can pair the coming answer with
        // this set.
        ++p.unanswered;
        p.message.clear();
        // Every BLOB received so far has seq ≤ this value, so a following blob step accepts only a
        // BLOB that arrives after this set.
        lastSet_ = s_.seq;
        return OK;
    }

    // While watch is set, handleLine prints the updates that count. The wait is done only when no
    // answer is outstanding and the state is the one wanted or Alert.
    int wait(const std::vector<std::string>& w) {
        const std::string& key = w[1];
        IPState want = STATE_IDLE;
        wire::parseState(w[2].c_str(), want);
        s_.watch = key;
        auto r = s_.pumpUntil(
            [&] {
                auto it = s_.props.find(key);
                if (it == s_.props.end() || it->second.unanswered > 0) return false;
                return it->second.state == want || it->second.state == STATE_ALERT;
            },
            deadline(w, 3));
        s_.watch.clear();
        if (r == Session::Pump::Died) return died(s_);
        // An Alert ends the wait, but it is a failure only when Alert was not the state asked for;
        // waiting for Alert and getting it returns OK.
        if (r == Session::Pump::Done && want != STATE_ALERT) {
            const Property& p = s_.props[key];
            if (p.state == STATE_ALERT) {
                std::fprintf(stderr, "zant_client: %s turned Alert while waiting for %s: %s\n", key.c_str(),
                             w[2].c_str(), p.message.empty() ? "(no message)" : p.message.c_str());
                return PROPERTY_ALERT;
            }
        }
        if (r == Session::Pump::TimedOut) {
            auto it = s_.props.find(key);
            std::fprintf(stderr, "zant_client: timed out waiting for %s to be %s (it is %s)\n", key.c_str(),
                         w[2].c_str(),
                         it == s_.props.end() ? "not defined" : wire::stateName(it->second.state));
            return TIMED_OUT;
        }
        return OK;
    }

    // The key is DEVICE.PROPERTY.ELEMENT, the same form as the blobs map. Before any set, lastSet_
    // is 0, so a BLOB received even before this step (seq 1 or more) is accepted.
    int blob(const std::vector<std::string>& w) {
        const std::string& key = w[1];
        auto r = s_.pumpUntil(
            [&] {
                auto it = s_.blobs.find(key);
                return it != s_.blobs.end() && it->second.seq > lastSet_;
            },
            deadline(w, 3));
        if (r == Session::Pump::Died) return died(s_);
        if (r == Session::Pump::TimedOut) {
            std::fprintf(stderr, "zant_client: timed out waiting for a BLOB of %s\n", key.c_str());
            return TIMED_OUT;
        }
        const auto& data = s_.blobs[key].data;
        // An open failure or a short write leaves f failed, which is checked only after close so
        // that flushing errors are caught too.
        std::ofstream f(w[2], std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        f.close();
        if (!f) {
            std::fprintf(stderr, "zant_client: cannot write %s\n", w[2].c_str());
            return STEP_FAILED;
        }
        std::printf("saved %s (%zu bytes) to %s\n", key.c_str(), data.size(), w[2].c_str());
        return OK;
    }

    Session& s_;
    double timeout_;
    uint64_t lastSet_ = 0;
};

}  // namespace

// A backslash takes the next character as it is, and a trailing backslash stays. Quotes toggle and
// may sit inside a word, so a"b c"d gives "ab cd", and "" gives an empty word. Returns false on an
// unmatched quote.
bool splitWords(const std::string& line, std::vector<std::string>& words, bool comments) {
    words.clear();
    std::string cur;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            cur += line[++i];
            inWord = true;
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (comments && !quoted && c == '#') {
            break;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (inWord) words.push_back(cur);
            cur.clear();
            inWord = false;
        } else {
            cur += c;
            inWord = true;
        }
    }
    if (quoted) return false;
    if (inWord) words.push_back(cur);
    return true;
}

int run(int argc, char** argv) {
    ::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::signal(SIGPIPE, SIG_IGN);
    double timeout = 10;
    std::vector<std::vector<std::string>> steps;
    std::vector<std::string> driver;
    std::string script;
    int i = 1;
    // Every argument before "--" that is not an option is one whole step. Without "--", the driver
    // list stays empty and usage is reported.
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;
        if (a == "-h" || a == "--help") {
            std::fputs(HELP, stdout);
            return OK;
        }
        if (a == "-f" || a == "-t") {
            if (i + 1 >= argc) return usage((a + " needs a value").c_str());
            if (a == "-f")
                script = argv[++i];
            else if (!parseSeconds(argv[++i], timeout))
                return usage("bad time-out");
            continue;
        }
        std::vector<std::string> w;
        if (!splitWords(a, w) || w.empty()) return usage(("bad step: " + a).c_str());
        steps.push_back(w);
    }
    // The ++i skips the "--".
    for (++i; i < argc; ++i) driver.push_back(argv[i]);
    if (driver.empty()) return usage("no driver program after --");

    std::ifstream scriptFile;
    std::istream* in = nullptr;
    if (script == "-") {
        in = &std::cin;
    } else if (!script.empty()) {
        scriptFile.open(script);
        if (!scriptFile) return usage(("cannot read script " + script).c_str());
        in = &scriptFile;
    }
    // Steps from the command line are checked before the script is opened and read.
    for (auto& w : steps) {
        const std::string err = checkStep(w);
        if (!err.empty()) return usage(err.c_str());
    }
    // A script file is checked whole before the driver starts; standard input step by step.
    // Errors in either name the script and the line.
    const std::string scriptName = script == "-" ? "standard input" : script;
    auto readStep = [&](const std::string& line, int n, std::vector<std::string>& w) -> std::string {
        if (!splitWords(line, w, true)) return scriptName + ":" + std::to_string(n) + ": unterminated quote";
        if (w.empty()) return "";
        const std::string err = checkStep(w);
        return err.empty() ? "" : scriptName + ":" + std::to_string(n) + ": " + err;
    };
    std::vector<std::pair<int, std::vector<std::string>>> scripted;
    // A script file is read and checked whole here; standard input is read only once the steps
    // before it have run.
    if (in && in != &std::cin) {
        std::string line;
        int n = 0;
        while (std::getline(*in, line)) {
            std::vector<std::string> w;
            const std::string err = readStep(line, ++n, w);
            if (!err.empty()) return usage(err.c_str());
            if (!w.empty()) scripted.emplace_back(n, w);
        }
    }
    Session session;
    if (!session.start(driver)) return DRIVER_DIED;
    Runner runner(session, timeout);
    auto scriptStep = [&](int n, const std::vector<std::string>& w) {
        const int rc = runner.step(w);
        if (rc) {
            std::string what = w[0];
            if (w.size() > 1) what += " " + w[1];
            std::fprintf(stderr, "zant_client: %s:%d: step failed: %s\n", scriptName.c_str(), n,
                         what.c_str());
        }
        return rc;
    };
    // Asks for every property, then waits for a quiet spell. A time-out there is not an error,
    // since a driver may say little.
    if (!session.send("<getp/>")) return died(session);
    if (session.settle(nowMs() + static_cast<int64_t>(timeout * 1000)) == Session::Pump::Died)
        return died(session);
    // Command-line steps run first, then the script file, then standard input. The first nonzero
    // status is returned at once, and the Session destructor then ends the driver.
    for (auto& w : steps)
        if (int rc = runner.step(w)) return rc;
    for (auto& [n, w] : scripted)
        if (int rc = scriptStep(n, w)) return rc;
    if (in == &std::cin) {
        std::string line;
        int n = 0;
        while (std::getline(std::cin, line)) {
            std::vector<std::string> w;
            const std::string err = readStep(line, ++n, w);
            if (!err.empty()) return usage(err.c_str());
            if (w.empty()) continue;
            if (int rc = scriptStep(n, w)) return rc;
        }
    }
    // finish lets the driver exit after the end of its input, and kills it only after the grace
    // time.
    session.finish();
    return OK;
}

}  // namespace zant::client
