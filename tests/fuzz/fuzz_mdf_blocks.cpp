// Reads arbitrary bytes as the start of an MDF file: the identification
// block, then the block at offset 64 with its header and links, the texts and
// the comment it links to and, for a text or metadata block, its XML
// metadata with the common properties. An MDF 4 block at 64 is also read by
// the class of its type (source, conversion, array, channel, channel group,
// data blocks and lists, file history, attachment, event, hierarchy; a
// data group with its channel groups and channels, whose records are read
// into channel observers) with
// everything it links to, and channels give their values out of records taken
// from the input. Every read either succeeds or throws one of the library's
// read failures; anything else (a crash, a leak, a hang, a huge allocation or
// another exception) is a fault of the library.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ios>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "datalistblock.h"
#include "idblock.h"
#include "mdf/channelobserver.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf4/at4block.h"
#include "mdf4/ca4block.h"
#include "mdf4/cc4block.h"
#include "mdf4/cg4block.h"
#include "mdf4/ch4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/ev4block.h"
#include "mdf4/fh4block.h"
#include "mdf4/md4block.h"
#include "mdf4/si4block.h"
#include "mdf/imetadata.h"
#include "mdf/ixmlfile.h"
#include "mdf/metaproperty.h"
#include "mdfblock.h"

using mdf::IChannel;
using mdf::IMetaData;
using mdf::MetaProperty;
using mdf::detail::IdBlock;
using mdf::detail::Md4Block;
using mdf::detail::MdfBlock;

namespace {

constexpr int64_t kFirstBlock = 64;
// Links followed per block; the rest are kept as numbers only.
constexpr size_t kMaxFollowedLinks = 4;
// MDF 3 blocks know their own number of links; this one reads three.
constexpr size_t kMdf3Links = 3;

// Runs one read step. A failure the library documents for damaged input ends
// that step only, so the remaining steps still see the bytes.
// With FUZZ_VERBOSE set, the failures are printed (to check what a seed
// reaches).
const bool kVerbose = std::getenv("FUZZ_VERBOSE") != nullptr;

template <typename Step>
void Try(Step&& step) {
  try {
    step();
  } catch (const std::ios_base::failure& err) {
    // Short or inconsistent input.
    if (kVerbose) std::fprintf(stderr, "read failure: %s\n", err.what());
  } catch (const std::runtime_error& err) {
    // A refused structure (loop, nesting, an MDF 4 id in an MDF 3 file).
    if (kVerbose) std::fprintf(stderr, "refused: %s\n", err.what());
  }
}

bool Parses(const std::string& text) {
  auto xml = mdf::CreateXmlFile("Expat");
  return xml->ParseString(text) && xml->RootNode() != nullptr;
}

// Any block: header, links and data, reading the texts its links name the
// way the block classes read names and comments.
class AnyBlock : public MdfBlock {
 public:
  size_t Read(std::streambuf& buffer) override {
    return version_ >= 400 ? Read4(buffer) : Read3(buffer);
  }

 private:
  size_t Read4(std::streambuf& buffer) {
    size_t bytes = ReadHeader4(buffer);
    const size_t links = std::min<size_t>(link_list_.size(), kMaxFollowedLinks);
    Try([&] { ReadMetaDataLink(buffer, 0); });
    for (size_t index = 1; index < links; ++index) {
      Try([&] { texts_.push_back(ReadTx4Text(buffer, index)); });
    }
    SkipHeaderAndLinks(buffer);
    bytes += mdf::detail::ReadBytes(buffer, data_, block_length_ - bytes);
    return bytes;
  }

  size_t Read3(std::streambuf& buffer) {
    size_t bytes = ReadHeader3(buffer);
    bytes += ReadLinks3(buffer, kMdf3Links);
    for (size_t index = 0; index < kMdf3Links; ++index) {
      Try([&] { texts_.push_back(ReadTx3Text(buffer, index)); });
    }
    SkipHeaderAndLinks(buffer);
    if (block_length_ > bytes) {
      bytes += mdf::detail::ReadBytes(buffer, data_, block_length_ - bytes);
    }
    return bytes;
  }

  std::vector<std::string> texts_;
  std::vector<uint8_t> data_;
};

// Touches every field of a property tree, as a user of the metadata would.
size_t VisitProperty(const MetaProperty& property) {
  size_t sum = property.name.size() + property.value.size() +
               property.description.size() + property.unit.size() +
               property.unit_ref.size() + property.language.size() +
               static_cast<size_t>(property.DataType()) +
               (property.Value<bool>() ? 1 : 0) + (property.read_only ? 1 : 0) +
               static_cast<size_t>(property.creator_index & 0xFF);
  for (const auto& child : property.children) {
    sum += VisitProperty(child);
  }
  return sum;
}

void WalkMetaData(IMetaData& metadata) {
  const std::string original = metadata.XmlText();
  size_t sum = metadata.StringProperty("tool_id").size();
  sum += metadata.FloatProperty("TX") > 0.0 ? 1 : 0;
  for (const auto& property : metadata.Properties()) {
    sum += VisitProperty(property);
  }
  const auto common = metadata.CommonProperties();
  for (const auto& property : common) {
    sum += VisitProperty(property);
  }
  const std::string name = common.empty() ? "serial number" : common[0].name;
  sum += VisitProperty(metadata.CommonProperty(name));
  if (sum == SIZE_MAX) {
    std::abort();  // keeps the reads from being optimised away
  }

  // A setter parses the same text and writes it back; a document that
  // parsed must still parse afterwards. The list handed over is the caller's
  // own (merging it costs list size times elements), so a few entries do.
  const std::vector<MetaProperty> some(
      common.begin(), common.begin() + static_cast<std::ptrdiff_t>(
                                           std::min<size_t>(common.size(), 8)));
  Md4Block copy(original);
  copy.SetCommonProperties(some);
  copy.SetTxText("fuzz & <text>");
  if (Parses(original) && !Parses(copy.XmlText())) {
    std::abort();
  }
}

void WalkBlock(const MdfBlock& block) {
  std::vector<mdf::PropertyRow> rows;
  block.ListProperties(rows);
  const std::string comment = block.Comment();
  const std::string description = block.DescriptionText();
  if (IMetaData* metadata = block.MetaData(); metadata != nullptr) {
    WalkMetaData(*metadata);
  }
}

// Largest record and data stream the harness builds from the input.
constexpr uint64_t kMaxRecord = 4096;
constexpr uint64_t kMaxData = uint64_t{16} << 20;

// Keeps results from being optimised away.
void Use(uint64_t value) {
  static volatile uint64_t sink = 0;
  sink = sink + value;
}

// Every value reader of a channel on one record, for the first array
// elements.
void ReadValues(const IChannel& channel, const std::vector<uint8_t>& record) {
  for (uint64_t index = 0; index < 3; ++index) {
    uint64_t unsigned_value = 0;
    int64_t signed_value = 0;
    double float_value = 0;
    uint8_t small = 0;
    int32_t medium = 0;
    Use(channel.ChannelValue(record, unsigned_value, index) + unsigned_value);
    Use(channel.ChannelValue(record, signed_value, index) +
        static_cast<uint64_t>(signed_value));
    Use(channel.ChannelValue(record, float_value, index) +
        (float_value > 0 ? 1 : 0));
    Use(channel.ChannelValue(record, small, index) + small);
    Use(channel.ChannelValue(record, medium, index) +
        static_cast<uint64_t>(medium));
  }
  std::string text;
  std::vector<uint8_t> bytes;
  Use(channel.ChannelValue(record, text, 0) + text.size());
  Use(channel.ChannelValue(record, bytes, 0) + bytes.size());
  if (const auto* conversion = channel.ChannelConversion();
      conversion != nullptr) {
    std::string eng;
    Use(conversion->ConvertToText(1.5, eng) + eng.size());
  }
}

// A record for a channel: bytes of the input from `from`, `size` long.
std::vector<uint8_t> RecordFrom(const uint8_t* data, size_t size, uint64_t from,
                                uint64_t length) {
  std::vector<uint8_t> record(static_cast<size_t>(length), 0);
  for (uint64_t index = 0; index < length && size > 0; ++index) {
    record[static_cast<size_t>(index)] =
        data[static_cast<size_t>((from + index) % size)];
  }
  return record;
}

void ListBlock(const MdfBlock& block) {
  std::vector<mdf::PropertyRow> rows;
  block.ListProperties(rows);
  Use(rows.size());
}

// The owner of a data link: reads whatever data block or list stands there.
class DataOwner : public mdf::detail::DataListBlock {
 public:
  size_t Read(std::streambuf&) override { return 0; }
  void ReadAt(std::streambuf& buffer, int64_t link) {
    link_list_ = {link};
    ReadLinkList(buffer, 0);
  }
};

// One observer per channel, of the value type its data type asks for.
std::unique_ptr<mdf::IChannelObserver> MakeObserver(
    mdf::IDataGroup& group, const mdf::IChannelGroup& channel_group,
    const IChannel& channel) {
  using mdf::ChannelDataType;
  using mdf::detail::ChannelObserver;
  switch (channel.DataType()) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
      return std::make_unique<ChannelObserver<uint64_t>>(group, channel_group,
                                                         channel);
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe:
      return std::make_unique<ChannelObserver<int64_t>>(group, channel_group,
                                                        channel);
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe:
      return std::make_unique<ChannelObserver<double>>(group, channel_group,
                                                       channel);
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUTF8:
    case ChannelDataType::StringUTF16Le:
    case ChannelDataType::StringUTF16Be:
      return std::make_unique<ChannelObserver<std::string>>(
          group, channel_group, channel);
    default:
      return std::make_unique<ChannelObserver<std::vector<uint8_t>>>(
          group, channel_group, channel);
  }
}

// Reads a data group's tree and its records into observers, then every
// observed value back.
void ReadDataGroup(std::streambuf& buffer, const IdBlock& id) {
  mdf::detail::Dg4Block dg;
  bool read = false;
  Try([&] {
    id.ReadChild(buffer, kFirstBlock, dg);
    dg.ReadCgList(buffer);
    for (auto* group : dg.ChannelGroups()) {
      auto* cg = dynamic_cast<mdf::detail::Cg4Block*>(group);
      if (cg != nullptr) {
        cg->ReadCnList(buffer);
        cg->ReadSrList(buffer);
      }
    }
    read = true;
  });
  ListBlock(dg);
  if (!read) {
    return;
  }
  std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
  for (const auto* group : dg.ChannelGroups()) {
    for (const auto* channel : group->Channels()) {
      try {
        observers.push_back(MakeObserver(dg, *group, *channel));
      } catch (const std::length_error&) {
        // Storage the observer cannot size is refused, not allocated.
      }
    }
  }
  const bool data_read = dg.ReadData(buffer);
  if (kVerbose) {
    std::fprintf(stderr, "data read: %d, observers: %zu, samples: %llu\n",
                 data_read ? 1 : 0, observers.size(),
                 observers.empty() ? 0ULL
                                   : static_cast<unsigned long long>(
                                         observers[0]->NofSamples()));
  }
  for (const auto& observer : observers) {
    const uint64_t samples = std::min<uint64_t>(observer->NofSamples(), 64);
    for (uint64_t sample = 0; sample < samples; ++sample) {
      double value = 0;
      std::string text;
      Use(observer->SampleValue(sample, value) + (value > 0 ? 1 : 0));
      Use(observer->EngSampleValue(sample, value) + (value > 0 ? 1 : 0));
      Use(observer->SampleValueText(sample, text, 0) + text.size());
      Use(observer->EngSampleValueString(sample).size());
    }
  }
}

void ReadTyped(std::streambuf& buffer, const IdBlock& id,
               const std::string& type, const uint8_t* data, size_t size) {
  if (type == "SI") {
    mdf::detail::Si4Block si;
    Try([&] { id.ReadChild(buffer, kFirstBlock, si); });
    ListBlock(si);
  } else if (type == "CC") {
    mdf::detail::Cc4Block cc;
    Try([&] { id.ReadChild(buffer, kFirstBlock, cc); });
    ListBlock(cc);
    for (const double value : {0.0, 1.0, -1.0, 1e10, std::nan("")}) {
      std::string eng;
      Use(cc.ConvertToText(value, eng) + eng.size());
    }
  } else if (type == "CA") {
    mdf::detail::Ca4Block ca;
    Try([&] { id.ReadChild(buffer, kFirstBlock, ca); });
    ListBlock(ca);
    Use(ca.NofArrayValues() + ca.DimensionText().size());
  } else if (type == "CN") {
    mdf::detail::Cn4Block cn;
    Try([&] { id.ReadChild(buffer, kFirstBlock, cn); });
    ListBlock(cn);
    ReadValues(cn, RecordFrom(data, size, 0, 64));
    Try([&] { cn.LoadSignalData(buffer); });
    ReadValues(cn, RecordFrom(data, size, 64, 16));
  } else if (type == "CG") {
    mdf::detail::Cg4Block cg;
    bool read = false;
    Try([&] {
      id.ReadChild(buffer, kFirstBlock, cg);
      cg.ReadCnList(buffer);
      read = true;
    });
    ListBlock(cg);
    const uint64_t record_size =
        uint64_t{cg.NofDataBytes()} + cg.NofInvalidBytes();
    if (read && record_size <= kMaxRecord) {
      const auto record = RecordFrom(data, size, 8, record_size);
      for (const auto* channel : cg.Channels()) {
        ReadValues(*channel, record);
      }
    }
  } else if (type == "DG") {
    ReadDataGroup(buffer, id);
  } else if (type == "FH") {
    mdf::detail::Fh4Block fh;
    Try([&] { id.ReadChild(buffer, kFirstBlock, fh); });
    ListBlock(fh);
  } else if (type == "AT") {
    mdf::detail::At4Block at;
    bool read = false;
    Try([&] {
      id.ReadChild(buffer, kFirstBlock, at);
      read = true;
    });
    ListBlock(at);
    if (read && at.IsEmbedded()) {
      std::stringbuf out;
      Try([&] { at.ExportToBuffer(buffer, out); });
      Use(out.str().size());
    }
  } else if (type == "EV") {
    mdf::detail::Ev4Block ev;
    Try([&] {
      id.ReadChild(buffer, kFirstBlock, ev);
      ev.ResolveReferences();
    });
    ListBlock(ev);
  } else if (type == "CH") {
    mdf::detail::Ch4Block ch;
    Try([&] {
      id.ReadChild(buffer, kFirstBlock, ch);
      ch.ResolveReferences();
    });
    ListBlock(ch);
  } else if (type == "DT" || type == "SD" || type == "DZ" || type == "DL" ||
             type == "HL" || type == "LD" || type == "RD") {
    DataOwner owner;
    owner.SetParent(&id);
    bool read = false;
    Try([&] {
      owner.ReadAt(buffer, kFirstBlock);
      read = true;
    });
    if (read && owner.DataSize() <= kMaxData) {
      std::vector<uint8_t> bytes(static_cast<size_t>(owner.DataSize()));
      uint64_t offset = 0;
      Try([&] { owner.CopyDataToBuffer(buffer, bytes, offset); });
      Use(offset);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::stringbuf buffer(std::string(reinterpret_cast<const char*>(data), size),
                        std::ios_base::in | std::ios_base::binary);

  IdBlock id;
  bool id_read = false;
  Try([&] {
    id.Read(buffer);
    id_read = true;
  });
  if (!id_read) {
    return 0;
  }
  std::vector<mdf::PropertyRow> rows;
  id.ListProperties(rows);
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  const bool finalized = id.IsFinalized(standard_flags, custom_flags);
  const std::string identifiers =
      id.FileIdentifier() + id.FormatIdentifier() + id.ProgramIdentifier();
  if (identifiers.size() > 24 || (finalized && id.FileIdentifier().size() > 0 &&
                                  id.FileIdentifier()[0] == 'U')) {
    std::abort();  // three fields of 8 bytes cannot yield more
  }

  // The block at 64 as the block base reads any block.
  AnyBlock block;
  Try([&] { id.ReadChild(buffer, kFirstBlock, block); });
  WalkBlock(block);

  // A text or metadata block there is read as a comment.
  std::string type;
  Try([&] {
    mdf::detail::SeekTo(buffer, kFirstBlock);
    type = mdf::detail::ReadBlockType(buffer);
  });
  if (id.Version() >= 400) {
    ReadTyped(buffer, id, type, data, size);
  }
  if (id.Version() >= 400 && (type == "TX" || type == "MD")) {
    Md4Block md;
    bool md_read = false;
    Try([&] {
      id.ReadChild(buffer, kFirstBlock, md);
      md_read = true;
    });
    if (md_read) {
      std::vector<mdf::PropertyRow> md_rows;
      md.ListProperties(md_rows);
      const std::string short_text = md.ShortText();
      if (short_text.size() > 44) {
        std::abort();  // 40 bytes and " ..." at most
      }
      WalkMetaData(md);
    }
  }
  return 0;
}
