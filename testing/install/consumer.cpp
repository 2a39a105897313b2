// A C++ program using libkorvel and libtyxapi through pkg-config only.
#include <CamCfgMatrix.h>
#include <TYXCamera.h>

#include <cstdio>
#include <cstring>
#include <string>

int main() {
    int failures = 0;
    if (CamCfg::KvnAdType2Str(CamCfg::KvnAdType_Oska_Sixteen) != "CamCfg::KvnAdType_Oska_Sixteen") {
        std::fprintf(stderr, "consumer.cpp: KvnAdType2Str\n");
        ++failures;
    }
    try {
        throw TYXException("probe", NotSupported);
    } catch (const TYXException& e) {  // the exception's type crosses the library boundary
        if (e.Code() != NotSupported || CameraErrorText(NotSupported) == nullptr) {
            std::fprintf(stderr, "consumer.cpp: TYXException\n");
            ++failures;
        }
    }
    {
        TYXCamera camera;  // sends nothing until connected
        camera.put_UseStructuredExceptions(false);
        short position = 0;
        if (camera.get_Position(&position) != NotConnected) {
            std::fprintf(stderr, "consumer.cpp: TYXCamera\n");
            ++failures;
        }
    }
    if (failures == 0) std::printf("C++ consumer: ok\n");
    return failures == 0 ? 0 : 1;
}
