// An MDF 3 file of many data groups, laid out byte by byte, read group by
// group through the reader front: each read bounds its records by the next
// block of the file, and the positions of the file's blocks are the same
// for every group, so reading all groups takes time linear in the file.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "channelobserver.h"
#include "mdf/mdfreader.h"
#include "mdf3_file_image.h"
#include "support/work_meter.h"

namespace mdf {
namespace {

using test::mdf3_image::CgImage;
using test::mdf3_image::CnFields;
using test::mdf3_image::DgImage;
using test::mdf3_image::HdFields;
using test::mdf3_image::Id3Image;
using test::mdf3_image::Image3;

TEST(Mdf3ManyGroups, EveryGroupReadsItsOwnRecordsInLinearTime) {
  constexpr uint32_t kGroups = 8000;
  constexpr bool kBig = false;
  Image3 image(kBig);
  image.Raw(std::string(208, '\0'));
  // Built from the last group to the first, so each data group links the
  // one built before it as its next. Group g holds two one-byte records,
  // g and g + 1 (mod 256).
  uint32_t next = 0;
  for (uint32_t index = kGroups; index-- > 0;) {
    CnFields value;
    value.short_name = "Value";
    value.nof_bits = 8;
    const int64_t cn = image.Add(value.Build(kBig));
    const int64_t cg =
        image.Add(CgImage(kBig, {0, static_cast<uint32_t>(cn), 0}, 0, 1, 1, 2));
    const int64_t data = image.Next();
    image.Raw(std::string{static_cast<char>(index & 0xFF),
                          static_cast<char>((index + 1) & 0xFF)});
    next = static_cast<uint32_t>(image.Add(DgImage(
        kBig, {next, static_cast<uint32_t>(cg), 0, static_cast<uint32_t>(data)},
        1, 0)));
  }
  HdFields header;
  header.links = {next, 0, 0};
  header.nof_dg = static_cast<uint16_t>(kGroups);
  std::string bytes = image.Str();
  bytes.replace(0, 64, Id3Image(kBig).Str());
  bytes.replace(64, 208, header.Build(kBig).Str());

  MdfReader reader(std::make_shared<std::stringbuf>(bytes, test::kInOut));
  ASSERT_TRUE(reader.ReadEverythingButData());
  const work_meter::CpuStopwatch cpu;
  for (uint32_t index = 0; index < kGroups; ++index) {
    IDataGroup* data_group = reader.GetDataGroup(index);
    ASSERT_NE(data_group, nullptr) << index;
    ChannelObserverList observers;
    MakeDataGroupObservers(*data_group, observers);
    ASSERT_TRUE(reader.ReadData(*data_group)) << index;
    ASSERT_EQ(observers.size(), 1U);
    uint64_t first = 0;
    uint64_t second = 0;
    ASSERT_TRUE(observers[0]->SampleValue(0, first)) << index;
    ASSERT_TRUE(observers[0]->SampleValue(1, second)) << index;
    EXPECT_EQ(first, index & 0xFF);
    EXPECT_EQ(second, (index + 1) & 0xFF);
  }
  // The positions are collected in memory, so the reads' work shows in the
  // thread's CPU time, which the machine's load does not move: 0.1 to
  // 0.17 s in an optimised build, 8.5 s with the address sanitizer in a
  // Debug build. Collecting every block position for every group takes 34
  // to 45 s in the optimised build: one limit cannot lie far above the
  // sanitizers' figure and far below that, so each kind of build has its
  // own, ten times its usual figure.
  const double limit = work_meter::kOptimizedBuild ? 2.0 : 90.0;
  EXPECT_LT(cpu.Seconds(), limit);
}

}  // namespace
}  // namespace mdf
