// ZANT::Correlator: one baseline of a correlating telescope array, as a correlator program keeps
// them: a baseline vector and a wavelength give the UV coordinates of the baseline's image
// point. It is a device only by shape: it defines no property, sends nothing and takes no
// request, so a program may hand it every call it receives.
#pragma once
#include <utility>

#include "zant/device.h"

namespace ZANT {

class Correlator : public DefaultDevice {
public:
    // Metres, in the Earth-centred frame of the two telescopes' positions: x towards longitude 0
    // on the equator, y towards longitude 90 degrees east, z towards the north pole.
    struct Baseline {
        double x = 0, y = 0, z = 0;
    };
    using UVCoordinate = std::pair<double, double>;

    Correlator();
    ~Correlator() override;

    void setBaseline(Baseline baseline);
    Baseline getBaseline() const;
    void setWavelength(double metres);
    double getWavelength() const;
    // (u, v): the baseline in wavelengths projected on the equatorial plane (as seen from a source
    // at the celestial pole), over the Earth's diameter in wavelengths, so
    //   u = x / (2 * 6378137 m),  v = y / (2 * 6378137 m).
    // The wavelength cancels and z is not used; any baseline between two places at sea level
    // lands in [-1, 1].
    UVCoordinate getUVCoordinates() const;

    virtual bool Handshake();                      // true
    virtual bool StartIntegration(double seconds);  // true
    // The degree of correlation the subclass measures.
    virtual double getCorrelationDegree() = 0;

    // Invisible: nothing is defined, sent or taken.
    bool initProperties() override;
    bool updateProperties() override;
    void ISGetProperties(const char* dev) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;
    bool ISNewBLOB(const char* dev, const char* name, int sizes[], int blobsizes[], char* blobs[], char* formats[],
                   char* names[], int n) override;
    bool ISSnoopDevice(XMLEle* root) override;

private:
    Baseline baseline_;
    double wavelength_ = 0;
};

}  // namespace ZANT
