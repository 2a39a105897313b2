// The HTTP client against a loopback server: time-outs (seen through the test seam, and one
// applied for real), replies of any status, text and byte modes, failures with libcurl's own
// text, and handles that speak nothing but HTTP.
#include "libCurlWrap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "KorvelHttpSim.h"
#include "KrvTestUtil.h"
#include "libCurlWrapTestAccess.h"
#include "zanttest/tempdir.h"

using namespace krvtest;

namespace {

// Records the time-out of every transfer while it lives.
class TimeoutLog {
public:
    // Installs the recording lambda through the test seam and keeps whatever observer was set
    // before, so the destructor can put it back; the lambda captures this, so records land in this
    // object's runs.
    TimeoutLog() {
        previous_ = CLibCurlWrapTestAccess::SetObserver(
            [this](const std::string& url, int32_t seconds) { runs.emplace_back(url, seconds); });
    }
    // Restoring the previous observer ends the recording before runs is destroyed, so no later
    // transfer calls into this object once it is gone.
    ~TimeoutLog() { CLibCurlWrapTestAccess::SetObserver(previous_); }
    // One pair per transfer, the URL and then the time-out in seconds, in the order the transfers
    // ran.
    std::vector<std::pair<std::string, int32_t>> runs;

private:
    CLibCurlWrapTestAccess::Observer previous_;
};

// Answers /missing with status 404, /empty with an empty body, and any other target with "reply to
// " followed by the target, so each reply shows what the server was asked.
HttpServer echoServer() {
    return HttpServer([](const std::string& target) {
        if (target == "/missing") return HttpReply::text("no such page", 404);
        if (target == "/empty") return HttpReply::text("");
        return HttpReply::text("reply to " + target);
    });
}

}  // namespace

// Negative settings fall back to the default of 60, while 0 and positive values are kept: -1 and
// -30 read back as 60, 0 as 0 and 5 as 5. The observer then shows that the time-out belongs to
// each handle: the handle set to 7 fetches /a with 7, and a fresh handle fetches /b with 60.
TEST(CLibCurlWrap, TimeoutSetting) {
    ScopedLogCapture log;
    HttpServer server = echoServer();
    // Created after the server and before both handles, so it is in place for both transfers.
    TimeoutLog timeouts;
    CLibCurlWrap curl;
    EXPECT_EQ(curl.getTimeout(), 60);
    for (const auto& [set, want] :
         std::vector<std::pair<int32_t, int32_t>>{{-1, 60}, {0, 0}, {5, 5}, {-30, 60}}) {
        curl.setTimeout(set);
        EXPECT_EQ(curl.getTimeout(), want) << set;
    }
    curl.setTimeout(7);
    std::string text;
    curl.HttpGet(server.address() + "/a", text);
    CLibCurlWrap fresh;
    fresh.HttpGet(server.address() + "/b", text);
    EXPECT_EQ(timeouts.runs, (std::vector<std::pair<std::string, int32_t>>{{server.address() + "/a", 7},
                                                                           {server.address() + "/b", 60}}));
}

// A 404 reply fills the text like any other reply instead of throwing, the old contents are
// replaced rather than appended to, and two handles can use one server.
TEST(CLibCurlWrap, RepliesOfAnyStatusInTextAndByteMode) {
    ScopedLogCapture log;
    HttpServer server = echoServer();
    CLibCurlWrap first;
    CLibCurlWrap second;
    std::string text = "old";
    first.HttpGet(server.address() + "/missing", text);
    EXPECT_EQ(text, "no such page");
    first.HttpGet(server.address() + "/x?y=1", text);
    EXPECT_EQ(text, "reply to /x?y=1");
    second.HttpGet(server.address() + "/empty", text);
    EXPECT_EQ(text, "");

    // Prefilled with 100 bytes of 0xEE, so a result that overwrote only the start without resizing
    // would leave a tail and fail the comparison.
    std::vector<uint8_t> bytes(100, 0xEE);
    second.HttpGet(server.address() + "/z", bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "reply to /z");
    // The server saw every target in order, with the query string kept.
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/missing", "/x?y=1", "/empty", "/z"}));
    EXPECT_NE(first.GetVerison().find("libcurl"), std::string::npos);
}

TEST(CLibCurlWrap, FailuresCarryLibcurlsText) {
    ScopedLogCapture log;
    uint16_t closedPort = 0;
    {
        // The listener closes at the end of this block, leaving a port that refuses the connection
        // below.
        zanttest::TcpListener listener;
        closedPort = listener.port();
    }
    CLibCurlWrap curl;
    std::string text = "kept";
    const std::string error =
        thrownText([&] { curl.HttpGet("127.0.0.1:" + std::to_string(closedPort) + "/x", text); });
    // rfind at position 0 checks that the message starts with the library's prefix.
    EXPECT_EQ(error.rfind("libkorvel:libCurlWrap(", 0), 0u) << error;
    EXPECT_TRUE(contains(error, "127.0.0.1") && endsWith(error, ":1")) << error;
    // A failed transfer leaves the output string as it was.
    EXPECT_EQ(text, "kept");
}

TEST(CLibCurlWrap, TimeoutIsAppliedForReal) {
    ScopedLogCapture log;
    // A silent reply never answers, so only the client's time-out can end the request.
    HttpServer server([](const std::string&) {
        HttpReply r;
        r.silent = true;
        return r;
    });
    CLibCurlWrap curl;
    curl.setTimeout(1);
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    const std::string error = thrownText([&] { curl.HttpGet(server.address() + "/never", text); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(contains(error, "timed out") && endsWith(error, ":1")) << error;
    // At least 900 ms shows the one-second limit was really waited out; the ten-second upper bound
    // leaves room for a slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(CLibCurlWrap, SpeaksOnlyHttp) {
    ScopedLogCapture log;
    zanttest::TempDir tmp;
    const std::string file = tmp.write("secret.txt", "local file contents");
    CLibCurlWrap curl;
    std::string text = "kept";
    std::vector<uint8_t> bytes;
    // Local files, an upper-case scheme and two other protocols are each refused in both text and
    // byte mode, and neither output is touched.
    for (const std::string& url : std::vector<std::string>{"file://" + file, "FILE://" + file,
                                                           "ftp://127.0.0.1:1/x", "dict://127.0.0.1:1/x"}) {
        const std::string error = thrownText([&] { curl.HttpGet(url, text); });
        EXPECT_TRUE(endsWith(error, ":1")) << url << ": " << error;
        EXPECT_THROW(curl.HttpGet(url, bytes), std::runtime_error) << url;
    }
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(bytes.empty());

    // A redirection is returned as it is, never followed.
    HttpServer server([&](const std::string& target) {
        if (target == "/moved") {
            HttpReply r = HttpReply::text("see elsewhere", 302);
            r.headers = "Location: /target\r\n";
            return r;
        }
        return HttpReply::text("followed");
    });
    curl.HttpGet(server.address() + "/moved", text);
    EXPECT_EQ(text, "see elsewhere");
    // Only /moved reached the server: the Location header was not followed, and the 302 body came
    // back as the text.
    EXPECT_EQ(server.targets().size(), 1u);
}
