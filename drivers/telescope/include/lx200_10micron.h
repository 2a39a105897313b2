// LX200_10MICRON: the mount class for 10Micron controllers: one combined status query per poll,
// ultra-high precision, product and refraction data, and the controller's own alignment models.
#pragma once

#include "lx200generic.h"

class LX200_10MICRON : public LX200Generic {
public:
    LX200_10MICRON();
    ~LX200_10MICRON() override;

    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;
    bool initProperties() override;
    bool updateProperties() override;
    const char* getDefaultName() override;
    bool Handshake() override;
    bool ReadScopeStatus() override;
    bool Park() override;
    bool UnPark() override;
    void getBasicData() override;
    bool setLocalDate(uint8_t days, uint8_t months, uint16_t years) override;

    // The refraction model's values; the command layer's result (0 on success).
    virtual int SetRefractionModelTemperature(double temperature);
    virtual int SetRefractionModelPressure(double pressure);

    bool getMountInfo();
    // 1..12 for "Jan".."Dec" (any case), 0 for anything else.
    static int monthToNumber(const char* monthName);
    int setStandardProcedureWithoutRead(int fd, const char* command);
    int setStandardProcedureAndExpect(int fd, const char* command, const char* expected);
    int setStandardProcedureAndReturnResponse(int fd, const char* command, char* response, int maxLength);
    // 0 on success, 1 on failure.
    int AddSyncPoint(double mountRA, double mountDEC, double mountPierSide, double solvedRA, double solvedDEC,
                     double siderealTime);
    int AddSyncPointHere(double solvedRA, double solvedDEC);

protected:
    // The last "#:Ginfo#" reply, in single precision as the controller gives it.
    struct Ginfo {
        float raJnow = 0;
        float decJnow = 0;
        char sideOfPier = 'x';
        float az = 0;
        float alt = 0;
        float jd = 0;
        int gstat = -1;
        int slewStatus = -1;
    };

    IText productT[4]{};
    ITextVectorProperty productInfoProperty{};
    INumber refractionModelTemperatureN[1]{};
    INumberVectorProperty refractionModelTemperatureProperty{};
    INumber refractionModelPressureN[1]{};
    INumberVectorProperty refractionModelPressureProperty{};
    INumber modelCountN[1]{};
    INumberVectorProperty modelCountProperty{};
    INumber alignmentPointsN[1]{};
    INumberVectorProperty alignmentPointsProperty{};
    ISwitch alignmentStateS[4]{};
    ISwitchVectorProperty alignmentStateProperty{};
    INumber minimalNewAlignmentPointRON[4]{};
    INumberVectorProperty minimalNewAlignmentPointROProperty{};
    INumber minimalNewAlignmentPointN[2]{};
    INumberVectorProperty minimalNewAlignmentPointProperty{};
    INumber newAlignmentPointN[6]{};
    INumberVectorProperty newAlignmentPointProperty{};
    INumber newAlignmentPointsN[1]{};
    INumberVectorProperty newAlignmentPointsProperty{};
    IText newModelNameT[1]{};
    ITextVectorProperty newModelNameProperty{};

    int mountFd = -1;
    int previousGstat = -999;
    Ginfo ginfo;
    double siderealTime = -1.0;
    int alignmentState = 0;  // 0 idle, 1 new model started, 2 ended, 3 deleted

private:
    bool setRefraction(INumberVectorProperty& vp, double values[], char* names[], int n,
                       int (LX200_10MICRON::*set)(double), const char* done, const char* error);
};
