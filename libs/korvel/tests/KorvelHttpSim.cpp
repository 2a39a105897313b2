// The loopback HTTP simulator of the Korvel Ethernet cameras.
#include "KorvelHttpSim.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

#include "zanttest/fd.h"

namespace krvtest {

namespace {

// Maps a status to its reason phrase for the status line. Any code other than 200, 403 or 404 gets
// the generic "Status".
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        default:
            return "Status";
    }
}

// Returns the value of the first parameter with this name, so a repeated name yields its earliest
// value. An absent name yields an empty string, which callers then compare like any other value.
std::string param(const std::vector<std::pair<std::string, std::string>>& params, const std::string& name) {
    for (const auto& p : params) {
        if (p.first == name) return p.second;
    }
    return {};
}

// Parses the text in the given base and truncates it to 16 bits. Text that is not a number parses
// as 0, and "70000" in base 10 becomes 70000 mod 65536 = 4464.
uint16_t number(const std::string& text, int base) {
    return static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, base));
}

// Formats the value as 0x plus four lowercase hex digits, so 91 becomes "0x005b". Eight bytes hold
// the six characters and the terminator.
std::string hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// Matches fixed commands against the whole target and parameterised ones against the path before
// '?'. Anything unmatched falls through to a 404.
HttpReply oskaReply(HttpCameraModel& m, const std::string& target) {
    const auto params = queryParams(target);
    const std::string path = target.substr(0, target.find('?'));
    if (target == "/SESSION?Open" || target == "/SESSION?Close") return HttpReply::text("SessionId=4711");
    if (path == "/FPGA" && !params.empty()) {
        const std::string& first = params[0].first;
        if (first == "RR") {
            std::string lines;
            for (const auto& p : params) {
                const uint16_t reg = number(p.second, 10);
                // When an exposure model is attached, register 91 is read from it so the status
                // follows the simulated exposure. Every other register comes straight from the
                // register map.
                const uint16_t value = reg == 91 && m.exposure ? m.exposure->status91() : m.registers[reg];
                lines += "RR[" + std::to_string(reg) + "]=" + hex4(value) + "\n";
            }
            return HttpReply::text(lines);
        }
        if (first == "WR") {
            // The first parameter names the register, and each later parameter's value is written
            // to it in hex, in order. Only the values matter, not the names, so "WR=5&V=1&V=2"
            // writes 1 and then 2 to register 5, and both writes are logged.
            const uint16_t reg = number(params[0].second, 10);
            for (std::size_t i = 1; i < params.size(); ++i) {
                const uint16_t value = number(params[i].second, 16);
                m.registers[reg] = value;
                m.writes.emplace_back(reg, value);
                // The exposure model sees each write after the register map has been updated, and
                // it receives a reader into that same map.
                if (m.exposure)
                    m.exposure->followWrite(reg, value, [&m](uint16_t r) { return m.registers[r]; });
            }
            return HttpReply::text("OK");
        }
        if (first == "CI") {
            // The CI value is stored verbatim as an image setup.
            m.imageSetups.push_back(params[0].second);
            return HttpReply::text("OK");
        }
    }
    if (target == "/UE/image.bin") {
        // The exposure model is told the image was fetched before the big-endian copy is returned
        // as the body.
        if (m.exposure) m.exposure->imageSent();
        HttpReply r;
        r.sharedBody = m.imageBigEndian;
        return r;
    }
    if (target == "/NVRAM?Tag=10&Length=6&Get") return HttpReply::text("OK");
    if (target == "/UE/nvram.bin") return HttpReply::text(m.mac);
    if (target == "/REBOOT?Submit=Reboot") {
        ++m.reboots;
        return HttpReply::text("Rebooting");
    }
    if (path == "/SERCFG" && params.size() == 1) {
        const std::string& command = params[0].first;
        const std::string& value = params[0].second;
        const std::size_t comma = value.find(',');
        const std::string letter = value.substr(0, comma);
        // The value has the form "letter,setting". Only ports A and B exist, and any other letter
        // gets a 404.
        if (letter != "A" && letter != "B") return HttpReply::text("ERR port", 404);
        HttpCameraModel::SerialPort& port = m.serial[letter == "A" ? 0 : 1];
        // Without a comma the setting is empty, so a Set command then stores an empty string.
        const std::string setting = comma == std::string::npos ? "" : value.substr(comma + 1);
        if (command == "SetBitRate") port.bitRate = setting;
        if (command == "SetFlowControl") port.flow = setting;
        if (command == "SetParityBits") port.parity = setting;
        // Get commands echo the command and the port, so GetBitRate=A returns "GetBitRate,A,"
        // followed by the stored bit rate. Any unrecognised command on a valid port still answers
        // OK.
        if (command == "GetBitRate") return HttpReply::text(command + "," + letter + "," + port.bitRate);
        if (command == "GetFlowControl") return HttpReply::text(command + "," + letter + "," + port.flow);
        if (command == "GetParityBits") return HttpReply::text(command + "," + letter + "," + port.parity);
        return HttpReply::text("OK");
    }
    return HttpReply::text("Not Found", 404);
}

// Packs the status high byte first: eleven 16-bit fields (22 bytes), then the 32-bit FetchCount (4
// bytes), then one byte of DataAvailFlag, 27 bytes in all. The field order fixes every byte
// offset.
std::string statusRecord(const CameraStatusRegs::AdvStatus& s) {
    std::string b;
    for (uint16_t v :
         {s.TempHeatSink, s.TempCcd, s.CoolerDrive, s.InputVoltage, s.TdiCounter, s.SequenceCounter, s.Status,
          s.uFrame, s.MostRecentFrame, s.ReadyFrame, s.CurrentFrame}) {
        b += static_cast<char>(v >> 8);
        b += static_cast<char>(v & 0xFF);
    }
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((s.FetchCount >> shift) & 0xFF);
    b += static_cast<char>(s.DataAvailFlag);
    return b;
}

HttpReply quelmReply(QuelmHttpCamera& q, const std::string& target) {
    HttpCameraModel& m = q.model;
    const auto params = queryParams(target);
    const std::string path = target.substr(0, target.find('?'));
    const std::string keyval = param(params, "keyval");
    // The image download checks the key but, unlike the commands, not where it sits in the query.
    if (path == "/quelm.bin") {
        if (keyval != q.key) {
            ++q.keyMismatches;
            return HttpReply::text("ERR key", 403);
        }
        HttpReply r;
        r.sharedBody = m.imageLittleEndian;
        return r;
    }
    if (path != "/camcmd.cgi") return HttpReply::text("Not Found", 404);
    const std::string req = param(params, "req");
    // Start_Session adopts whatever key the client sends, including an empty one, and echoes it
    // back.
    if (req == "Start_Session") {
        q.key = keyval;
        return HttpReply::text("keyval=" + q.key);
    }
    // Every later command must carry the current key as its last parameter. Otherwise the mismatch
    // is counted and the request gets a 403.
    if (keyval != q.key || params.empty() || params.back().first != "keyval") {
        ++q.keyMismatches;
        return HttpReply::text("ERR key", 403);
    }
    if (req == "End_Session") return HttpReply::text("keyval=" + q.key);
    // wIndex is decimal here, and so is the CC_Reg_Wr value, unlike the hex values written through
    // the other camera's WR.
    if (req == "CC_Reg_Rd") return HttpReply::text(hex4(m.registers[number(param(params, "wIndex"), 10)]));
    if (req == "CC_Reg_Wr") {
        const uint16_t reg = number(param(params, "wIndex"), 10);
        const uint16_t value = number(param(params, "param"), 10);
        m.registers[reg] = value;
        m.writes.emplace_back(reg, value);
        return HttpReply::text("OK");
    }
    if (req == "Start_Image") {
        // Stores the query text from imgSize= up to the trailing &keyval=, so all the image
        // parameters are kept as one string.
        const std::size_t from = target.find("imgSize=");
        m.imageSetups.push_back(target.substr(from, target.find("&keyval=") - from));
        return HttpReply::text("OK");
    }
    if (req == "Stop_Image") {
        ++m.cancels;
        return HttpReply::text("OK");
    }
    if (req == "Get_Status") return HttpReply::text(statusRecord(m.status));
    if (req == "Get_Mac") return HttpReply::text(m.mac);
    if (req == "Net_Param_Rd") return HttpReply::text(m.network);
    if (req == "get_str_db") {
        const uint32_t offset =
            static_cast<uint32_t>(std::strtoul(param(params, "offset").c_str(), nullptr, 10));
        const uint32_t bytes =
            static_cast<uint32_t>(std::strtoul(param(params, "bytes").c_str(), nullptr, 10));
        q.strDbBlocks.emplace_back(offset, bytes);
        // Copies bytes starting at offset and stops early at the end of strDb, so a request past
        // the end returns an empty block. Every request is logged in strDbBlocks first.
        std::string block;
        for (uint32_t i = offset; i < offset + bytes && i < m.strDb.size(); ++i)
            block += static_cast<char>(m.strDb[i]);
        return HttpReply::text(block);
    }
    return HttpReply::text("ERR 1", 404);
}

}  // namespace

// Splits the query after the first '?' at each '&', then at the first '=' within each item. Items
// without '=' get an empty value and empty items are kept, so "/x?a=1&&b" gives (a,1), ("",""),
// (b,""). A target ending in '?' yields one empty pair.
std::vector<std::pair<std::string, std::string>> queryParams(const std::string& target) {
    std::vector<std::pair<std::string, std::string>> params;
    const std::size_t q = target.find('?');
    if (q == std::string::npos) return params;
    std::size_t at = q + 1;
    while (at <= target.size()) {
        std::size_t end = target.find('&', at);
        if (end == std::string::npos) end = target.size();
        const std::string item = target.substr(at, end - at);
        const std::size_t eq = item.find('=');
        params.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
        at = end + 1;
    }
    return params;
}

// Builds both byte orders once per image so each fetch can hand out a shared buffer. Pixel 0x1234
// becomes bytes 12 34 in big-endian and 34 12 in little-endian.
void HttpCameraModel::setImage(const std::vector<uint16_t>& pixels) {
    auto big = std::make_shared<std::string>(2 * pixels.size(), '\0');
    auto little = std::make_shared<std::string>(2 * pixels.size(), '\0');
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        (*big)[2 * i] = static_cast<char>(pixels[i] >> 8);
        (*big)[2 * i + 1] = static_cast<char>(pixels[i] & 0xFF);
        (*little)[2 * i] = static_cast<char>(pixels[i] & 0xFF);
        (*little)[2 * i + 1] = static_cast<char>(pixels[i] >> 8);
    }
    imageBigEndian = big;
    imageLittleEndian = little;
}

// The accept thread starts during construction and runs until the destructor sets stop_.
HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)), thread_([this] { run(); }) {}

// stop_ is only checked between 50 ms accept waits, so join also waits for any connection still
// being served.
HttpServer::~HttpServer() {
    stop_ = true;
    thread_.join();
}

std::vector<std::string> HttpServer::targets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
}

void HttpServer::clearTargets() {
    std::lock_guard<std::mutex> lock(mutex_);
    targets_.clear();
}

void HttpServer::inject(std::function<std::optional<HttpReply>(const std::string& target)> fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = std::move(fault);
}

// Serves one connection at a time on this thread. The 50 ms accept timeout lets the loop notice
// stop_.
void HttpServer::run() {
    while (!stop_) {
        zanttest::UniqueFd connection = listener_.accept(zanttest::Millis(50));
        if (connection.valid()) serve(std::move(connection));
    }
}

void HttpServer::serve(zanttest::UniqueFd connection) {
    // The request line and headers; a GET has no body.
    std::string head;
    // Reads line by line until the blank line that ends the headers. A timeout or a close yields
    // an empty line, and the connection is then dropped without a reply.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string line = zanttest::readUntil(connection.get(), '\n', zanttest::Millis(2000));
        if (line.empty()) return;
        head += line;
    }
    const std::size_t firstSpace = head.find(' ');
    const std::size_t secondSpace = head.find(' ', firstSpace + 1);
    // From "GET /FPGA?RR=91 HTTP/1.1" the target is "/FPGA?RR=91". A request line without two
    // spaces is dropped.
    if (firstSpace == std::string::npos || secondSpace == std::string::npos) return;
    const std::string target = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);

    HttpReply reply;
    {
        // The target is recorded and the reply chosen under the mutex. When the fault returns a
        // reply, the handler does not run for that request.
        std::lock_guard<std::mutex> lock(mutex_);
        targets_.push_back(target);
        std::optional<HttpReply> injected;
        if (fault_) injected = fault_(target);
        reply = injected ? *injected : handler_(target);
    }
    // The delay happens outside the lock, so targets() and inject() are not blocked while a reply
    // waits.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    // With hangUp, the connection closes with no reply. With silent, the socket is kept in
    // silentConnections_, so the client sees neither a reply nor a close.
    if (reply.hangUp) return;
    if (reply.silent) {
        std::lock_guard<std::mutex> lock(mutex_);
        silentConnections_.push_back(std::move(connection));
        return;
    }
    // sharedBody takes precedence over body when it is set.
    const std::string& body = reply.sharedBody ? *reply.sharedBody : reply.body;
    const std::string header =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
        "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n" + reply.headers + "\r\n";
    // The body is sent only if the header was written. Shutting down the write side then marks the
    // end of the reply.
    if (zanttest::writeAll(connection.get(), header)) zanttest::writeAll(connection.get(), body);
    ::shutdown(connection.get(), SHUT_WR);
}

// The handler captures this, so requests act on this camera's own model.
OskaHttpCamera::OskaHttpCamera()
    : server([this](const std::string& target) { return oskaReply(model, target); }) {}

// The handler gets the whole camera because it also reads and updates the session key and the
// counters.
QuelmHttpCamera::QuelmHttpCamera()
    : server([this](const std::string& target) { return quelmReply(*this, target); }) {}

}  // namespace krvtest
