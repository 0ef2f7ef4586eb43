// MDF 4 event blocks: reading every field laid out byte by byte, resolving
// parent, range, scope and attachment links through the header's block
// search, writing once, refusing damaged blocks, and the property rows.
#include "mdf4/ev4block.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "block_builder.h"
#include "channel_image.h"
#include "mdf/iattachment.h"
#include "mdf4/at4block.h"
#include "mdf4/cn4block.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ToBytes;

namespace mdf::detail {
namespace {

namespace ci = test::channel_image;

/// The fields of an "##EV" block.
struct EvLayout {
  // Five zero links are what a new Ev4Block writes, since NewEventWrittenAtOnce compares its
  // output with EvBlock({}).
  std::vector<int64_t> links = std::vector<int64_t>(5, 0);
  // The defaults 6 and 1 are the Marker type and Time sync type of a new event.
  uint8_t type = 6;
  uint8_t sync_type = 1;
  uint8_t range_type = 0;
  uint8_t cause = 0;
  uint8_t flags = 0;
  uint32_t nof_scopes = 0;
  uint16_t nof_attachments = 0;
  uint16_t creator = 0;
  int64_t sync_value = 0;
  double sync_factor = 1.0;
  int64_t length = -1;  // else 24 + 8 x links + 32
};

// Lays out the 32 data bytes after the links: five single-byte codes, 3 zero bytes of padding, the
// scope count, the attachment count and the creator index, the sync value, and the sync factor as
// its raw double bits.
BlockBuilder EvBlock(const EvLayout& ev) {
  BlockBuilder block;
  // With the default five links this gives 24 + 40 + 32 = 96, the length a new event writes.
  const uint64_t length = ev.length >= 0 ? static_cast<uint64_t>(ev.length)
                                         : 24 + 8 * ev.links.size() + 32;
  block.Header4("##EV", length, ev.links)
      .U8(ev.type)
      .U8(ev.sync_type)
      .U8(ev.range_type)
      .U8(ev.cause)
      .U8(ev.flags)
      .Zeros(3)
      .U32(ev.nof_scopes)
      .U16(ev.nof_attachments)
      .U16(ev.creator)
      .I64(ev.sync_value)
      .U64(ci::DoubleBits(ev.sync_factor));
  return block;
}

/// A block with a public view at a fixed position, as a scope target.
class ScopeBlock : public PublicBlock<IBlock> {
 public:
  ScopeBlock(int64_t position, const char* type) {
    file_position_ = position;
    block_type_ = type;
  }
  size_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
};

// Returns the message of any std::exception thrown by action, or "ok" if none is thrown. Tests
// then search that text whatever type the exception has.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& err) {
    return err.what();
  }
  return "ok";
}

// An image with a parent event, an attachment, a text and the event under
// test, whose links point at them; the header knows all of them and two
// scope blocks, one of which is missing.
struct EventTree {
  ci::TestHeader header;
  std::string image;
  int64_t parent = 0, attachment = 0, text = 0, event = 0;
  // Only 0x7000 is given a ScopeBlock in the header's list, and neither position lies inside the
  // image.
  int64_t scopes[2] = {0x7000, 0x7100};  // the second one is not found
  // Points into header.blocks, which owns the event, so it stays valid only while the tree lives.
  Ev4Block* event_block = nullptr;
};

// flags goes straight into the event's flags byte, and with_group appends a ninth link to the
// group-name text.
std::unique_ptr<EventTree> ReadTree(uint8_t flags, bool with_group) {
  auto tree = std::make_unique<EventTree>();
  ci::Image image;
  // This default event serves as both the parent link and the range link of the event under test.
  tree->parent = image.Add(EvBlock({}));
  tree->attachment = image.Add(
      BlockBuilder().Header4("##AT", 96, {0, 0, 0, 0}).U16(0).Zeros(38));
  // The spaces around the name show that reading trims it: Name() returns "Start".
  const int64_t name = image.Text(" Start ");
  const int64_t group = image.Text("Group A");
  const int64_t comment =
      image.Text("<EVcomment><TX>started by hand</TX></EVcomment>", "##MD");
  EvLayout ev;
  // Link order: next, parent, range, name, comment, the two scopes, the attachment, and then the
  // optional group name. This is the order the "Links" property rows list.
  ev.links = {0,       tree->parent,    tree->parent,    name,
              comment, tree->scopes[0], tree->scopes[1], tree->attachment};
  if (with_group) {
    ev.links.push_back(group);
  }
  ev.type = 3;
  ev.sync_type = 2;
  ev.range_type = 2;
  ev.cause = 4;
  ev.flags = flags;
  ev.nof_scopes = 2;
  ev.nof_attachments = 1;
  ev.creator = 9;
  ev.sync_value = -5;
  ev.sync_factor = 0.001;
  tree->event = image.Add(EvBlock(ev));
  tree->image = image.Str();

  std::stringbuf buffer(tree->image, kInOut);
  // The blocks sit in the header at index 0 (parent), 1 (attachment) and 2 (scope), and the tests
  // pick them out by these indexes. The event under test is pushed last so that the header owns
  // it.
  tree->header.blocks.push_back(
      ci::ReadBlockAt<Ev4Block>(buffer, tree->parent, &tree->header));
  tree->header.blocks.push_back(
      ci::ReadBlockAt<At4Block>(buffer, tree->attachment, &tree->header));
  tree->header.blocks.push_back(
      std::make_unique<ScopeBlock>(tree->scopes[0], "##CG"));
  auto event = ci::ReadBlockAt<Ev4Block>(buffer, tree->event, &tree->header);
  tree->event_block = event.get();
  tree->header.blocks.push_back(std::move(event));
  return tree;
}

// A default event is a time-synced marker with factor 1.0, written at the first free position, 64,
// as 96 bytes.
TEST(Ev4BlockTest, NewEventWrittenAtOnce) {
  Ev4Block event;
  const IEvent& view = event;
  EXPECT_EQ(view.BlockType(), "EV");
  EXPECT_EQ(view.Type(), EvType::Marker);
  EXPECT_EQ(view.SyncType(), EvSyncType::Time);
  EXPECT_EQ(view.SyncFactor(), 1.0);

  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  EXPECT_EQ(event.Write(buffer), 96u);
  EXPECT_EQ(event.FilePosition(), 64);
  EXPECT_EQ(buffer.str().substr(64), EvBlock({}).Str());
}

TEST(Ev4BlockTest, ReadsEveryFieldAndResolvesItsLinks) {
  // PostProcessing | GroupName is read back as flags 3.
  const auto tree = ReadTree(EvFlag::PostProcessing | EvFlag::GroupName, true);
  Ev4Block& event = *tree->event_block;
  const IEvent& view = event;
  EXPECT_EQ(view.FilePosition(), tree->event);
  EXPECT_EQ(view.Name(), "Start");
  EXPECT_EQ(view.GroupName(), "Group A");
  EXPECT_EQ(view.Type(), EvType::StartRecording);
  EXPECT_EQ(view.SyncType(), EvSyncType::Angle);
  EXPECT_EQ(view.RangeType(), EvRangeType::End);
  EXPECT_EQ(view.Cause(), EvCause::User);
  EXPECT_EQ(event.Flags(), 3);
  EXPECT_EQ(event.NofScopes(), 2u);
  EXPECT_EQ(event.NofAttachments(), 1);
  EXPECT_EQ(view.CreatorIndex(), 9);
  EXPECT_EQ(view.SyncValue(), -5);
  EXPECT_EQ(view.SyncFactor(), 0.001);
  EXPECT_EQ(event.Comment(), "started by hand");
  ASSERT_NE(view.MetaData(), nullptr);

  // Links stay raw until they are resolved.
  EXPECT_EQ(view.ParentEvent(), nullptr);
  EXPECT_TRUE(view.Scopes().empty());

  const auto* parent =
      dynamic_cast<const Ev4Block*>(tree->header.blocks[0].get());
  const auto* attachment =
      dynamic_cast<const At4Block*>(tree->header.blocks[1].get());
  const auto* scope = dynamic_cast<const IBlock*>(tree->header.blocks[2].get());
  for (int pass = 0; pass < 2; ++pass) {  // a second pass does not double
    event.ResolveReferences();
    EXPECT_EQ(view.ParentEvent(), static_cast<const IEvent*>(parent));
    EXPECT_EQ(view.RangeEvent(), static_cast<const IEvent*>(parent));
    // No block exists at 0x7100, so the second entry is null, which keeps each entry at the place
    // of its link.
    EXPECT_EQ(view.Scopes(), (std::vector<const IBlock*>{scope, nullptr}));
    EXPECT_EQ(view.Attachments(),
              (std::vector<const IAttachment*>{
                  static_cast<const IAttachment*>(attachment)}));
  }

  // Without the group-name link the group name is empty, whatever the
  // flags say.
  EXPECT_EQ(ReadTree(EvFlag::GroupName, false)->event_block->GroupName(), "");
}

// Resolution checks the kind of each target. An attachment used as parent, nothing at 0x9000 for
// range, and an event used as attachment all resolve to null, while the attachment list keeps one
// null entry for its one link.
TEST(Ev4BlockTest, LinksToTheWrongKindResolveToNull) {
  ci::Image image;
  const int64_t attachment = image.Add(
      BlockBuilder().Header4("##AT", 96, {0, 0, 0, 0}).U16(0).Zeros(38));
  const int64_t other = image.Add(EvBlock({}));
  EvLayout ev;
  // Parent is an attachment, range nothing at all, the attachment an event.
  ev.links = {0, attachment, 0x9000, 0, 0, other};
  ev.nof_attachments = 1;
  const int64_t position = image.Add(EvBlock(ev));

  ci::TestHeader header;
  std::stringbuf buffer(image.Str(), kInOut);
  header.blocks.push_back(ci::ReadBlockAt<At4Block>(buffer, attachment));
  header.blocks.push_back(ci::ReadBlockAt<Ev4Block>(buffer, other));
  auto event = ci::ReadBlockAt<Ev4Block>(buffer, position);
  event->ResolveReferences(header);
  EXPECT_EQ(event->ParentEvent(), nullptr);
  EXPECT_EQ(event->RangeEvent(), nullptr);
  EXPECT_EQ(event->Attachments(), std::vector<const IAttachment*>{nullptr});

  // Null entries are written as link 0; null arguments are not added.
  event->AddScope(nullptr);
  event->AddAttachment(nullptr);
  EXPECT_TRUE(event->Scopes().empty());
  // A null taken from another event's attachment list is refused in the same way as a literal
  // nullptr.
  Ev4Block copy;
  copy.AddAttachment(event->Attachments()[0]);
  EXPECT_TRUE(copy.Attachments().empty());
}

TEST(Ev4BlockTest, WriteThenRead) {
  // Referenced blocks written first, so their positions are known.
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  // parent and channel are written first, so they have positions when the event writes its links.
  // unwritten stays at position 0, so its scope link is written as 0.
  Ev4Block parent;
  parent.Write(buffer);
  Cn4Block channel;
  channel.Write(buffer);
  ScopeBlock unwritten(0, "##CG");

  Ev4Block event;
  event.Name("Stop");
  event.GroupName("Group B");
  event.Type(EvType::Trigger);
  event.Cause(EvCause::Script);
  event.CreatorIndex(4);
  event.SyncValue(123456789012);
  event.SyncFactor(0.5);
  event.ParentEvent(&parent);
  event.AddScope(static_cast<const IChannel*>(&channel));
  event.AddScope(&unwritten);
  event.CreateMetaData();
  // 104 bytes is the fixed part with six links (five fixed plus the group name: 24 + 48 + 32), and
  // the two scopes add 8 bytes each, giving 120.
  EXPECT_EQ(event.Write(buffer), 104u + 8 * 2);
  EXPECT_EQ(event.BlockLength(), 120u);
  // Setting a group name is enough for the write to set the GroupName flag.
  EXPECT_EQ(event.Flags(), EvFlag::GroupName);
  ASSERT_EQ(event.Links().size(), 8u);
  EXPECT_EQ(event.Link(1), parent.FilePosition());
  EXPECT_EQ(event.Link(5), channel.FilePosition());
  EXPECT_EQ(event.Link(6), 0);
  // Links 3, 4 and 7 (name, comment MD, group name) point to blocks written ahead of the event, so
  // they lie between 0 and its position.
  for (const size_t text_link : {3, 4, 7}) {
    EXPECT_GT(event.Link(text_link), 0);
    EXPECT_LT(event.Link(text_link), event.FilePosition());
  }

  // The block as laid out on file.
  EvLayout ev;
  // The links are taken from the event, so this byte comparison checks the fixed fields; sync type
  // and range type keep their defaults.
  ev.links = event.Links();
  ev.type = EvType::Trigger;
  ev.cause = EvCause::Script;
  ev.flags = EvFlag::GroupName;
  ev.nof_scopes = 2;
  ev.creator = 4;
  ev.sync_value = 123456789012;
  ev.sync_factor = 0.5;
  EXPECT_EQ(buffer.str().substr(static_cast<size_t>(event.FilePosition())),
            EvBlock(ev).Str());

  // Written once: later changes do not reach the file.
  const std::string image = buffer.str();
  // A scope added after the write leaves the file unchanged, and Write returns the stored length
  // of 120.
  event.AddScope(&parent);
  EXPECT_EQ(event.Write(buffer), 120u);
  EXPECT_EQ(buffer.str(), image);

  const auto read = ci::ReadBlockAt<Ev4Block>(buffer, event.FilePosition());
  EXPECT_EQ(read->Name(), "Stop");
  EXPECT_EQ(read->GroupName(), "Group B");
  EXPECT_EQ(read->Type(), EvType::Trigger);
  EXPECT_EQ(read->Cause(), EvCause::Script);
  EXPECT_EQ(read->CreatorIndex(), 4);
  EXPECT_EQ(read->SyncValue(), 123456789012);
  EXPECT_EQ(read->SyncFactor(), 0.5);
  EXPECT_EQ(read->NofScopes(), 2u);
  EXPECT_EQ(read->Links(), event.Links());
  EXPECT_NE(read->MetaData(), nullptr);
}

// Blocks written after the event get their links patched in place; links
// without a block, and references added after the write, stay as they are.
TEST(Ev4BlockTest, ReferenceLinksArePatchedOnceTheTargetsAreWritten) {
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  Ev4Block event;
  Ev4Block parent;
  Cn4Block channel;
  ScopeBlock unwritten(0, "##CG");
  At4Block attachment;
  event.ParentEvent(&parent);
  event.RangeEvent(&parent);
  event.AddScope(static_cast<const IChannel*>(&channel));
  event.AddScope(&unwritten);
  event.AddAttachment(&attachment);
  event.UpdateReferenceLinks(buffer);  // not in the file yet: nothing to do
  EXPECT_EQ(buffer.str().size(), 64U);
  // The event is written before any of its targets, so links 1, 2, 5, 6 and 7 go out as 0.
  event.Write(buffer);
  for (const size_t link : {1, 2, 5, 6, 7}) {
    EXPECT_EQ(event.Link(link), 0) << link;
  }

  // parent and channel get positions in this buffer. The attachment gets its position by being
  // read from another image; only its FilePosition matters for the patch.
  parent.Write(buffer);
  channel.Write(buffer);
  ci::Image image;
  const int64_t at_position = image.Add(
      BlockBuilder().Header4("##AT", 96, {0, 0, 0, 0}).U16(0).Zeros(38));
  std::stringbuf at_buffer(image.Str(), kInOut);
  SeekTo(at_buffer, at_position);
  attachment.Read(at_buffer);
  event.AddScope(&parent);  // has no link
  // UpdateReferenceLinks rewrites the event's links in the file for the targets that now have
  // positions. The scope count stays 2, as checked below.
  event.UpdateReferenceLinks(buffer);

  const auto read = ci::ReadBlockAt<Ev4Block>(buffer, event.FilePosition());
  EXPECT_EQ(read->Links(), event.Links());
  EXPECT_EQ(read->Link(1), parent.FilePosition());
  EXPECT_EQ(read->Link(2), parent.FilePosition());
  EXPECT_EQ(read->Link(5), channel.FilePosition());
  EXPECT_EQ(read->Link(6), 0);
  EXPECT_EQ(read->Link(7), at_position);
  EXPECT_EQ(read->NofScopes(), 2U);

  // An event read and resolved keeps the links that found nothing.
  const auto tree = ReadTree(0, true);
  std::stringbuf read_buffer(tree->image, kInOut);
  tree->event_block->ResolveReferences(tree->header);
  tree->event_block->UpdateReferenceLinks(read_buffer);
  // The file stays byte for byte the same, so the unresolved scope link 0x7100 is kept rather than
  // overwritten with 0.
  EXPECT_EQ(read_buffer.str(), tree->image);
}

// Each case puts a damaged block at 64 behind 64 zero bytes, so links equal to 64 point at the
// block itself. The 32 zero bytes after it let a read that runs past a short block stay inside the
// buffer.
TEST(Ev4BlockTest, DamagedBlocksFail) {
  struct Case {
    const char* name;
    EvLayout ev;
    std::string error;
  };
  const auto layout = [](std::vector<int64_t> links, uint32_t scopes,
                         uint16_t attachments, int64_t length = -1) {
    EvLayout ev;
    ev.links = std::move(links);
    ev.nof_scopes = scopes;
    ev.nof_attachments = attachments;
    ev.length = length;
    return ev;
  };
  // Each mismatch between the counts and the number of links gives this one message.
  const std::string too_few = "fewer links than its scopes and attachments";
  // Six links allow one extra link, not two scopes. The largest uint32_t scope count must be
  // refused like any other count that is too large. Three links are fewer than the five fixed
  // ones. A length of 90 is less than the 96 that five links need.
  const Case cases[] = {
      {"scope count beyond the links", layout({0, 0, 0, 0, 0, 0}, 2, 0),
       too_few},
      {"huge scope count", layout({0, 0, 0, 0, 0}, 0xFFFFFFFF, 0), too_few},
      {"attachment count beyond the links", layout({0, 0, 0, 0, 0}, 0, 1),
       too_few},
      {"fewer than the fixed links", layout({0, 0, 0}, 0, 0), too_few},
      {"parent is the event itself", layout({0, 64, 0, 0, 0}, 0, 0),
       "cannot refer to itself"},
      {"range begin is the event itself", layout({0, 0, 64, 0, 0}, 0, 0),
       "cannot refer to itself"},
      {"fields cut by the block length", layout({0, 0, 0, 0, 0}, 0, 0, 90),
       "Block too short"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    BlockBuilder bytes;
    bytes.Zeros(64).Raw(EvBlock(test.ev).Str()).Zeros(32);
    std::stringbuf buffer(bytes.Str(), kInOut);
    Ev4Block block;
    const std::string error = ErrorOf([&] {
      SeekTo(buffer, 64);
      block.Read(buffer);
    });
    EXPECT_NE(error.find(test.error), std::string::npos) << error;
    // What a failed read leaves behind still lists within its links.
    std::vector<PropertyRow> rows;
    block.ListProperties(rows);
    // Even with a huge scope count in the fields, listing must stay bounded by the links actually
    // read.
    EXPECT_LT(rows.size(), 64u);
  }

  // Another block's id is refused.
  BlockBuilder other;
  // A well-formed AT block read as an event fails on its id alone.
  other.Zeros(64).Header4("##AT", 96, {0, 0, 0, 0, 0}).Zeros(32);
  std::stringbuf buffer(other.Str(), kInOut);
  EXPECT_NE(ErrorOf([&] {
              ci::ReadBlockAt<Ev4Block>(buffer, 64);
            }).find("Unexpected block type"),
            std::string::npos);

  // An event chain that comes back to its first event fails.
  ci::Image image;
  EvLayout first;
  // first's next link points at second (64 + 96), and second's points back to 64. ReadChain must
  // stop on this loop with an error instead of following it forever.
  first.links = {64 + 96, 0, 0, 0, 0};
  EvLayout second;
  second.links = {64, 0, 0, 0, 0};
  ASSERT_EQ(image.Add(EvBlock(first)), 64);
  ASSERT_EQ(image.Add(EvBlock(second)), 64 + 96);
  ci::TestHeader header;
  std::stringbuf chain(image.Str(), kInOut);
  std::vector<std::unique_ptr<Ev4Block>> list;
  EXPECT_NE(ErrorOf([&] { header.ReadChain(chain, 64, list); }), "ok");
}

// Row types here: 2 marks a section title, 1 a link or address, 0 a plain value and 3 an empty
// separator row. The length of 128 is 24 + 9 × 8 + 32.
TEST(Ev4BlockTest, PropertyRows) {
  const auto tree = ReadTree(EvFlag::PostProcessing, true);
  std::vector<PropertyRow> rows;
  tree->event_block->ListProperties(rows);
  using Row = std::vector<std::string>;
  std::vector<Row> got;
  for (const auto& row : rows) {
    got.push_back({row.label, row.value, row.description,
                   std::to_string(static_cast<int>(row.type))});
  }
  const auto hex = [](int64_t link) {
    return ToHexString(static_cast<uint64_t>(link));
  };
  const auto& links = tree->event_block->Links();
  std::vector<Row> expected = {
      {"Header", "", "", "2"},
      {"Address", hex(tree->event), "", "1"},
      {"Type", "EV", "", "0"},
      {"Length", "128", "", "0"},
      {"Links", "9", "", "0"},
      {"", "", "", "3"},
      {"Links", "", "", "2"},
      {"Next EV", "0x0", "Link to next event", "1"},
      {"Parent EV", hex(tree->parent), "Reference to parent event", "1"},
      {"Range EV", hex(tree->parent), "Reference to range begin event", "1"},
      {"Name TX", hex(links[3]), "Start", "1"},
      {"Comment MD", hex(links[4]), "started by hand", "1"},
      {"Scope CG/CN", "0x7000", "Reference to scope ", "1"},
      {"Scope CG/CN", "0x7100", "Reference to scope ", "1"},
      {"Attachment AT", hex(tree->attachment), "Reference to attachments ",
       "1"},
      {"", "", "", "3"},
      {"Information", "", "", "2"},
      {"Name", "Start", "", "0"},
      {"Event Type", "Start Recording", "", "0"},
      {"Sync Type", "Angle Calculated", "", "0"},
      {"Range Type", "End", "", "0"},
      {"Cause", "User", "", "0"},
      {"Flags", "Post", "", "0"},
      {"Nof Scopes", "2", "", "0"},
      {"Nof Attachments", "1", "", "0"},
      {"Creator Index", "9", "", "0"},
      {"Sync Base Value", "-5", "", "0"},
      {"Sync Factor", "0.001", "", "0"},
  };
  ASSERT_GE(got.size(), expected.size());
  got.resize(expected.size());  // the comment block's rows follow
  EXPECT_EQ(got, expected);

  // Codes and factors as texts; counts are those last read or written.
  struct Case {
    uint8_t code;
    double factor;
    std::string type, sync, range, cause, factor_text;
  };
  // One code goes into all four fields. For example, code 4 reads as "Stop Recording" for the
  // type, "Index Calculated" for the sync type, "Unknown" for the range type and "User" for the
  // cause, while code 7 is "Unknown" everywhere. Factors print with six significant digits, so
  // 1234567 becomes "1.23457e+06".
  const Case cases[] = {
      {0, 1.0, "Recording", "", "Point", "Other", "1"},
      {1, 1e-7, "Recording Interrupt", "Time Calculated", "Begin", "Error",
       "1e-07"},
      {4, 1234567.0, "Stop Recording", "Index Calculated", "Unknown", "User",
       "1.23457e+06"},
      {7, -2.5, "Unknown", "Unknown", "Unknown", "Unknown", "-2.5"},
  };
  for (const auto& test : cases) {
    Ev4Block event;
    event.Type(test.code);
    event.SyncType(test.code);
    event.RangeType(test.code);
    event.Cause(test.code);
    event.SyncFactor(test.factor);
    // This event has never been read or written, so the scope counts neither in "Nof Scopes",
    // which stays "0", nor as a "Scope CG/CN" row.
    event.AddScope(&event);
    std::vector<PropertyRow> list;
    event.ListProperties(list);
    std::map<std::string, std::string> values;
    for (const auto& row : list) {
      values[row.label] = row.value;
    }
    EXPECT_EQ(values["Event Type"], test.type);
    EXPECT_EQ(values["Sync Type"], test.sync);
    EXPECT_EQ(values["Range Type"], test.range);
    EXPECT_EQ(values["Cause"], test.cause);
    EXPECT_EQ(values["Sync Factor"], test.factor_text);
    EXPECT_EQ(values["Nof Scopes"], "0");
    EXPECT_EQ(values.count("Scope CG/CN"), 0u);
  }
}

}  // namespace
}  // namespace mdf::detail
