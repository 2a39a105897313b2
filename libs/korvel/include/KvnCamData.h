// One camera's configuration: its matrix row and its seventeen readout pattern records,
// loaded from the configuration folder and shared by the camera objects that use it.
#pragma once
#include <cstdint>
#include <string>

#include "CamCfgMatrix.h"
#include "KorvelExport.h"

class KORVEL_EXPORT CKvnCamData {
public:
    CKvnCamData();
    CKvnCamData(const CamCfg::KVN_CAMERA_METADATA& meta, const CamCfg::KVN_VPATTERN_FILE& vertical,
                const CamCfg::KVN_HPATTERN_FILE& clampNormal, const CamCfg::KVN_HPATTERN_FILE& skipNormal,
                const CamCfg::KVN_HPATTERN_FILE& roiNormal, const CamCfg::KVN_HPATTERN_FILE& clampFast,
                const CamCfg::KVN_HPATTERN_FILE& skipFast, const CamCfg::KVN_HPATTERN_FILE& roiFast,
                const CamCfg::KVN_VPATTERN_FILE& verticalVideo, const CamCfg::KVN_HPATTERN_FILE& clampVideo,
                const CamCfg::KVN_HPATTERN_FILE& skipVideo, const CamCfg::KVN_HPATTERN_FILE& roiVideo,
                const CamCfg::KVN_HPATTERN_FILE& clampNormalDual,
                const CamCfg::KVN_HPATTERN_FILE& skipNormalDual,
                const CamCfg::KVN_HPATTERN_FILE& roiNormalDual,
                const CamCfg::KVN_HPATTERN_FILE& clampFastDual, const CamCfg::KVN_HPATTERN_FILE& skipFastDual,
                const CamCfg::KVN_HPATTERN_FILE& roiFastDual);
    CKvnCamData(const CKvnCamData& other);
    CKvnCamData& operator=(const CKvnCamData& other);
    virtual ~CKvnCamData();

    void Clear();

    // Loads the matrix row of cameraId from cfgDir + cfgFile and the pattern files it names
    // (in cfgDir). Any failure throws one std::runtime_error of kind 3.
    void Set(const std::string& cfgDir, const std::string& cfgFile, uint16_t cameraId);

    // Text dump for inspection; each appends to fileName and never throws for file reasons.
    void Write2File(const std::string& fileName);
    void WriteMeta(const std::string& fileName);
    void WriteVPattern(const std::string& fileName, const CamCfg::KVN_VPATTERN_FILE& pattern);
    void WriteHPattern(const std::string& fileName, const CamCfg::KVN_HPATTERN_FILE& pattern);

    CamCfg::KVN_CAMERA_METADATA m_MetaData;
    CamCfg::KVN_VPATTERN_FILE m_VerticalPattern;
    CamCfg::KVN_HPATTERN_FILE m_ClampPatternNormal;
    CamCfg::KVN_HPATTERN_FILE m_SkipPatternNormal;
    CamCfg::KVN_HPATTERN_FILE m_RoiPatternNormal;
    CamCfg::KVN_HPATTERN_FILE m_ClampPatternFast;
    CamCfg::KVN_HPATTERN_FILE m_SkipPatternFast;
    CamCfg::KVN_HPATTERN_FILE m_RoiPatternFast;
    CamCfg::KVN_VPATTERN_FILE m_VerticalPatternVideo;
    CamCfg::KVN_HPATTERN_FILE m_ClampPatternVideo;
    CamCfg::KVN_HPATTERN_FILE m_SkipPatternVideo;
    CamCfg::KVN_HPATTERN_FILE m_RoiPatternVideo;
    CamCfg::KVN_HPATTERN_FILE m_ClampPatternNormalDual;
    CamCfg::KVN_HPATTERN_FILE m_SkipPatternNormalDual;
    CamCfg::KVN_HPATTERN_FILE m_RoiPatternNormalDual;
    CamCfg::KVN_HPATTERN_FILE m_ClampPatternFastDual;
    CamCfg::KVN_HPATTERN_FILE m_SkipPatternFastDual;
    CamCfg::KVN_HPATTERN_FILE m_RoiPatternFastDual;
};
