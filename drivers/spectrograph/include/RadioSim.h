// RadioSim: the simulated radio spectrograph: integrations wait on the device timer, then fill
// the sensor buffer with pseudo-random bytes; a client may also ask for a stream of such frames.
#pragma once
#include <cstdlib>

#include "radiospectrograph.h"

class RadioSim : public RadioSpectrograph {
public:
    RadioSim();
    ~RadioSim() override;

    const char* getDefaultName() override { return "Spectrograph Simulator"; }
    bool initProperties() override;
    bool updateProperties() override;
    bool Connect() override;
    bool Disconnect() override;
    bool StartIntegration(double seconds) override;
    bool AbortIntegration() override;

    void setupParams(float sampleRate, float frequency, float bandwidth, float gain);
    void grabData();

protected:
    void applySetting(const char* element, const ReceiverSettings& settings) override;
    void integrationDone() override { grabData(); }
    bool captureFrame(double seconds) override;

private:
    random_data random_{};  // guarded by sensorBufferLock
    char randomState_[128]{};
};

namespace radiosim {
// The program's one device (made at load, deleted at exit). Tests replace it after their
// harness exists and drop it before the harness goes.
RadioSim* receiver();
void resetForTests();
void dropForTests();
}  // namespace radiosim
