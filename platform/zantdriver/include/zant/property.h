// Property vectors and their helpers: what a driver fills, updates and sends to the client.
// Every send goes through one output lock, so any thread may call the ID* functions.
#pragma once
#include <cstdarg>
#include <cstdio>

struct XMLEle;

enum ISState { SWITCH_OFF = 0, SWITCH_ON = 1 };
enum IPState { STATE_IDLE = 0, STATE_OK = 1, STATE_BUSY = 2, STATE_ALERT = 3 };
enum IPerm { IP_RO = 0, IP_WO = 1, IP_RW = 2 };
enum ISRule { ISR_1OFMANY = 0, ISR_ATMOST1 = 1, ISR_NOFMANY = 2 };

constexpr int MAXNAME = 64;  // names, labels, groups, formats
constexpr int MAXTSTAMP = 32;

extern const char* MAIN_CONTROL_TAB;
extern const char* MOTION_TAB;
extern const char* SITE_TAB;
extern const char* GUIDE_TAB;
extern const char* FOCUS_TAB;
extern const char* OPTIONS_TAB;
extern const char* CONNECTION_TAB;

// The program name (basename of argv[0]); set before any entry function is called.
extern const char* me;

struct INumber {
    char name[MAXNAME];
    char label[MAXNAME];
    char format[MAXNAME];  // printf style, or "%<w>.<f>m" sexagesimal: display only
    double min, max, step, value;
    void* aux0;
};
struct ISwitch {
    char name[MAXNAME];
    char label[MAXNAME];
    ISState s;
    void* aux;
};
struct IText {
    char name[MAXNAME];
    char label[MAXNAME];
    char* text;  // malloc'd, owned by the element (IUSaveText, IUFillText)
    void* aux0;
};
struct ILight {
    char name[MAXNAME];
    char label[MAXNAME];
    IPState s;
    void* aux;
};
struct IBLOB {
    char name[MAXNAME];
    char label[MAXNAME];
    char format[MAXNAME];  // e.g. ".fits"
    void* blob;            // bytes to send; not owned
    int bloblen;           // bytes in blob
    int size;              // uncompressed size
    void* aux0;
};

// An owner may point `np` (and kin) at its own array and lower `nnp`; a vector never frees an
// array it did not allocate.
struct INumberVectorProperty {
    char device[MAXNAME], name[MAXNAME], label[MAXNAME], group[MAXNAME];
    IPerm p;
    double timeout;
    IPState s;
    INumber* np;
    int nnp;
    char timestamp[MAXTSTAMP];
    void* aux;
};
struct ISwitchVectorProperty {
    char device[MAXNAME], name[MAXNAME], label[MAXNAME], group[MAXNAME];
    IPerm p;
    ISRule r;
    double timeout;
    IPState s;
    ISwitch* sp;
    int nsp;
    char timestamp[MAXTSTAMP];
    void* aux;
};
struct ITextVectorProperty {
    char device[MAXNAME], name[MAXNAME], label[MAXNAME], group[MAXNAME];
    IPerm p;
    double timeout;
    IPState s;
    IText* tp;
    int ntp;
    char timestamp[MAXTSTAMP];
    void* aux;
};
struct ILightVectorProperty {
    char device[MAXNAME], name[MAXNAME], label[MAXNAME], group[MAXNAME];
    IPState s;
    ILight* lp;
    int nlp;
    char timestamp[MAXTSTAMP];
    void* aux;
};
struct IBLOBVectorProperty {
    char device[MAXNAME], name[MAXNAME], label[MAXNAME], group[MAXNAME];
    IPerm p;
    double timeout;
    IPState s;
    IBLOB* bp;
    int nbp;
    char timestamp[MAXTSTAMP];
    void* aux;
};

// Filling. Texts are copied (truncated to MAXNAME-1); IUFillText copies its initial text.
void IUFillNumber(INumber* np, const char* name, const char* label, const char* format, double min,
                  double max, double step, double value);
void IUFillSwitch(ISwitch* sp, const char* name, const char* label, ISState s);
void IUFillText(IText* tp, const char* name, const char* label, const char* initialText);
void IUFillLight(ILight* lp, const char* name, const char* label, IPState s);
void IUFillBLOB(IBLOB* bp, const char* name, const char* label, const char* format);
void IUFillNumberVector(INumberVectorProperty* nvp, INumber* np, int nnp, const char* dev, const char* name,
                        const char* label, const char* group, IPerm p, double timeout, IPState s);
void IUFillSwitchVector(ISwitchVectorProperty* svp, ISwitch* sp, int nsp, const char* dev, const char* name,
                        const char* label, const char* group, IPerm p, ISRule r, double timeout, IPState s);
void IUFillTextVector(ITextVectorProperty* tvp, IText* tp, int ntp, const char* dev, const char* name,
                      const char* label, const char* group, IPerm p, double timeout, IPState s);
void IUFillLightVector(ILightVectorProperty* lvp, ILight* lp, int nlp, const char* dev, const char* name,
                       const char* label, const char* group, IPState s);
void IUFillBLOBVector(IBLOBVectorProperty* bvp, IBLOB* bp, int nbp, const char* dev, const char* name,
                      const char* label, const char* group, IPerm p, double timeout, IPState s);

// Updating from a client's new values: 0 on success; negative with nothing changed when an
// element is unknown, a number is not finite or outside [min, max] (when min < max), or the
// switch rule would break (one-of-many needs exactly one on afterwards).
int IUUpdateNumber(INumberVectorProperty* nvp, double values[], char* names[], int n);
int IUUpdateSwitch(ISwitchVectorProperty* svp, ISState* states, char* names[], int n);
int IUUpdateText(ITextVectorProperty* tvp, char* texts[], char* names[], int n);
// True when `value` is finite and within [min, max]; otherwise tells the client, naming the
// element and the range as IUUpdateNumber does, and returns false. For the ranges a device knows
// beyond its elements' own (a fixed value, a lower bound only).
bool IUCheckNumberRange(const INumberVectorProperty* nvp, const char* element, double value, double min,
                        double max);

INumber* IUFindNumber(const INumberVectorProperty* nvp, const char* name);
ISwitch* IUFindSwitch(const ISwitchVectorProperty* svp, const char* name);
IText* IUFindText(const ITextVectorProperty* tvp, const char* name);
ILight* IUFindLight(const ILightVectorProperty* lvp, const char* name);
IBLOB* IUFindBLOB(const IBLOBVectorProperty* bvp, const char* name);
ISwitch* IUFindOnSwitch(const ISwitchVectorProperty* svp);
int IUFindOnSwitchIndex(const ISwitchVectorProperty* svp);  // -1 when none is on
void IUResetSwitch(ISwitchVectorProperty* svp);
void IUSaveText(IText* tp, const char* newtext);
// Frees what IUFillText / IUSaveText allocated in a text vector's elements.
void IUFreeTexts(IText* tp, int ntp);
// Re-sends a number vector's ranges (a define) after the owner changed min, max or step.
void IUUpdateMinMax(const INumberVectorProperty* nvp);

// Sending. `fmt` may be null (no message). Definitions register the vector so that new values
// from the client reach it; setting a vector that was never defined sends nothing.
void IDDefNumber(const INumberVectorProperty* nvp, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void IDDefSwitch(const ISwitchVectorProperty* svp, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void IDDefText(const ITextVectorProperty* tvp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void IDDefLight(const ILightVectorProperty* lvp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void IDDefBLOB(const IBLOBVectorProperty* bvp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void IDSetNumber(const INumberVectorProperty* nvp, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void IDSetSwitch(const ISwitchVectorProperty* svp, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void IDSetText(const ITextVectorProperty* tvp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void IDSetLight(const ILightVectorProperty* lvp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void IDSetBLOB(const IBLOBVectorProperty* bvp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Deletes one property (name) or all of a device (name null); an undefined name sends nothing.
void IDDelete(const char* dev, const char* name, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// A message to the client; dev null: for all devices.
void IDMessage(const char* dev, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Asks for another device's define and set messages (property null or empty: all of that
// device's) and sends one request for them; only asked-for messages reach ISSnoopDevice.
void IDSnoopDevice(const char* snooped_device, const char* snooped_property);
// Fills a number vector from a snooped define or set message: 0 when its device and property
// match and every value parses (a number, else sexagesimal text), the elements filled by name;
// otherwise -1 and nothing changed.
int IUSnoopNumber(XMLEle* root, INumberVectorProperty* nvp);
// The driver log: standard error, timestamped, never to the client.
void IDLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Entry functions every driver program defines; the framework's loop calls them.
extern "C" {
void ISGetProperties(const char* dev);
void ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n);
void ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n);
void ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n);
void ISNewBLOB(const char* dev, const char* name, int sizes[], int blobsizes[], char* blobs[],
               char* formats[], char* names[], int n);
void ISSnoopDevice(XMLEle* root);
}
