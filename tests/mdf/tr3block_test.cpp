// MDF 3 trigger block ("TR"): events and comment read in both byte orders,
// short size words, damaged links, writing once with its comment.
#include "mdf3/tr3block.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "block_builder.h"
#include "mdf/mdfhelper.h"
#include "mdf3_short_write.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ShortWriteBuffer;

namespace mdf::detail {

// Lets whole event vectors be compared. Exact double equality holds because the values are written
// and read as raw 8-byte doubles.
bool operator==(const TriggerEvent& a, const TriggerEvent& b) {
  return a.trigger_time == b.trigger_time &&
         a.pre_trigger_time == b.pre_trigger_time &&
         a.post_trigger_time == b.post_trigger_time;
}

namespace {

// Filler before the block puts it at offset 8, so file positions and links are checked as absolute
// offsets.
constexpr size_t kPrefix = 8;

// Three events that mix negative, tiny and large values, so a wrong byte order or field order
// shows up in the comparison.
const std::vector<TriggerEvent> kEvents = {
    {1.5, 0.25, 0.75}, {-2.0, 1e-6, 3.0}, {1e9, 0.0, 0.5}};

// Appends the first count events, 24 bytes each, and returns the same builder so calls can chain.
BlockBuilder& AddEvents(BlockBuilder& bytes, size_t count) {
  for (size_t index = 0; index < count; ++index) {
    bytes.F64(kEvents[index].trigger_time)
        .F64(kEvents[index].pre_trigger_time)
        .F64(kEvents[index].post_trigger_time);
  }
  return bytes;
}

// The TR header and count take 10 bytes, and each event 24. Size 66 puts the third event's start
// at 58, with its first 8 bytes ending at 66, so it is read. Size 41 leaves only 7 bytes of the
// second event, so one event is read. Read returns 10 + 24 per event read.
TEST(Tr3BlockTest, ReadsEventsAndCommentInBothByteOrders) {
  struct Case {
    const char* name;
    uint16_t size;
    uint16_t count;
    size_t stored;  // events laid out in the file after the count
    size_t read;    // events expected
    const char* comment;
  };
  const Case cases[] = {
      {"whole block", 82, 3, 3, 3, " trigger\tnote \n"},
      {"no comment", 34, 1, 1, 1, ""},
      // A count of 0 reads nothing, whatever the size says.
      {"count 0", 82, 0, 3, 0, ""},
      // An event is read whole once its first 8 bytes lie inside the size.
      {"8 bytes of the third inside", 66, 3, 3, 3, "c"},
      {"7 bytes of the second inside", 41, 3, 3, 1, ""},
      {"size holds the count only", 10, 2, 2, 0, "c"},
  };
  for (const bool big : {false, true}) {
    for (const auto& test : cases) {
      const std::string comment = test.comment;
      // The comment block is placed right after the stored events, for example 8 + 10 + 72 = 90
      // for three events.
      const uint32_t tx_link =
          comment.empty() ? 0 : kPrefix + 10 + 24 * test.stored;
      BlockBuilder bytes(big);
      bytes.Raw(std::string(kPrefix, 'p'))
          .Header3("TR", test.size, {tx_link})
          .U16(test.count);
      AddEvents(bytes, test.stored);
      if (!comment.empty()) {
        // A TX size counts its 4 header bytes, the text and one terminating zero byte.
        bytes.Header3("TX", static_cast<uint16_t>(comment.size() + 5), {})
            .Raw(comment)
            .Zeros(1);
      }
      std::stringbuf buffer(bytes.Str(), kInOut);
      SeekTo(buffer, kPrefix);
      Tr3Block tr;
      tr.ByteOrder(big ? 1 : 0);
      const size_t read = tr.Read(buffer);
      EXPECT_EQ(read, 10 + 24 * test.read) << test.name << " big " << big;
      EXPECT_EQ(tr.FilePosition(), static_cast<int64_t>(kPrefix));
      EXPECT_EQ(tr.NofTriggers(), test.count) << test.name;
      EXPECT_EQ(tr.Events(), std::vector<TriggerEvent>(
                                 kEvents.begin(), kEvents.begin() + test.read))
          << test.name << " big " << big;
      // Read trims whitespace from the comment, so the expectation is trimmed the same way.
      std::string trimmed = comment;
      Trim(trimmed);
      EXPECT_EQ(tr.Comment(), trimmed) << test.name;
      // The link is reported as stored, including 0 when there is no comment.
      EXPECT_EQ(tr.Links(), std::vector<int64_t>{tx_link});
    }
  }
}

TEST(Tr3BlockTest, DamagedBlocksFailFast) {
  struct Case {
    const char* name;
    std::string image;
  };
  // Each image holds a one-event block, 34 bytes long, starting at 8, so offset 42 lies just past
  // it. The broken sizes and links are then set case by case.
  const auto block = [](uint16_t size, uint32_t link) {
    BlockBuilder bytes;
    bytes.Raw(std::string(kPrefix, 'p')).Header3("TR", size, {link}).U16(1);
    return AddEvents(bytes, 1);
  };
  const Case cases[] = {
      {"size shorter than the count", block(9, 0).Str()},
      {"size shorter than the link", block(7, 0).Str()},
      {"size past the end of the file", block(200, 0).Str()},
      {"comment link to the block itself", block(34, kPrefix).Str()},
      {"comment link past the end", block(34, 5000).Str()},
      {"comment link to another block type",
       block(34, 42).Header3("CE", 6, {}).U16(7).Str()},
      {"comment size past the end",
       block(34, 42).Header3("TX", 400, {}).Raw("abc").Str()},
  };
  for (const auto& test : cases) {
    std::stringbuf buffer(test.image, kInOut);
    SeekTo(buffer, kPrefix);
    Tr3Block tr;
    EXPECT_THROW(tr.Read(buffer), std::runtime_error) << test.name;
  }
}

// Write places the TX block first at 8 (4 + 6 + 1 = 11 bytes), then the TR block at 19 linking
// back to 8. The returned 82 counts the TR block only.
TEST(Tr3BlockTest, WritesOnceWithItsCommentAndReadsBack) {
  for (const bool big : {false, true}) {
    std::stringbuf buffer(std::string(kPrefix, 'p'), kInOut);
    Tr3Block tr;
    tr.ByteOrder(big ? 1 : 0);
    tr.Comment(" note ");
    for (const auto& event : kEvents) {
      tr.AddEvent(event);
    }
    EXPECT_EQ(tr.Write(buffer), 82u);
    // The comment comes first, then the block that links to it.
    BlockBuilder expected(big);
    expected.Raw(std::string(kPrefix, 'p'))
        .Header3("TX", 11, {})
        .Raw(" note ")
        .Zeros(1)
        .Header3("TR", 82, {kPrefix})
        .U16(3);
    AddEvents(expected, 3);
    EXPECT_EQ(buffer.str(), expected.Str()) << "big " << big;
    EXPECT_EQ(tr.FilePosition(), static_cast<int64_t>(kPrefix + 11));
    EXPECT_EQ(tr.NofTriggers(), 3);

    // A block in the file is not written again.
    EXPECT_EQ(tr.Write(buffer), 82u);
    EXPECT_EQ(buffer.str(), expected.Str());

    SeekTo(buffer, tr.FilePosition());
    Tr3Block back;
    back.ByteOrder(big ? 1 : 0);
    EXPECT_EQ(back.Read(buffer), 82u);
    EXPECT_EQ(back.Events(), kEvents);
    // The written comment keeps its spaces, but the read-back value is trimmed.
    EXPECT_EQ(back.Comment(), "note");
  }

  // Without a comment: no TX block and link 0.
  std::stringbuf buffer(std::string(kPrefix, 'p'), kInOut);
  Tr3Block empty;
  // An empty block is the 10-byte header and count alone, with link 0 and no TX block.
  EXPECT_EQ(empty.Write(buffer), 10u);
  EXPECT_EQ(buffer.str(), BlockBuilder()
                              .Raw(std::string(kPrefix, 'p'))
                              .Header3("TR", 10, {0})
                              .U16(0)
                              .Str());
}

TEST(Tr3BlockTest, TooManyEventsAreRefusedBeforeWriting) {
  // 10 + 24 × 2730 = 65530 fits the 16-bit size word, but 2731 events need 65554. Larger counts
  // are refused with a message naming the block and the count.
  for (const size_t count : {2'730, 2'731, 5'000}) {
    std::stringbuf buffer(std::string(kPrefix, 'p'), kInOut);
    Tr3Block tr;
    tr.Comment("comment");
    for (size_t index = 0; index < count; ++index) {
      tr.AddEvent(kEvents[index % kEvents.size()]);
    }
    if (count == 2'730) {
      EXPECT_EQ(tr.Write(buffer), 65'530u);
      EXPECT_EQ(tr.BlockSize(), 65'530u);
      continue;
    }
    try {
      tr.Write(buffer);
      ADD_FAILURE() << count << " events were written";
    } catch (const std::runtime_error& error) {
      const std::string text = error.what();
      EXPECT_NE(text.find("TR"), std::string::npos) << text;
      EXPECT_NE(text.find(std::to_string(count)), std::string::npos) << text;
    }
    // Not even the comment was written.
    EXPECT_EQ(buffer.str(), std::string(kPrefix, 'p'));
    // The check runs before any output, so neither the comment nor the block is written and no
    // position is recorded.
    EXPECT_EQ(tr.FilePosition(), 0);
  }
}

TEST(Tr3BlockTest, AShortWriteRaises) {
  // Cut inside the comment, the header, the count and the last event.
  for (const size_t limit : {5, 12, 18, 9 + 81}) {
    ShortWriteBuffer buffer(std::string(kPrefix, 'p'), limit);
    Tr3Block tr;
    tr.Comment("note");
    for (const auto& event : kEvents) {
      tr.AddEvent(event);
    }
    EXPECT_THROW(tr.Write(buffer), std::runtime_error) << limit;
  }
}

}  // namespace
}  // namespace mdf::detail
