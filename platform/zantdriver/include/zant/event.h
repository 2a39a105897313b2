// One message from the driver to its client, before it is written as a line: what the test
// harness captures, so a test sees device, property, state, level and unit directly.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "zant/property.h"

namespace zant {

struct EventElement {
    std::string name, label;
    std::string value;   // wire text: number, "On"/"Off", text, light state; BLOB: empty
    double number = 0;   // numbers only
    std::string format;  // numbers: display format; BLOBs: format such as ".fits"
    double min = 0, max = 0, step = 0;
    std::vector<unsigned char> blob;  // BLOB bytes, as the harness keeps them
    // While the event is being sent: the driver's own BLOB bytes, not copied (the harness
    // copies them into `blob`).
    const unsigned char* blobData = nullptr;
    std::size_t blobLen = 0;
    int size = 0;  // BLOB uncompressed size
};

struct Event {
    // Ask: the driver asks for another device's properties (a snoop), device and property.
    enum class Kind { Define, Set, Delete, Message, Log, Ask };
    Kind kind = Kind::Message;
    char type = 0;  // vectors: 'n' number, 's' switch, 't' text, 'l' light, 'b' BLOB
    std::string device, property, label, group, timestamp, message;
    IPerm perm = IP_RW;
    ISRule rule = ISR_1OFMANY;
    double timeout = 0;
    IPState state = STATE_IDLE;
    // Logger lines (messages): level bit, its tag, source unit and line. 0 / empty otherwise.
    int level = 0;
    std::string levelTag, unit;
    int line = 0;
    std::vector<EventElement> elements;

    const EventElement* element(const std::string& n) const {
        for (const auto& e : elements)
            if (e.name == n) return &e;
        return nullptr;
    }
};

}  // namespace zant
