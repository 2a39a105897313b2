// Device record readers.
#include "DeviceStr.h"

#include "help.h"

std::vector<std::string> DeviceStr::GetVect(const std::string& text) {
    // The matches of "<d>(.*?)</d>" found one after another, in one pass: a body ends at the
    // first "</d>" and never holds a line break. (The regular-expression engine recurses per
    // character and overflows its stack on long bodies; discovery text comes from the network.)
    static const std::string open = "<d>";
    static const std::string close = "</d>";
    std::vector<std::string> bodies;
    std::size_t pos = 0;
    while (true) {
        const std::size_t start = text.find(open, pos);
        if (start == std::string::npos) break;
        const std::size_t body = start + open.size();
        const std::size_t end = text.find(close, body);
        if (end == std::string::npos) break;  // no later start can close either
        const std::size_t lineBreak = text.find_first_of("\r\n", body);
        if (lineBreak != std::string::npos && lineBreak < end) {
            // Every start before the line break fails the same way.
            pos = lineBreak + 1;
            continue;
        }
        if (end > body) bodies.push_back(text.substr(body, end - body));
        pos = end + close.size();
    }
    return bodies;
}

std::vector<std::string> DeviceStr::GetCameras(const std::string& text) {
    std::vector<std::string> cameras;
    for (const std::string& record : GetVect(text)) {
        if (GetType(record) == "camera") cameras.push_back(record);
    }
    return cameras;
}

std::string DeviceStr::GetType(const std::string& record) {
    return help::GetItemFromFindStr(record, "deviceType=");
}

std::string DeviceStr::GetName(const std::string& record) {
    return help::GetItemFromFindStr(record, "model=");
}

std::string DeviceStr::GetAddr(const std::string& record) {
    return help::GetItemFromFindStr(record, "address=");
}

std::string DeviceStr::GetPort(const std::string& record) {
    const std::string port = help::GetItemFromFindStr(record, "port=");
    return port.empty() ? "0" : port;
}

std::string DeviceStr::GetInterface(const std::string& record) {
    return help::GetItemFromFindStr(record, "interface=");
}

uint16_t DeviceStr::GetFwVer(const std::string& record) {
    return help::Str2uShort(help::GetItemFromFindStr(record, "firmwareRev="), true);
}
