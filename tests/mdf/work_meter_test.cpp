// The counting stream the blow-up guards measure with: a block reads from it
// as from a stringbuf, every byte delivered is counted, and the budget ends
// a read that would go on.
#include "work_meter.h"

#include <gtest/gtest.h>

#include <sstream>

#include "block_builder.h"
#include "mdf4/tx4block.h"

using mdf::test::BlockBuilder;
using mdf::test::CountingBuffer;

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

}  // namespace
}  // namespace mdf::detail
