#include <gtest/gtest.h>

#include <memory>

#include "image/firmware_image.h"

namespace brevant {
namespace {

// The figures of a measured image against the APROM space; how a front end
// shows them is its own (the window's fields in
// tests/window/window_renderer_test.cpp).
TEST(MeasureImage, SizeChecksumAndTooBigAgainstTheApromSpace) {
  struct Case {
    bool deviceKnown;
    std::uint32_t reserved;
    std::uint32_t size;
    std::uint16_t checksum;
    bool tooBig;
  } cases[] = {
      // Before the device's limits are known every non-empty image is too big.
      {false, 0, 1, 0x0001, true},         {false, 0, 0, 0, false},
      {true, 0, 4096, 0x00A5, false},      {true, 0, 0x10000, 0xBEEF, false},
      {true, 0, 0x10000, 0, false},        {true, 0, 0x10001, 0x1234, true},
      {true, 0x100, 0xFF01, 0x1234, true}, {true, 0x100, 0xFF00, 0x1234, false},
      {false, 0, 131073, 0, true},         {true, 0, 0x80000001u, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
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
    const ImageMeasurement f = image->MeasureImage(measured);
    EXPECT_EQ(image->ImageTooBig(), c.tooBig);
    EXPECT_EQ(f.size, c.size);
    EXPECT_EQ(f.checksum, c.checksum);
    EXPECT_EQ(f.tooBig, c.tooBig);
  }
}

}  // namespace
}  // namespace brevant
