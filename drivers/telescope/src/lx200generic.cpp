// The mount program's entry functions: the first call picks the mount class from the program
// name and makes the one mount object, which every later call reaches. LX200Generic is the
// default class and the start of every dialect.
#include "lx200generic.h"

#include <cstring>

#include "ioptronHC8406.h"
#include "lx200_10micron.h"
#include "lx200_16.h"
#include "lx200_OnStep.h"
#include "lx200ap_experimental.h"
#include "lx200classic.h"
#include "lx200fs2.h"
#include "lx200gemini.h"
#include "lx200gotonova.h"
#include "lx200pulsar2.h"
#include "lx200ss2000pc.h"
#include "lx200zeq25.h"
#include "zant/logger.h"
#include "zant/property.h"

namespace {

// Owns the one mount. Empties the pointer before the mount goes, so nothing reaches a mount
// that is being destroyed.
struct MountHolder {
    std::unique_ptr<LX200Telescope> mount;
    ~MountHolder() {
        std::unique_ptr<LX200Telescope> dying = std::move(mount);
        dying.reset();
    }
};

// Made at the first entry call, after the framework's own statics, so it is destroyed (at
// normal exit) while they still stand.
MountHolder& holder() {
    static MountHolder h;
    return h;
}

bool initDone = false;

void ISInit() {
    if (initDone) return;
    initDone = true;
    (void)ZANT::Logger::getInstance();  // made before the holder, so it outlives the mount
    MountHolder& h = holder();
    if (!h.mount)
        h.mount = lx200::selectMount(me, lx200::classicMountRow, lx200::mountRows, lx200::MOUNT_ROW_COUNT);
}

LX200Telescope* mount() {
    return holder().mount.get();
}

}  // namespace

namespace lx200 {

namespace {
template <class Mount>
std::unique_ptr<LX200Telescope> make() {
    return std::make_unique<Mount>();
}
}  // namespace

const MountRow classicMountRow{"zant_lx200classic", "initializing from LX200 classic device...",
                               make<LX200Classic>};

const MountRow mountRows[MOUNT_ROW_COUNT] = {
    {"zant_lx200_OnStep", "initializing from LX200 OnStep device...", make<LX200_OnStep>},
    {"zant_lx200gps", "initializing from LX200 GPS device...", make<LX200GPS>},
    {"zant_lx200_16", "Initializing from LX200 16 device...", make<LX200_16>},
    {"zant_lx200autostar", "initializing from Autostar device...", make<LX200Autostar>},
    {"zant_lx200ap_experimental", "initializing from Astrophysics Experimental device...",
     make<LX200AstroPhysicsExperimental>},
    {"zant_lx200ap_gtocp2", "initializing from Astrophysics GTOCP2 device...", nullptr},
    {"zant_lx200ap", "initializing from Astrophysics device...", nullptr},
    {"zant_lx200gemini", "initializing from Losmandy Gemini device...", make<LX200Gemini>},
    {"zant_lx200zeq25", "initializing from ZEQ25 device...", make<LX200ZEQ25>},
    {"zant_lx200gotonova", "initializing from GotoNova device...", make<LX200GotoNova>},
    {"zant_ioptronHC8406", "initializing from ioptron telescope Hand Controller HC8406 device...",
     make<ioptronHC8406>},
    {"zant_lx200pulsar2", "initializing from pulsar2 device...", make<LX200Pulsar2>},
    {"zant_lx200ss2000pc", "initializing from skysensor2000pc device...", make<LX200SS2000PC>},
    {"zant_lx200fs2", "initializing from Astro-Electronic FS-2...", make<LX200FS2>},
    {"zant_lx200_10micron", "initializing for 10Micron mount...", make<LX200_10MICRON>},
    {"zant_eq500x", "initializing for EQ500X mount...", nullptr},
};

int findMountRow(const char* programName, const MountRow* rows, std::size_t count) {
    if (!programName) return -1;
    for (std::size_t i = 0; i < count; ++i)
        if (std::strstr(programName, rows[i].name)) return static_cast<int>(i);
    return -1;
}

std::unique_ptr<LX200Telescope> selectMount(const char* programName, const MountRow& classic,
                                            const MountRow* rows, std::size_t count) {
    std::unique_ptr<LX200Telescope> made;
    if (programName && std::strstr(programName, classic.name) && classic.make) {
        IDLog("%s\n", classic.logLine);
        made = classic.make();
    }
    const int row = findMountRow(programName, rows, count);
    if (row >= 0 && rows[row].make) {
        IDLog("%s\n", rows[row].logLine);
        if (!made) made = rows[row].make();
    }
    if (!made) made = std::make_unique<LX200Generic>();
    return made;
}

LX200Telescope* activeMountForTests() {
    return mount();
}

void installMountForTests(std::unique_ptr<LX200Telescope> m) {
    initDone = true;
    holder().mount = std::move(m);
}

}  // namespace lx200

LX200Generic::LX200Generic() {
    setVersion(2, 1);
    siteNumber = 1;
    trackingMode = 0;
    guideTimerNS = 0;
    guideTimerWE = 0;
    debugLevel = static_cast<uint8_t>(ZANT::Logger::getInstance().addDebugLevel("Scope Verbose", "SCOPE"));
    lx200Features = LX200_FEATURE_FOCUSER | LX200_FEATURE_TRACK_FREQ | LX200_FEATURE_ALIGNMENT |
                    LX200_FEATURE_SITES | LX200_FEATURE_PULSE_CMD;
    SetTelescopeCapability(0x13F, 4);
    // The device name is not fixed while the object is built; the class's own name stands in.
    ZANT_LOG(LX200Telescope::getDefaultName(), ZANT::Logger::DBG_DEBUG,
             "Initializing from Generic LX200 device...");
}

// The framework binds these by their plain names.
extern "C" {

void ISGetProperties(const char* dev) {
    ISInit();
    mount()->ISGetProperties(dev);
}

void ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    ISInit();
    mount()->ISNewSwitch(dev, name, states, names, n);
}

void ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    ISInit();
    mount()->ISNewText(dev, name, texts, names, n);
}

void ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    ISInit();
    mount()->ISNewNumber(dev, name, values, names, n);
}

// Binary objects mean nothing to a mount: not even the first call makes one.
void ISNewBLOB(const char*, const char*, int[], int[], char*[], char*[], char*[], int) {}

void ISSnoopDevice(XMLEle* root) {
    ISInit();
    mount()->ISSnoopDevice(root);
}
}
