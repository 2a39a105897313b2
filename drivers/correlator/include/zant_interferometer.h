// The telescope-array correlator program: one camera-like device that drives the correlator over
// a serial line, reads its packet stream on a capture thread, plots the coherence of every
// baseline into a UV-plane image and publishes per-line statistics; one `baseline` per pair of
// lines keeps the pair's vector and gives its UV coordinates.
//
// Threads: the framework's event loop runs every handler and the statistics timer; one capture
// thread per connection reads packets and programs the delays. They share the totals, exposure
// state, delays, altitudes, line switches, snooped coordinates and baseline vectors under one
// mutex, and the port under another held for each whole command sequence.
#pragma once
#include <fitsio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zant/ccd.h"
#include "zant/connection.h"
#include "zant/correlator.h"

class baseline : public ZANT::Correlator {
public:
    baseline();
    ~baseline() override;
    const char* getDefaultName() override { return "baseline"; }
    double getCorrelationDegree() override { return 0.0; }
    bool Handshake() override { return true; }
    bool StartIntegration(double) override { return true; }
};

class Interferometer : public ZANT::CCD {
public:
    // Command codes: byte = (argument << 4) | code.
    enum it_cmd : unsigned char {
        DELAY_BEGIN = 0,
        SELECT_LINE = 1,
        LINE_FLAGS = 2,
        BAUD_RATE = 3,
        DELAY_NIBBLE = 4,
        DELAY_END = 12,
        CAPTURE = 13,
    };

    Interferometer();
    ~Interferometer() override;

    void TimerHit() override;
    void ISGetProperties(const char* dev) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;
    bool ISNewBLOB(const char* dev, const char* name, int sizes[], int blobsizes[], char* blobs[],
                   char* formats[], char* names[], int n) override;
    bool ISSnoopDevice(XMLEle* root) override;
    bool saveConfigItems(FILE* fp) override;
    bool initProperties() override;
    bool updateProperties() override;
    bool Disconnect() override;
    const char* getDefaultName() override { return "RUVO Telescope array correlator"; }
    bool StartExposure(float duration) override;
    bool AbortExposure() override;
    void addFITSKeywords(fitsfile* fptr, ZANT::CCDChip* chip) override;

    // Run by the serial plug-in once the port is open: reads the correlator's header, builds the
    // lines and baselines, starts the capture thread and the statistics timer.
    bool Handshake();
    // The capture thread's body.
    void Callback();
    // One command byte / one raw byte: 1 ms pause, the byte, then until it has left. True when
    // the byte was written.
    bool SendCommand(it_cmd command, unsigned char argument);
    bool SendChar(char c);
    void EnableCapture(bool on);
    void ActiveLine(int line, bool enable, bool power);
    void setupParams();

    // The link as the last handshake read it (all 0 before one succeeded or after one failed).
    int valueWidth() const { return width_; }
    int lineCount() const { return lines_; }
    int channelCount() const { return channels_; }
    uint32_t clockFrequency() const { return clock_; }
    std::size_t baselineCount() const { return baselines_.size(); }
    baseline* getBaseline(std::size_t k) const {
        return k < baselines_.size() ? baselines_[k].get() : nullptr;
    }
    // Packets the capture thread has taken since the connection (for tests and logs).
    std::size_t packetsAccepted() const { return accepted_.load(); }

private:
    struct Line;

    bool sendByte(unsigned char byte);  // the port lock held by the caller
    void stopCapture();                 // clears the flag and joins the thread
    void completeExposure(double* plane, uint16_t* pixels, std::size_t cells);
    void buildLines(int lines);
    void fillLine(Line& line, int index);
    void updateBaselines(int line);
    enum class LineVector { Enable, Power, Snoop };
    int lineOf(const char* name, LineVector which) const;

    std::unique_ptr<Connection::Serial> serial_;
    int PortFD = -1;

    // Link parameters.
    int width_ = 0, lines_ = 0, channels_ = 0;
    uint32_t clock_ = 0;

    INumber settingsN_[2]{};
    INumberVectorProperty settingsNP_{};
    std::vector<INumber> correlationsN_;
    INumberVectorProperty correlationsNP_{};

    std::vector<std::unique_ptr<Line>> line_;
    std::vector<std::unique_ptr<baseline>> baselines_;
    std::vector<double> correlationTotals_;

    // Guards everything the capture thread shares with the event loop.
    mutable std::mutex state_;
    bool inExposure_ = false;
    double exposureLeft_ = 0;

    // Held for each whole byte sequence on the port.
    std::mutex port_;
    std::atomic<bool> captureRunning_{false};
    std::atomic<std::size_t> accepted_{0};
    std::thread capture_;
    int timer_ = -1;
};

namespace interferometer {
// The program's one device (made at load, deleted at exit). Tests replace it after their harness
// exists and drop it before the harness goes.
Interferometer* device();
void resetForTests();
void dropForTests();
}  // namespace interferometer
