// Connection plug-ins: how a device reaches its instrument. A device registers one or more;
// the active one opens the port, runs the registered handshake and gives the descriptor.
#pragma once
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "zant/fd.h"
#include "zant/property.h"

namespace ZANT {
class DefaultDevice;
}

namespace Connection {

class Interface {
public:
    virtual ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    // "CONNECTION_SERIAL", "CONNECTION_TCP": the element name in "CONNECTION_MODE".
    virtual const char* name() const = 0;
    virtual const char* label() const = 0;

    // Opens the port (in simulation nothing: descriptor -1), then runs the handshake (also in
    // simulation). False closes the port again; the reason went to the client.
    virtual bool Connect() = 0;
    virtual bool Disconnect() = 0;

    // Its properties are defined while it is the active connection.
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    // True when it owns the property (the change may still be refused).
    virtual bool ISNewSwitch(const char*, const char*, ISState*, char*[], int) { return false; }
    virtual bool ISNewText(const char*, const char*, char*[], char*[], int) { return false; }
    virtual bool ISNewNumber(const char*, const char*, double[], char*[], int) { return false; }
    virtual bool saveConfigItems(FILE* fp) = 0;
    // Whether the property is one of its settings (loaded at the first property request).
    virtual bool ownsProperty(const char* property) const = 0;

    void registerHandshake(std::function<bool()> handshake) { handshake_ = std::move(handshake); }
    // The open descriptor, -1 when closed or simulating.
    int descriptor() const { return fd_.get(); }

protected:
    explicit Interface(ZANT::DefaultDevice* device);
    // Runs the handshake; false closes the port.
    bool handshake();
    void closePort();
    // Refuses a settings change while connected, with a message; true when refused.
    bool refuseWhileConnected(const char* property);

    ZANT::DefaultDevice* device_;
    ZANT::UniqueFd fd_;

private:
    std::function<bool()> handshake_;
};

class Serial : public Interface {
public:
    enum BaudRate { B_9600, B_19200, B_38400, B_57600, B_115200, B_230400, B_COUNT };

    explicit Serial(ZANT::DefaultDevice* device);
    ~Serial() override;

    const char* name() const override { return "CONNECTION_SERIAL"; }
    const char* label() const override { return "Serial"; }
    bool Connect() override;
    bool Disconnect() override;
    void activate() override;
    void deactivate() override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;
    bool saveConfigItems(FILE* fp) override;
    bool ownsProperty(const char* property) const override;

    void setDefaultPort(const char* port);
    void setDefaultBaudRate(BaudRate rate);
    void setWordSize(int bits);  // 5..8, default 8
    void setStopBits(int bits);  // 1 or 2, default 1
    const char* port() const;
    int baudRate() const;  // bits per second of the chosen rate; safe from any thread
    // "DEVICE_BAUD_RATE", for a device that rewrites a request's states before passing it on.
    // A rate change while connected goes to the open port at once.
    ISwitchVectorProperty& baudRateVector() { return baudSP_; }

private:
    void fill();
    void noteRate();
    std::atomic<int> bps_{9600};
    ISwitch baudS_[B_COUNT];
    ISwitchVectorProperty baudSP_{};
    IText portT_[1]{};
    ITextVectorProperty portTP_{};
    int wordSize_ = 8;
    int stopBits_ = 1;
};

class TCP : public Interface {
public:
    explicit TCP(ZANT::DefaultDevice* device);
    ~TCP() override;

    const char* name() const override { return "CONNECTION_TCP"; }
    const char* label() const override { return "Network"; }
    bool Connect() override;
    bool Disconnect() override;
    void activate() override;
    void deactivate() override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;
    bool saveConfigItems(FILE* fp) override;
    bool ownsProperty(const char* property) const override;

    void setDefaultHost(const char* host);
    void setDefaultPort(int port);
    void setConnectTimeout(int milliseconds) { connectTimeoutMs_ = milliseconds; }

private:
    void fill();
    IText addressT_[2]{};
    ITextVectorProperty addressTP_{};
    int connectTimeoutMs_ = 5000;
};

}  // namespace Connection
