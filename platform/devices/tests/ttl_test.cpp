// The TTL output line: counting null line, the serial line's checks, the report-once rule and
// the 16-entry device listing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/devices/ttl.h"
#include "platform/testing/testenv.h"

namespace dra::devices {
namespace {

TEST(TtlLine, NullLineCountsPulsesAndReportsAMissingDeviceOnce) {
  DRA_ONE_THREAD_TEST();  // pulses counted on the test's thread, no timer thread
  NullTtlLine line(/*present=*/false);
  // A missing device fails every attempt but asks for a report only the first time.
  TtlOpenResult first = line.Open();
  EXPECT_EQ(first.error, TtlError::kNoDevice);
  EXPECT_TRUE(first.report);
  for (int frame = 0; frame < 5; ++frame) {
    TtlOpenResult again = line.Open();
    EXPECT_FALSE(again.ok());
    EXPECT_FALSE(again.report);
  }
  EXPECT_FALSE(line.SetRts());
  EXPECT_FALSE(line.ClearRts());
  EXPECT_EQ(line.pulses(), 0);

  line.SetPresent(true);  // the adapter is plugged in
  ASSERT_TRUE(line.Open().ok());
  ASSERT_TRUE(line.Open().ok());  // already open: no second open
  EXPECT_EQ(line.opens(), 1);
  // Resting high, each firing drops the line once.
  EXPECT_TRUE(line.SetRts());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(line.SetRts());
    EXPECT_TRUE(line.ClearRts());
    EXPECT_FALSE(line.level());
    EXPECT_TRUE(line.SetRts());
  }
  EXPECT_TRUE(line.ClearRts());
  EXPECT_TRUE(line.ClearRts());  // already low: no new pulse
  EXPECT_EQ(line.pulses(), 4);
  EXPECT_EQ(line.sets(), 7);
  EXPECT_EQ(line.clears(), 5);

  // After a success, a new failure is reported again (once).
  line.Close();
  line.SetPresent(false);
  EXPECT_TRUE(line.Open().report);
  EXPECT_FALSE(line.Open().report);
}

TEST(TtlLine, ListingHoldsSixteenDevicesInNumericOrder) {
  const std::string dir = dra::testing::MakeTempDir("dev");
  for (int i = 0; i < 18; ++i) dra::testing::WriteFile(dir + "/ttyUSB" + std::to_string(i), "");
  for (const char* other : {"ttyACM1", "ttyACM0", "ttyS0", "ttyUSB", "ttyUSBx", "null"}) {
    dra::testing::WriteFile(dir + "/" + other, "");
  }
  SerialDeviceList list = ListSerialDevices(dir);
  EXPECT_EQ(list.total, 20u);
  ASSERT_EQ(list.count, SerialDeviceList::kCapacity);
  EXPECT_EQ(list.names[0], dir + "/ttyACM0");
  EXPECT_EQ(list.names[1], dir + "/ttyACM1");
  EXPECT_EQ(list.names[2], dir + "/ttyUSB0");
  EXPECT_EQ(list.names[12], dir + "/ttyUSB10");  // 10 after 9, not after 1
  EXPECT_EQ(list.names[15], dir + "/ttyUSB13");

  SerialDeviceList none = ListSerialDevices(dir + "/missing");
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.total, 0u);
}

TEST(TtlLine, SerialLineOpensOnlySerialDevices) {
  const std::string dir = dra::testing::MakeTempDir("dev");
  struct Case {
    std::string path;
    TtlError error;
  } cases[] = {
      {dir + "/ttyUSB7", TtlError::kNoDevice},                            // missing
      {dra::testing::WriteFile(dir + "/plain", "x"), TtlError::kNotATty},  // a regular file
      {"/dev/null", TtlError::kNotATty},                                  // a device, not serial
  };
  for (const Case& c : cases) {
    SerialTtlLine line(c.path);
    TtlOpenResult r = line.Open();
    EXPECT_EQ(r.error, c.error) << c.path;
    EXPECT_TRUE(r.report);
    EXPECT_NE(r.detail.find(c.path), std::string::npos);
    EXPECT_FALSE(line.Open().report);
    EXPECT_FALSE(line.IsOpen());
    EXPECT_FALSE(line.SetRts());
  }
  // Automatic choice with no serial device at all.
  SerialTtlLine automatic("", dir + "/empty");
  EXPECT_EQ(automatic.Open().error, TtlError::kNoDevice);
}

TEST(TtlLine, SerialLineThatRefusesModemControlClosesForARetry) {
  // A pseudo-terminal is a serial device without modem lines.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  SerialTtlLine line(slave);
  TtlOpenResult r = line.Open();
  ASSERT_TRUE(r.ok()) << r.detail;
  EXPECT_EQ(line.Name(), slave);
  EXPECT_FALSE(line.SetRts());
  EXPECT_FALSE(line.IsOpen());
  EXPECT_TRUE(line.Open().ok());
  line.Close();
  ::close(master);
}

TEST(TtlLine, FactoryChoosesTheLineFromTheSetting) {
  EXPECT_EQ(MakeTtlLine("null")->Name(), "null");
  EXPECT_EQ(MakeTtlLine("NULL")->Name(), "null");
  EXPECT_EQ(MakeTtlLine("")->Name(), "auto");
  EXPECT_EQ(MakeTtlLine("Auto")->Name(), "auto");
  EXPECT_EQ(MakeTtlLine("/dev/ttyUSB3")->Name(), "/dev/ttyUSB3");
}

}  // namespace
}  // namespace dra::devices
