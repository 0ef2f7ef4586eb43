// The counting stream the blow-up guards measure with: a block reads from it
// as from a stringbuf, every byte delivered is counted, and the budget ends
// a read that would go on. The CPU watchdog ends a loop that would not.
#include "support/work_meter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>

#include "block_builder.h"
#include "mdf4/tx4block.h"

using mdf::test::BlockBuilder;
using work_meter::CountingBuffer;
using work_meter::CpuStopwatch;
using work_meter::CpuWatchdog;

namespace mdf::detail {
namespace {

std::string TextImage() {
  return BlockBuilder()
      .Zeros(8)
      .Header4("##TX", 24 + 16, {})
      .Raw(std::string_view("hello\0\0\0\0\0\0\0\0\0\0\0", 16))
      .Raw("tail")
      .Str();
}

TEST(WorkMeter, CountsWhatABlockReads) {
  CountingBuffer counting(TextImage());
  EXPECT_EQ(counting.pubseekpos(8), 8);
  Tx4Block tx;
  EXPECT_EQ(tx.Read(counting), 40u);
  EXPECT_EQ(tx.Text(), "hello");
  EXPECT_EQ(counting.pubseekoff(0, std::ios_base::cur), 48);
  // The header and the text up to its end were delivered (the rest of the
  // field is skipped by a seek), and nothing twice.
  EXPECT_EQ(counting.BytesRead(), 24u + 6u);
  EXPECT_GE(counting.Seeks(), 2u);
  EXPECT_FALSE(counting.Exhausted());

  counting.ResetCounts();
  EXPECT_EQ(counting.BytesRead(), 0u);
  EXPECT_EQ(counting.sgetn(nullptr, 0), 0);
  char tail[8] = {};
  EXPECT_EQ(counting.sgetn(tail, 8), 4);  // the end of the bytes
  EXPECT_EQ(std::string(tail, 4), "tail");
  EXPECT_EQ(counting.BytesRead(), 4u);
  // Seeks outside the bytes fail and leave the position.
  EXPECT_EQ(counting.pubseekpos(53), -1);
  EXPECT_EQ(counting.pubseekoff(-1, std::ios_base::beg), -1);
  EXPECT_EQ(counting.pubseekoff(0, std::ios_base::end), 52);
}

TEST(WorkMeter, TheBudgetEndsTheRead) {
  CountingBuffer counting(TextImage(), 20);
  counting.pubseekpos(8);
  Tx4Block tx;
  EXPECT_ANY_THROW(tx.Read(counting));
  EXPECT_TRUE(counting.Exhausted());
  EXPECT_EQ(counting.BytesRead(), 20u);
  char byte = 0;
  EXPECT_EQ(counting.sgetn(&byte, 1), 0);
  EXPECT_EQ(counting.sbumpc(), std::char_traits<char>::eof());
}

/// Spins on the CPU for `seconds` of the thread's CPU time.
void Spin(double seconds) {
  const CpuStopwatch cpu;
  volatile uint64_t turns = 0;
  while (cpu.Seconds() < seconds) {
    turns = turns + 1;
  }
}

TEST(WorkMeter, TheWatchdogLetsWorkBelowItsLimitEnd) {
  // Work that ends before the limit ends as usual; the watchdog goes with
  // its scope and watches nothing after it.
  {
    const CpuWatchdog watchdog(std::chrono::milliseconds(500), "short work");
    Spin(0.05);
  }
  Spin(0.6);
}

TEST(WorkMeterDeathTest, TheWatchdogEndsWorkPastItsLimit) {
  EXPECT_DEATH(
      {
        const CpuWatchdog watchdog(std::chrono::milliseconds(50), "endless");
        Spin(60);
      },
      "CpuWatchdog: endless used [0-9.]+ s of CPU time, more than its limit");
}

}  // namespace
}  // namespace mdf::detail
