#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "image/firmware_image.h"
#include "window/window_renderer.h"

namespace brevant {
namespace {

// Records the texts written into controls; nothing else is expected.
class TextRecorder : public ControlSurface {
 public:
  std::map<int, std::string> texts;
  int writes = 0;

  void SetControlText(int id, const std::string& text) override {
    texts[id] = text;
    ++writes;
  }
  void SetStatusText(const std::string&) override { ADD_FAILURE(); }
  void SetStatusColor(int) override { ADD_FAILURE(); }
  std::string GetControlText(int) override { return {}; }
  void EnableControl(int, bool) override { ADD_FAILURE(); }
  void SetProgressPos(int) override { ADD_FAILURE(); }
  void AddPort(const std::string&) override {}
  int PortCount() override { return 0; }
  std::string PortText(int) override { return {}; }
  void SelectPort(int) override {}
  int SelectedPort() override { return -1; }
  void ShowError(const std::string&) override { ADD_FAILURE(); }
  std::optional<std::string> ChooseFirmwareFile(const std::string&) override { return {}; }
};

TEST(MeasureImage, ShowsSizeAndChecksumAgainstTheApromSpace) {
  struct Case {
    bool deviceKnown;
    std::uint32_t reserved;
    std::uint32_t size;
    std::uint16_t checksum;
    bool tooBig;
    const char* checksumText;
    const char* sizeText;
  } cases[] = {
      // Before the device's limits are known every non-empty image is too big.
      {false, 0, 1, 0x0001, true, "", "1 Bytes"},
      {false, 0, 0, 0, false, "", "0 Bytes"},
      {true, 0, 4096, 0x00A5, false, "0x00A5", "4096 Bytes"},
      {true, 0, 0x10000, 0xBEEF, false, "0xBEEF", "65536 Bytes"},
      {true, 0, 0x10000, 0, false, "", "65536 Bytes"},  // a zero checksum shows nothing
      {true, 0, 0x10001, 0x1234, true, "", "65537 Bytes"},
      {true, 0x100, 0xFF01, 0x1234, true, "", "65281 Bytes"},
      {true, 0x100, 0xFF00, 0x1234, false, "0x1234", "65280 Bytes"},
      {false, 0, 131073, 0, true, "", "131073 Bytes"},
      {true, 0, 0x80000001u, 0, true, "", "2147483649 Bytes"},
  };
  for (const auto& c : cases) {
    auto image = std::make_unique<FirmwareImage>();
    if (c.deviceKnown) image->SetDeviceLimits();
    image->SetApromReserved(c.reserved);
    // The flag starts out opposite to the expected answer, so that the
    // measurement has to set or clear it.
    ImageInfo opposite;
    opposite.size = c.tooBig ? 0 : image->UsableApromSpace() + 1;
    image->MeasureImage(opposite);
    ASSERT_EQ(image->ImageTooBig(), !c.tooBig);
    ImageInfo measured;
    measured.size = c.size;
    measured.checksum = c.checksum;
    TextRecorder surface;
    const ImageFigures f = image->MeasureImage(measured);
    WindowRenderer(surface).OnUpdateEvent(
        ev::ImageShown{true, false, f.size, f.checksum, f.tooBig});
    SCOPED_TRACE(c.sizeText);
    EXPECT_EQ(image->ImageTooBig(), c.tooBig);
    EXPECT_EQ(surface.writes, 2);
    EXPECT_EQ(surface.texts[IDC_EDIT_CHECKSUM], c.checksumText);
    EXPECT_EQ(surface.texts[IDC_EDIT_FILE_SIZE], c.sizeText);
  }
}

}  // namespace
}  // namespace brevant
