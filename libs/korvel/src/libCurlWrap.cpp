// The HTTP client wrapper over libcurl.
#include "libCurlWrap.h"

#include <mutex>

#include "krvHelper.h"
#include "libCurlWrapTestAccess.h"

namespace {

// libcurl's write callback for text replies. The target is the std::string registered as
// CURLOPT_WRITEDATA. Each chunk of size times count bytes is appended to it, and returning that
// full count tells libcurl the chunk was accepted.
size_t appendToText(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Byte-vector version of appendToText. Chunks are appended to the caller's vector in arrival
// order, so a transfer that fails part way leaves the bytes already received in the vector.
size_t appendToBytes(char* data, size_t size, size_t count, void* target) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(target);
    const auto* first = reinterpret_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), first, first + size * count);
    return size * count;
}

}  // namespace

CLibCurlWrap::CLibCurlWrap() {
    static std::once_flag globalInit;
    // curl_global_init runs once per process, before the first easy handle exists, whichever
    // thread builds the first wrapper.
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_Handle.reset(curl_easy_init());
    if (!m_Handle) {
        krvHelper::throwRuntimeException(m_Unit, "curl_easy_init failed", __LINE__, Krv::ErrorType_Connect);
    }
}

CLibCurlWrap::~CLibCurlWrap() = default;

CURLcode CLibCurlWrap::SetOptions(const std::string& url, curl_write_callback write, void* target) {
    CURL* h = m_Handle.get();
    m_Url = url;
    // The error buffer is a member of this wrapper, so libcurl writes a failure's text here and
    // Perform reads it from here.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_ErrorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, m_Url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, target);
    // Addresses may come from discovery replies: never another protocol, never a redirection.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_DEFAULT_PROTOCOL, "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Time-outs without signals, safe for callers with threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);  // a POST on this handle before does not carry over
    // Only the result of this last option is returned; the results of the earlier setopt calls are
    // not checked. A time-out of 0 lets the transfer run with no limit.
    return curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(m_Timeout));
}

CURLcode CLibCurlWrap::CurlSetupStrWrite(const std::string& url) {
    return SetOptions(url, appendToText, &m_Reply);
}

CURLcode CLibCurlWrap::CurlSetupVectWrite(const std::string& url, std::vector<uint8_t>& bytes) {
    return SetOptions(url, appendToBytes, &bytes);
}

void CLibCurlWrap::Perform() {
    // When a test observer is set, it sees the URL and time-out before libcurl starts, even if the
    // transfer then fails.
    if (const auto& observer = CLibCurlWrapTestAccess::observer()) observer(m_Url, m_Timeout);
    // Emptied first, so a failure never reports text left over from an earlier transfer.
    m_ErrorBuffer[0] = '\0';
    const CURLcode result = curl_easy_perform(m_Handle.get());
    if (result != CURLE_OK) {
        m_ErrorBuffer[sizeof m_ErrorBuffer - 1] = '\0';
        krvHelper::throwRuntimeException(m_Unit, m_ErrorBuffer, __LINE__, Krv::ErrorType_Transfer);
    }
}

std::string CLibCurlWrap::ExecuteStr() {
    // Cleared because the last call moved m_Reply out, leaving its contents unspecified. If
    // Perform throws, the partial reply stays here and never reaches the caller.
    m_Reply.clear();
    Perform();
    return std::move(m_Reply);  // the reply is held once, by the caller
}

void CLibCurlWrap::ExecuteVect(std::vector<uint8_t>& bytes) {
    bytes.clear();
    Perform();
}

void CLibCurlWrap::HttpGet(const std::string& url, std::string& text) {
    CurlSetupStrWrite(url);
    text = ExecuteStr();
}

void CLibCurlWrap::HttpGet(const std::string& url, std::vector<uint8_t>& bytes) {
    CurlSetupVectWrite(url, bytes);
    ExecuteVect(bytes);
}

void CLibCurlWrap::HttpPost(const std::string& url, const std::string& postFields, std::string& text) {
    CurlSetupStrWrite(url);
    // Must come after CurlSetupStrWrite, because SetOptions sets CURLOPT_HTTPGET, which would turn
    // the request back into a GET. libcurl keeps this pointer rather than a copy; that holds here
    // because postFields outlives the transfer inside ExecuteStr.
    curl_easy_setopt(m_Handle.get(), CURLOPT_POSTFIELDS, postFields.c_str());
    text = ExecuteStr();
}

void CLibCurlWrap::HttpPost(const std::string& url, const std::string& postFields,
                            std::vector<uint8_t>& bytes) {
    CurlSetupVectWrite(url, bytes);
    curl_easy_setopt(m_Handle.get(), CURLOPT_POSTFIELDS, postFields.c_str());
    ExecuteVect(bytes);
}

void CLibCurlWrap::setTimeout(int32_t seconds) {
    // For example, -5 gives 60, 0 stays 0 (no limit) and 30 stays 30.
    m_Timeout = seconds < 0 ? DefaultTimeoutSeconds : seconds;
}

int32_t CLibCurlWrap::getTimeout() const {
    return m_Timeout;
}

std::string CLibCurlWrap::GetVerison() {
    return curl_version();
}
