// The Dovik model's 4096 x 4096 read end to end on the simulated camera, and its string
// database and serial number.
#include "Dovik.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "KorvelCameraSim.h"
#include "KrvCfgFixture.h"
#include "KrvTestUtil.h"
#include "VirtualClock.h"
#include "zanttest/tempdir.h"

using namespace krvtest;

namespace {

constexpr std::size_t kFrame = 4096u * 4096u;

struct DovikTest : ::testing::Test {
    zanttest::ScopedHome home;
    ScopedLogCapture log;
    VirtualClock clock;
    std::shared_ptr<KorvelCameraSim> sim;
    Dovik cam;

    // A 4096 x 4096 four-output row; TotalColumns = 2 x (2048 + clamp), no pre-region skip,
    // so a full-width centred region (the default one too) passes the column check.
    void SetUp() override {
        writeSampleConfig(home.prefix());
        SampleCamera dovik = sampleCamera(360);
        dovik.imagingColumns = 4096;
        dovik.imagingRows = 4096;
        dovik.numAdOutputs = 4;
        std::vector<std::string> cells = matrixRowCells(dovik);
        cells[9] = std::to_string(2 * (2048 + 8));
        cells[12] = "0";
        cells[37] = cells[38] = "0";  // no latency columns: a whole-sensor region fills the frame
        writeCfgFile(home.prefix(), "kvnmatrix.txt", matrixText({joinCells(cells)}));
        sim = fu::plug(std::make_shared<KorvelCameraSim>(0x0020, 5, 360, 110));
        CamInfo::StrDb db = CamInfo::GetNoOpDb();
        for (auto& text : db.Texts) text = CamInfo::NotSet;
        db.Texts[CamInfo::StrDb_CameraId] = "360";
        sim->storeStrDb(db);
        cam.OpenConnection("usb", "5", 110, 360);
        cam.Init();
    }
    // A centred region and the frame the camera sends for it; then one exposure.
    void expose(uint16_t startRow, uint16_t rows, uint16_t startCol, uint16_t cols) {
        cam.SetRoiStartRow(startRow);
        cam.SetRoiNumRows(rows);
        cam.SetRoiStartCol(startCol);
        cam.SetRoiNumCols(cols);
        uint16_t camRows = 0;
        uint16_t camCols = 0;
        cam.ExposureAndGetImgRC(camRows, camCols);
        sim->frame = quadCopyFrame(camRows, cols, camCols - cols);
        cam.StartExposure(0.01, true);
    }
};

TEST_F(DovikTest, RegionRowsLandInTheMiddleOfTheFrame) {
    expose(1024, 2048, 0, 4096);
    std::vector<uint16_t> image;
    cam.Get4kby4kImage(image);
    ASSERT_EQ(image.size(), kFrame);
    bool same = true;
    for (std::size_t i = 0; i < 4096 && same; ++i) {
        for (std::size_t j = 0; j < 4096; j += 97) {
            const uint16_t want = i >= 1024 && i < 3072 ? pattern(static_cast<int>(i - 1024), static_cast<int>(j)) : 0;
            if (image[i * 4096 + j] != want) {
                same = false;
                ADD_FAILURE() << "row " << i << " col " << j;
                break;
            }
        }
    }

    // A whole-sensor region fills the frame from row 0, written in place.
    const uint16_t* data = image.data();
    expose(0, 4096, 0, 4096);
    cam.Get4kby4kImage(image);
    EXPECT_EQ(image.data(), data);
    EXPECT_EQ(image[0], pattern(0, 0));
    EXPECT_EQ(image[kFrame - 1], pattern(4095, 4095));
}

TEST_F(DovikTest, NarrowRegionsAndFailedReads) {
    expose(0, 4096, 1024, 2048);
    std::vector<uint16_t> image(10, 1);
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.Get4kby4kImage(image); }), "Dovik",
                              "Invalid number of columns 2048", 6));
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Flushing);  // the data were read
    EXPECT_EQ(image.size(), kFrame);

    // A short read into a fresh vector: the error reaches the caller, nothing is written past
    // the frame (the sanitizer watches), and the camera exposes again.
    expose(1024, 2048, 0, 4096);
    sim->shortBy = 4;
    std::vector<uint16_t> fresh;
    EXPECT_TRUE(contains(thrownText([&] { cam.Get4kby4kImage(fresh); }), ":1"));
    expose(1024, 2048, 0, 4096);
    cam.Get4kby4kImage(fresh);
    EXPECT_EQ(fresh[1024u * 4096u], pattern(0, 0));
}

// A bulk sequence of two 2048-row images fits the camera buffer but not the middle of the
// frame: refused before anything is copied.
TEST_F(DovikTest, BulkSequenceIsRefusedBeforeCopying) {
    cam.SetImageCount(2);
    cam.SetBulkDownload(true);
    expose(1024, 2048, 0, 4096);
    std::vector<uint16_t> image;
    EXPECT_TRUE(isKorvelError(thrownText([&] { cam.Get4kby4kImage(image); }), "Dovik",
                              "Invalid image placement: 4096 rows from value 4194304 exceed the frame", 6));
    ASSERT_EQ(image.size(), kFrame);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint16_t v) { return v == 0; }));
    EXPECT_EQ(cam.GetImagingStatus(), Krv::Status_Flushing);  // the data were read
}

TEST_F(DovikTest, StringDatabaseAndSerialNumber) {
    CamInfo::StrDb db = cam.GetCamInfo();
    EXPECT_EQ(db.Texts[5], CamInfo::NotSet);
    db.Texts[5] = "kept";
    cam.SetCamInfo(db);
    EXPECT_EQ(cam.GetCamInfo().Texts[5], "kept");
    cam.SetSerialNumber("DVK00007");
    EXPECT_EQ(cam.GetCamInfo().Texts[CamInfo::StrDb_SerialNumber], "DVK00007");  // text 1 rewritten
    EXPECT_EQ(cam.GetPlatformType(), CamModel::Platform_Dovik);
}

}  // namespace
