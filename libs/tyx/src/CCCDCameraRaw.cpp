// Camera object, part seven: the hot-pixel mask properties, which act on the command layer's map
// and save it at once, and raw access to the open transport's byte stream beside the packets.
#include "CCCDCamera.h"
#include "TYXException.h"

// --- Hot-pixel mask -----------------------------------------------------------------------------

CCCDCamera::Result CCCDCamera::get_MaskPixels(bool* on) {
    if (Result r = needConnected()) return r;
    *on = m_Interface.HotPixels.Enable;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_MaskPixels(bool on) {
    if (Result r = needConnected()) return r;
    m_Interface.HotPixels.Enable = on;
    (void)m_Interface.HotPixels.Save();
    return 0;
}

CCCDCamera::Result CCCDCamera::get_PixelMask(std::vector<Pixel>* pixels) {
    if (Result r = needConnected()) return r;
    *pixels = m_Interface.HotPixels.GetPixels();
    return 0;
}

CCCDCamera::Result CCCDCamera::put_PixelMask(std::vector<Pixel> pixels) {
    if (Result r = needConnected()) return r;
    m_Interface.HotPixels.SetPixels(std::move(pixels));
    (void)m_Interface.HotPixels.Save();
    return 0;
}

// --- Raw transport access -------------------------------------------------------------------------

// No stored-failure check: raw access still works after a failed command, and clears it.
template <class Call>
CCCDCamera::Result CCCDCamera::raw(const char* failure, Call call) {
    if (Result r = needConnected()) return r;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = call();
    }
    return m_LastCommandResult == 0 ? 0 : reportCommand(failure);
}

CCCDCamera::Result CCCDCamera::TYXRead(std::uint8_t* buffer, int count, int* received) {
    return raw("Read Error", [&] { return m_Interface.TYXRead(buffer, count, *received); });
}

CCCDCamera::Result CCCDCamera::TYXWrite(const std::uint8_t* bytes, int count, int* written) {
    return raw("Write Error", [&] { return m_Interface.TYXWrite(bytes, count, *written); });
}

CCCDCamera::Result CCCDCamera::get_TYXReadDataAvailable(int* count) {
    return raw("Cannot get read data available", [&] { return m_Interface.TYXReadDataAvailable(*count); });
}

CCCDCamera::Result CCCDCamera::get_TYXWriteDataPending(int* count) {
    return raw("Cannot get write data pending", [&] { return m_Interface.TYXWriteDataPending(*count); });
}

CCCDCamera::Result CCCDCamera::put_TYXReadTimeout(int ms) {
    return raw("Cannot set read timeout", [&] { return m_Interface.TYXReadTimeout(ms); });
}

CCCDCamera::Result CCCDCamera::put_TYXWriteTimeout(int ms) {
    return raw("Cannot set write timeout", [&] { return m_Interface.TYXWriteTimeout(ms); });
}
