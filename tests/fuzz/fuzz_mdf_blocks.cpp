// Reads arbitrary bytes as the start of an MDF file: the identification
// block, then the block at offset 64 with its header and links, the texts and
// the comment it links to and, for a text or metadata block, its XML
// metadata with the common properties. An MDF 4 block at 64 is also read by
// the class of its type (source, conversion, array, channel, channel group,
// data blocks and lists, file history, attachment, event, hierarchy; a
// data group with its channel groups and channels, whose records are read
// into channel observers) with
// everything it links to, and channels give their values out of records taken
// from the input. An MDF 3 block at 64 (a text, program, trigger,
// conversion, dependency, extension or channel block) is read by its type in
// the file's byte order and in the other one; conversions answer their text
// lookups at the edges of the number range and of their tables, and a
// channel, read with and without a channel group, gives and takes its values
// and is written through its setters and read back unchanged. Every read either
// succeeds or throws one of the library's read failures; anything else (a
// crash, a leak, a hang, a huge allocation or another exception) is a fault of
// the library.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ios>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "datalistblock.h"
#include "idblock.h"
#include "channelobserver.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf3/cc3block.h"
#include "mdf3/cd3block.h"
#include "mdf3/ce3block.h"
#include "mdf3/cg3block.h"
#include "mdf3/cn3block.h"
#include "mdf3/pr3block.h"
#include "mdf3/tr3block.h"
#include "mdf3/tx3block.h"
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

// ---- MDF 3 blocks -----------------------------------------------------------

using mdf::detail::Cc3Block;
using mdf::detail::Cn3Block;

// An MDF 3 channel group as the root of a block read in a chosen byte
// order; below it a channel has a sample buffer to write its values into.
std::unique_ptr<mdf::detail::Cg3Block> Mdf3Group(bool big_endian,
                                                 uint16_t version) {
  auto group = std::make_unique<mdf::detail::Cg3Block>();
  group->ByteOrder(big_endian ? 1 : 0);
  group->Version(version);
  return group;
}

// Same value, NaN included.
bool Same(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// A double as an integer of type T, saturated (NaN gives 0).
template <typename T>
T Saturated(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<T>::lowest())) {
    return std::numeric_limits<T>::lowest();
  }
  if (value >= static_cast<double>(std::numeric_limits<T>::max())) {
    return std::numeric_limits<T>::max();
  }
  return static_cast<T>(value);
}

// The text lookups and the text conversion of an MDF 3 conversion on
// integer (0), float (4) and text (6) channels, at 0, +-1, the infinities,
// NaN, the ends of the number range and the keys and bounds of its tables.
void ConvertAll3(Cc3Block& cc) {
  std::vector<double> values = {0.0,
                                1.0,
                                -1.0,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::nan(""),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(),
                                std::numeric_limits<double>::denorm_min()};
  constexpr size_t kProbes = 16;
  const auto& table = cc.TextTable();
  for (size_t index = 0; index < std::min(table.size(), kProbes); ++index) {
    values.push_back(table[index].first);
  }
  const auto& ranges = cc.TextRangeTable();
  for (size_t index = 0; index < std::min(ranges.size(), kProbes); ++index) {
    values.push_back(std::get<0>(ranges[index]));
    values.push_back(std::get<1>(ranges[index]));
  }
  const auto parameters = cc.Parameters();
  for (size_t index = 0; index < std::min(parameters.size(), kProbes);
       ++index) {
    values.push_back(parameters[index]);
  }
  for (const uint8_t data_type : {0, 4, 6}) {
    cc.SetChannelDataType(data_type);
    for (const double value : values) {
      std::string text = "untouched";
      const bool found = cc.ValueToText(value, text);
      // Only an exact key gives a text; NaN is no key.
      if (found != std::any_of(table.begin(), table.end(), [&](const auto& e) {
            return e.first == value;
          })) {
        std::abort();
      }
      if (!found && text != "untouched") std::abort();
      text.clear();
      const bool ranged = cc.RangeToText(value, text);
      if (ranged == ranges.empty()) std::abort();
      // A text channel never matches a range: the default answers.
      if (data_type == 6 && ranged && text != std::get<3>(ranges[0])) {
        std::abort();
      }
      std::string eng;
      Use(cc.ConvertToText(value, eng) + eng.size());
      Use(cc.ConvertToText(Saturated<uint64_t>(value), eng) + eng.size());
      Use(cc.ConvertToText(Saturated<int64_t>(value), eng) + eng.size());
    }
  }
}

// A copy of a read conversion built through its setters.
std::unique_ptr<Cc3Block> CopyConversion(const Cc3Block& cc) {
  auto copy = std::make_unique<Cc3Block>();
  copy->Type(cc.Type());
  copy->Unit(cc.Unit());
  copy->ValueRange(cc.IsRangeValid(), cc.RangeMin(), cc.RangeMax());
  copy->Formula(cc.Formula());
  const auto parameters = cc.Parameters();
  for (size_t index = 0; index < parameters.size(); ++index) {
    copy->SetConversionParameter(static_cast<uint16_t>(index),
                                 parameters[index]);
  }
  for (const auto& [value, text] : cc.TextTable()) {
    copy->AddTextValue(value, text);
  }
  for (const auto& [lower, upper, link, text] : cc.TextRangeTable()) {
    copy->AddTextRange(lower, upper, text);
  }
  return copy;
}

// Texts of MDF 3 files read as Latin-1 are held as UTF-8, which may no
// longer fit a fixed field when written back; the writer then keeps the
// whole characters that fit, so a text longer than its field reads back
// whole (a long name kept in a text block of its own) or as a well-formed
// prefix of it.
bool SameMdf3Text(const std::string& read, const std::string& had,
                  size_t field) {
  if (read == had) {
    return true;
  }
  return had.size() > field && read.size() <= field &&
         had.compare(0, read.size(), read) == 0 && mdf::detail::IsUtf8(read);
}

bool SameConversion(const Cc3Block& a, const Cc3Block& b) {
  if (a.Mdf3Type() != b.Mdf3Type() || !SameMdf3Text(b.Unit(), a.Unit(), 20) ||
      a.IsRangeValid() != b.IsRangeValid() ||
      !Same(a.RangeMin(), b.RangeMin()) || !Same(a.RangeMax(), b.RangeMax())) {
    return false;
  }
  const auto pa = a.Parameters();
  const auto pb = b.Parameters();
  if (pa.size() != pb.size() ||
      !std::equal(pa.begin(), pa.end(), pb.begin(), Same)) {
    return false;
  }
  if (a.Mdf3Type() == Cc3Block::kFormula && a.Formula() != b.Formula()) {
    return false;
  }
  const auto& ta = a.TextTable();
  const auto& tb = b.TextTable();
  if (ta.size() != tb.size()) return false;
  for (size_t index = 0; index < ta.size(); ++index) {
    if (!Same(ta[index].first, tb[index].first) ||
        !SameMdf3Text(tb[index].second, ta[index].second, 32)) {
      return false;
    }
  }
  const auto& ra = a.TextRangeTable();
  const auto& rb = b.TextRangeTable();
  if (ra.size() != rb.size()) return false;
  for (size_t index = 0; index < ra.size(); ++index) {
    if (!Same(std::get<0>(ra[index]), std::get<0>(rb[index])) ||
        !Same(std::get<1>(ra[index]), std::get<1>(rb[index])) ||
        std::get<3>(ra[index]) != std::get<3>(rb[index])) {
      return false;
    }
  }
  return true;
}

// The writers of a channel. Without a channel group there is no sample
// buffer, and every numeric writer must raise.
void WriteValues3(Cn3Block& cn, bool has_group) {
  const std::vector<std::function<void()>> writers = {
      [&] { cn.SetUnsignedValueLe(0x1234, true, 0); },
      [&] { cn.SetUnsignedValueBe(0x1234, true, 1); },
      [&] { cn.SetSignedValueLe(-2, true, 0); },
      [&] { cn.SetSignedValueBe(-2, false, 0); },
      [&] { cn.SetFloatValueLe(1.5, true, 0); },
      [&] { cn.SetFloatValueBe(std::nan(""), true, 0); },
  };
  for (const auto& write : writers) {
    bool raised = false;
    try {
      write();
    } catch (const std::runtime_error&) {
      raised = true;
    }
    if (raised == has_group) std::abort();
  }
  if (has_group) {
    cn.WriteTextValue("fuzz", true);
    cn.SetChannelValue(std::vector<uint8_t>{1, 2, 3}, true, 0);
  }
}

// Getters, values out of a record of the input, the property rows and the
// block search of a read channel.
void WalkChannel3(const Cn3Block& cn, const uint8_t* data, size_t size) {
  Use(cn.Name().size() + cn.DisplayName().size() + cn.Description().size() +
      cn.Unit().size() + cn.Comment().size() + cn.ShortName().size() +
      cn.LongName().size());
  Use(static_cast<uint64_t>(cn.Type()) + static_cast<uint64_t>(cn.DataType()) +
      cn.DataBytes() + cn.BitCount() + cn.BitOffset() + cn.ByteOffset() +
      cn.Decimals() + (cn.IsUnitValid() ? 1 : 0) +
      (cn.SamplingRate() > 0 ? 1 : 0));
  if (cn.Conversion() != nullptr && cn.Conversion()->FilePosition() > 0 &&
      cn.FindBlock(cn.Conversion()->FilePosition()) != cn.Conversion()) {
    std::abort();
  }
  if (cn.FindBlock(kFirstBlock) == nullptr) std::abort();
  Use(cn.FindBlock(1) != nullptr ? 1 : 0);
  ListBlock(cn);
  const uint64_t record_size = std::min<uint64_t>(
      uint64_t{cn.ByteOffset()} + cn.DataBytes() + 1, kMaxRecord);
  ReadValues(cn, RecordFrom(data, size, 0, record_size));
  ReadValues(cn, RecordFrom(data, size, 0, 8));
}

// Writes a copy of a read channel (built through its setters) into a fresh
// stream and reads it back: what was written must read back equal.
void RoundTrip3(const Cn3Block& cn, bool big_endian, uint16_t version) {
  const auto group = Mdf3Group(big_endian, version);
  Cn3Block copy;
  copy.SetParent(group.get());
  copy.Name(cn.Name());
  copy.DisplayName(cn.DisplayName());
  copy.Description(cn.Description());
  copy.Type(cn.Type());
  copy.SamplingRate(cn.SamplingRate());
  copy.BitCount(cn.BitCount());
  copy.DataType(cn.DataType());
  try {
    copy.ByteOffset(cn.ByteOffset());
    copy.BitOffset(static_cast<uint16_t>(copy.StartOffset() + cn.BitOffset()));
  } catch (const std::out_of_range&) {
    // Beyond what the 16-bit fields can describe: refused, nothing changed.
    if (cn.ByteOffset() <= Cn3Block::kMaxByteOffset) std::abort();
  }
  if (cn.Conversion() != nullptr) {
    copy.SetConversion(CopyConversion(*cn.Conversion()));
  }

  std::stringbuf out(
      std::string(static_cast<size_t>(kFirstBlock), '\0'),
      std::ios_base::in | std::ios_base::out | std::ios_base::binary);
  bool written = false;
  Try([&] {
    copy.Write(out);
    written = true;
  });
  if (!written) {
    return;  // content the 16-bit size words cannot hold is refused
  }
  const auto reader = Mdf3Group(big_endian, version);
  Cn3Block back;
  try {
    reader->ReadChild(out, copy.FilePosition(), back);
  } catch (const std::exception& err) {
    std::fprintf(stderr, "written channel not read back: %s\n", err.what());
    std::abort();
  }
  const bool same =
      SameMdf3Text(back.Name(), copy.Name(), 32) &&
      back.DisplayName() == copy.DisplayName() &&
      SameMdf3Text(back.Description(), copy.Description(), 128) &&
      back.Type() == copy.Type() && back.DataType() == copy.DataType() &&
      back.BitCount() == copy.BitCount() &&
      back.SignalDataType() == copy.SignalDataType() &&
      back.StartOffset() == copy.StartOffset() &&
      back.AdditionalByteOffset() == copy.AdditionalByteOffset() &&
      Same(back.SamplingRate(), copy.SamplingRate()) &&
      (back.Conversion() == nullptr) == (copy.Conversion() == nullptr) &&
      (copy.Conversion() == nullptr ||
       SameConversion(*copy.Conversion(), *back.Conversion()));
  if (!same) {
    std::fprintf(stderr, "written channel reads back different\n");
    std::abort();
  }
}

// The MDF 3 block at 64, read by its type in the file's byte order under the
// identification block, then once more in the other byte order.
void ReadTyped3(std::streambuf& buffer, const IdBlock& id,
                const std::string& type, const uint8_t* data, size_t size) {
  const bool file_order = id.IsBigEndian();
  for (const bool big_endian : {file_order, !file_order}) {
    const auto root = Mdf3Group(big_endian, id.Version());
    const MdfBlock& parent =
        big_endian == file_order ? static_cast<const MdfBlock&>(id) : *root;
    if (type == "TX") {
      mdf::detail::Tx3Block tx;
      Try([&] { parent.ReadChild(buffer, kFirstBlock, tx); });
      ListBlock(tx);
      Use(tx.Text().size());
    } else if (type == "PR") {
      mdf::detail::Pr3Block pr;
      Try([&] { parent.ReadChild(buffer, kFirstBlock, pr); });
      ListBlock(pr);
      Use(pr.Data().size());
    } else if (type == "TR") {
      mdf::detail::Tr3Block tr;
      Try([&] { parent.ReadChild(buffer, kFirstBlock, tr); });
      ListBlock(tr);
      if (tr.Events().size() > tr.NofTriggers()) std::abort();
      Use(tr.Comment().size() + tr.Events().size());
    } else if (type == "CD") {
      mdf::detail::Cd3Block cd;
      Try([&] { parent.ReadChild(buffer, kFirstBlock, cd); });
      ListBlock(cd);
      Use(cd.DependencyType() + cd.NofDependencies() +
          cd.Dependencies().size() + cd.DimensionSizes().size());
    } else if (type == "CE") {
      mdf::detail::Ce3Block ce;
      Try([&] { parent.ReadChild(buffer, kFirstBlock, ce); });
      ListBlock(ce);
      Use(ce.ExtensionType() + ce.ModuleNumber() + ce.Address() +
          ce.Description().size() + ce.EcuId().size() + ce.MessageId() +
          ce.CanChannelIndex() + ce.MessageName().size() +
          ce.SenderName().size());
    } else if (type == "CC") {
      Cc3Block cc;
      Try([&] { parent.ReadChild(buffer, kFirstBlock, cc); });
      ListBlock(cc);
      ConvertAll3(cc);
    } else if (type == "CN") {
      if (&parent == static_cast<const MdfBlock*>(&id)) {
        // Under the identification block the channel has no channel group.
        Cn3Block orphan;
        bool read = false;
        Try([&] {
          id.ReadChild(buffer, kFirstBlock, orphan);
          read = true;
        });
        if (read) {
          if (orphan.ChannelGroup() != nullptr) std::abort();
          WalkChannel3(orphan, data, size);
          WriteValues3(orphan, false);
        }
      }
      // Below a channel group with a sample buffer.
      const auto group = Mdf3Group(big_endian, id.Version());
      Cn3Block member;
      bool read = false;
      Try([&] {
        group->ReadChild(buffer, kFirstBlock, member);
        read = true;
      });
      if (read) {
        WalkChannel3(member, data, size);
        group->SampleBuffer().assign(
            static_cast<size_t>(std::min<uint64_t>(
                uint64_t{member.ByteOffset()} + 2 * member.DataBytes(),
                kMaxRecord)),
            0);
        WriteValues3(member, true);
        ReadValues(member, group->SampleBuffer());
        RoundTrip3(member, big_endian, id.Version());
      }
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
  } else {
    ReadTyped3(buffer, id, type, data, size);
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
