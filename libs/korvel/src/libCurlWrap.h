// The library's HTTP client: one libcurl easy handle, its option block set before every
// transfer, replies into a text or a byte vector, and a whole-transfer time-out in seconds.
// Handles speak plain HTTP only and follow no redirection, whatever the address says.
#pragma once
#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CLibCurlWrap {
public:
    static constexpr int32_t DefaultTimeoutSeconds = 60;

    CLibCurlWrap();  // throws (kind 0) when libcurl gives no handle
    virtual ~CLibCurlWrap();
    CLibCurlWrap(const CLibCurlWrap&) = delete;
    CLibCurlWrap& operator=(const CLibCurlWrap&) = delete;

    // Any complete reply is a success, whatever its HTTP status. On failure (kind 1, libcurl's
    // text) the caller's text is unchanged; a byte vector keeps what arrived before it.
    void HttpGet(const std::string& url, std::string& text);
    void HttpGet(const std::string& url, std::vector<uint8_t>& bytes);
    void HttpPost(const std::string& url, const std::string& postFields, std::string& text);
    void HttpPost(const std::string& url, const std::string& postFields, std::vector<uint8_t>& bytes);

    // The option block without the transfer; libcurl's result of the last option (the time-out).
    CURLcode CurlSetupStrWrite(const std::string& url);
    CURLcode CurlSetupVectWrite(const std::string& url, std::vector<uint8_t>& bytes);
    std::string ExecuteStr();
    void ExecuteVect(std::vector<uint8_t>& bytes);

    // Negative gives 60; 0 means no limit.
    void setTimeout(int32_t seconds);
    int32_t getTimeout() const;

    std::string GetVerison();

private:
    friend class CLibCurlWrapTestAccess;
    struct HandleCleanup {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };

    CURLcode SetOptions(const std::string& url, curl_write_callback write, void* target);
    void Perform();

    std::unique_ptr<CURL, HandleCleanup> m_Handle;
    int32_t m_Timeout = DefaultTimeoutSeconds;
    std::string m_Url;  // the URL of the option block, which libcurl copies
    // Per wrapper, so wrappers on different threads never share a reply.
    char m_ErrorBuffer[CURL_ERROR_SIZE] = {};
    std::string m_Reply;
    const std::string m_Unit = "libCurlWrap";
};
