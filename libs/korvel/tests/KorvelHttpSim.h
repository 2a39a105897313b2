// A loopback HTTP simulator of the Korvel Ethernet cameras: one camera model (registers, image,
// status, databases, serial ports) behind either of two HTTP personalities, the first
// generation's "/FPGA", "/SESSION", "/SERCFG" requests or the Quelm "/camcmd.cgi" gateway.
// It listens on 127.0.0.1 only, records every request's path and query as received, and lets a
// test answer any request itself to inject faults.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CameraStatusRegs.h"
#include "KorvelCameraSim.h"
#include "zanttest/loopback.h"

namespace krvtest {

struct HttpReply {
    int status = 200;
    std::string body;
    std::shared_ptr<const std::string> sharedBody;  // sent in place of body when set (large images)
    bool hangUp = false;                            // close the connection without a reply
    bool silent = false;                            // keep the connection open, never answer
    std::chrono::milliseconds delay{0};             // wait before answering
    std::string headers;                            // further header lines, each ending CR LF

    static HttpReply text(std::string body, int status = 200) {
        HttpReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
};

// The camera behind the HTTP personalities.
struct HttpCameraModel {
    std::map<uint16_t, uint16_t> registers;
    std::vector<std::pair<uint16_t, uint16_t>> writes;  // every register write, in order
    std::vector<std::string> imageSetups;               // the query of every image set-up
    int cancels = 0;
    int reboots = 0;
    CameraStatusRegs::AdvStatus status{};  // the Quelm status record
    std::vector<uint8_t> strDb;            // the stored string database image
    std::string mac = std::string("\x00\x1b\x2c\x3d\x4e\x5f", 6);
    std::string network = "IP=127.0.0.1\nMask=255.0.0.0";
    struct SerialPort {
        std::string bitRate = "9600";
        std::string flow = "N";
        std::string parity = "N";
    };
    std::array<SerialPort, 2> serial;  // ports A and B
    // When set, the first generation's register 91 follows exposures started and stopped through
    // the register writes, and an image download ends the exposure.
    std::optional<SimExposureCore> exposure;

    // The pixels the image download serves; both byte orders are made once here.
    void setImage(const std::vector<uint16_t>& pixels);
    std::shared_ptr<const std::string> imageBigEndian = std::make_shared<std::string>();
    std::shared_ptr<const std::string> imageLittleEndian = std::make_shared<std::string>();
};

// A loopback HTTP/1.1 server: one request per connection, answered by the handler.
class HttpServer {
public:
    using Handler = std::function<HttpReply(const std::string& target)>;
    explicit HttpServer(Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    uint16_t port() const { return listener_.port(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
    // The path and query of every request, as received, in order.
    std::vector<std::string> targets() const;
    void clearTargets();
    // Answers the requests it returns a reply for in place of the handler.
    void inject(std::function<std::optional<HttpReply>(const std::string& target)> fault);

private:
    void run();
    void serve(zanttest::UniqueFd connection);

    zanttest::TcpListener listener_;
    Handler handler_;
    std::function<std::optional<HttpReply>(const std::string& target)> fault_;
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::vector<zanttest::UniqueFd> silentConnections_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A first-generation camera on HTTP.
class OskaHttpCamera {
public:
    OskaHttpCamera();
    HttpCameraModel model;
    HttpServer server;
};

// A Quelm camera on HTTP; every gateway request must carry the key announced at start.
class QuelmHttpCamera {
public:
    QuelmHttpCamera();
    HttpCameraModel model;
    std::string key;                                         // from the last Start_Session
    int keyMismatches = 0;                                   // requests with another key (answered 403)
    std::vector<std::pair<uint32_t, uint32_t>> strDbBlocks;  // (offset, bytes) asked
    HttpServer server;
};

// The query parameters of a target, in order ("a=1&b" gives {a,1}, {b,""}).
std::vector<std::pair<std::string, std::string>> queryParams(const std::string& target);

}  // namespace krvtest
