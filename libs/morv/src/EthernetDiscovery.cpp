// Ethernet camera discovery. Any host that answers "ACK" is probed; every probe is an ordinary
// device open on the current handle, bounded by the camera-server channel's frame checks and socket
// time-outs, and the handle is left closed with driver control 14 restored.
#include "EthernetDiscovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "Clock.h"
#include "DebugLog.h"
#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "MorvConstants.h"
#include "Records.h"

namespace morv {

// These pin the layout of the result records that writeRecord copies to the caller.
static_assert(sizeof(QueryEthernetInfo) == 96 && offsetof(QueryEthernetInfo, ipAddress) == 8 &&
                  offsetof(QueryEthernetInfo, cameraType) == 16 && offsetof(QueryEthernetInfo, name) == 18 &&
                  offsetof(QueryEthernetInfo, serialNumber) == 82,
              "discovery row");
static_assert(sizeof(QueryEthernetResults) == 392 && offsetof(QueryEthernetResults, ethernetInfo) == 8 &&
                  sizeof(QueryEthernetResults2) == 776,
              "discovery results");

namespace {

constexpr char QUERY_TEXT[] = "Query MORV Cameras";
// The query text is sent without its terminator. Each answer is matched by its exact bytes.
constexpr std::size_t QUERY_LENGTH = sizeof QUERY_TEXT - 1;  // sent without a terminator
constexpr char ANSWER_TEXT[] = "ACK";
constexpr std::size_t ANSWER_LENGTH = 3;
// An answer counts only when its datagram is exactly these three bytes. Longer datagrams, up to
// this buffer, are dropped.
constexpr std::size_t ANSWER_BUFFER = 255;
constexpr uint16_t DEFAULT_QUERY_PORT = 5001;
// The answer window is counted in TickCount18 ticks, which collectAnswers converts at 18 per
// second.
constexpr uint64_t DEFAULT_WINDOW_TICKS = 18;
// Marks rows that no camera filled.
constexpr uint16_t EMPTY_ROW_TYPE = 0xFFFF;
constexpr uint16_t ETH_TRACE_FLAG = 0x01;

std::string destinationOverride;
uint16_t queryPortValue = DEFAULT_QUERY_PORT;
uint16_t answerPortValue = DEFAULT_QUERY_PORT + 1;
uint64_t windowTicksValue = DEFAULT_WINDOW_TICKS;
discovery_control::Command probeCommand = nullptr;

// Owns one UDP socket and closes it on scope exit. fd() is -1 when creation failed, and callers
// check for that.
class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Logs only when bit 0x01 of the current handle's Ethernet log flags is set.
void trace(const char* text) {
    if ((CurrentRecord().logFlagsEthernet & ETH_TRACE_FLAG) != 0) LogLine("QueryEthernet: %s", text);
}

// The UDP stage: the addresses (host order) of the hosts that answered, in order of arrival.
uint16_t collectAnswers(std::size_t rows, std::vector<uint32_t>& answers) {
    // Two sockets are used: the sender broadcasts the query, and the listener takes answers on the
    // answer port.
    Socket sender;
    Socket listener;
    if (sender.fd() < 0 || listener.fd() < 0) {
        trace("socket failed");
        return MORV_ERR_SOCKET_ERROR;
    }
    const int one = 1;
    if (::setsockopt(sender.fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
        trace("broadcast option failed");
        return MORV_ERR_SOCKET_ERROR;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(answerPortValue);
    if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        trace("bind failed");
        return MORV_ERR_SOCKET_ERROR;
    }
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(queryPortValue);
    // An unparsable destination fails without a trace line.
    if (::inet_pton(AF_INET, DiscoveryDestination().c_str(), &destination.sin_addr) != 1) return MORV_ERR_SOCKET_ERROR;
    const ssize_t sent = ::sendto(sender.fd(), QUERY_TEXT, QUERY_LENGTH, 0,
                                  reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    if (sent != static_cast<ssize_t>(QUERY_LENGTH)) {
        trace("send failed");
        return MORV_ERR_SOCKET_ERROR;
    }

    const uint64_t start = TickCount18();
    // Collection stops at `rows` answers, when the window ends, or when a poll times out. A host
    // that answers twice is listed twice.
    while (answers.size() < rows) {
        const uint64_t elapsed = TickCount18() - start;
        if (elapsed >= windowTicksValue) break;
        // Wait on the socket for the rest of the window rather than asking in a tight loop.
        const uint64_t restMs = ((windowTicksValue - elapsed) * 1000 + 17) / 18;
        pollfd p{listener.fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(restMs));
        if (ready == 0) break;
        if (ready < 0) continue;  // interrupted: the window decides
        uint8_t buffer[ANSWER_BUFFER];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(listener.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                     &fromLength);
        if (n == static_cast<ssize_t>(ANSWER_LENGTH) && std::memcmp(buffer, ANSWER_TEXT, ANSWER_LENGTH) == 0)
            answers.push_back(ntohl(from.sin_addr.s_addr));
    }
    return MORV_ERR_NO_ERROR;
}

// Probes one server; fills the next row when it links.
void probeServer(uint32_t address, QueryEthernetInfo* rows, uint16_t& found) {
    OpenDeviceParams open{};
    open.deviceType = DEV_ETH;
    open.ipAddress = address;
    ProbedCamera camera;
    if (!ProbeCamera(probeCommand != nullptr ? probeCommand : MORVUnivDrvCommand, open, camera)) return;
    QueryEthernetInfo& row = rows[found++];
    row.cameraFound = 1;
    row.cameraType = camera.cameraType;
    row.ipAddress = address;
    static_assert(sizeof row.name == sizeof camera.name && sizeof row.serialNumber == sizeof camera.serialNumber);
    std::memcpy(row.name, camera.name, sizeof row.name);
    std::memcpy(row.serialNumber, camera.serialNumber, sizeof row.serialNumber);
}

template <class Results>
uint16_t query(void* results) {
    // The row count comes from the array size of the chosen results type.
    constexpr std::size_t ROWS = sizeof(Results::ethernetInfo) / sizeof(QueryEthernetInfo);
    if (results == nullptr) return MORV_ERR_BAD_PARAMETER;
    // Probes open devices on this same handle, so an open device refuses the query.
    if (CurrentRecord().deviceOpen != 0) return MORV_ERR_DEVICE_NOT_CLOSED;
    Results out{};
    for (QueryEthernetInfo& row : out.ethernetInfo) row.cameraType = EMPTY_ROW_TYPE;
    // Written before any network work, so the caller sees an empty table even when the UDP stage
    // fails.
    writeRecord(results, out);

    std::vector<uint32_t> answers;
    const uint16_t error = collectAnswers(ROWS, answers);
    if (error != MORV_ERR_NO_ERROR) return error;
    if ((CurrentRecord().logFlagsEthernet & ETH_TRACE_FLAG) != 0) LogLine("QueryEthernet: %zu answers", answers.size());

    // Saved and restored around the probes so they do not change the caller's setting.
    const uint64_t savedControl = DriverControlValue(DC_SKIP_LINK_GAIN_STEPS);
    SetDriverControlValue(DC_SKIP_LINK_GAIN_STEPS, 1);  // probes skip the gain set-up and offset reads
    for (uint32_t address : answers) probeServer(address, out.ethernetInfo, out.camerasFound);
    SetDriverControlValue(DC_SKIP_LINK_GAIN_STEPS, savedControl);

    // Only the filled rows are sorted.
    SortEthernetCameras(out.ethernetInfo, out.camerasFound);
    if ((CurrentRecord().logFlagsEthernet & ETH_TRACE_FLAG) != 0)
        LogLine("QueryEthernet: %u cameras found", out.camerasFound);
    writeRecord(results, out);
    return MORV_ERR_NO_ERROR;
}

}  // namespace

// Always all ones, which makes the default destination 255.255.255.255.
uint16_t GetLocalIPAddress(uint32_t& address) {
    address = 0xFFFFFFFF;
    return MORV_ERR_NO_ERROR;
}

std::string DiscoveryDestination() {
    if (!destinationOverride.empty()) return destinationOverride;
    uint32_t local = 0;
    (void)GetLocalIPAddress(local);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.255", static_cast<int>(local >> 24 & 0xFF),
                  static_cast<int>(local >> 16 & 0xFF), static_cast<int>(local >> 8 & 0xFF));
    return text;
}

bool CompareEthernetCameras(const QueryEthernetInfo& x, const QueryEthernetInfo& y) {
    if (x.cameraType != y.cameraType) return x.cameraType < y.cameraType;
    // The comparison is bounded by the field size, so a serial that fills its field without a
    // terminator is compared up to the field's end.
    return std::strncmp(x.serialNumber, y.serialNumber, sizeof x.serialNumber) < 0;
}

// Swaps happen only on a strict less-than, so rows that compare equal keep their arrival order.
void SortEthernetCameras(QueryEthernetInfo* rows, uint16_t count) {
    for (uint16_t i = 1; i < count; ++i)
        for (uint16_t j = i; j > 0 && CompareEthernetCameras(rows[j], rows[j - 1]); --j) std::swap(rows[j], rows[j - 1]);
}

uint16_t QueryEthernet(void* results) {
    return query<QueryEthernetResults>(results);
}

uint16_t QueryEthernet2(void* results) {
    return query<QueryEthernetResults2>(results);
}

namespace discovery_control {
void setDestination(const std::string& address) {
    destinationOverride = address;
}
void setPorts(uint16_t query, uint16_t answer) {
    queryPortValue = query;
    answerPortValue = answer;
}
void setWindowTicks(uint64_t ticks) {
    windowTicksValue = ticks;
}
void setProbeCommand(Command command) {
    probeCommand = command;
}
uint16_t queryPort() {
    return queryPortValue;
}
uint16_t answerPort() {
    return answerPortValue;
}
uint64_t windowTicks() {
    return windowTicksValue;
}
}  // namespace discovery_control

}  // namespace morv
