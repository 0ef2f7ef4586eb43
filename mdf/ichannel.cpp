/*
 * Gives IChannel default bodies for its optional properties, together with the code that reads one
 * value from a record and writes one into the sample buffer. Readers take the cached Layout, find
 * the value's bits with LocateField or a byte range, and decode them as unsigned, signed, float,
 * text, byte array or CANopen date or time. ReadChannelValue then converts the decoded value to
 * the requested type. Writers find the field in SampleBuffer through TypedField or
 * WriteFixedBytes, set the valid bit, and store the bits with the set-bits helpers. Failures show
 * as a false return or a cleared valid bit; only the number parsing in SetValueFromText throws.
 */
#include "mdf/ichannel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "mdf/bitfield.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/mdfhelper.h"
#include "mdf/mdflogstream.h"
#include "mdfblock.h"

namespace mdf {
namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// Relies on the four text types lying next to each other in ChannelDataType, from StringAscii to
// StringUTF16Be.
bool IsText(ChannelDataType type) {
  return type >= ChannelDataType::StringAscii &&
         type <= ChannelDataType::StringUTF16Be;
}

/// A float value saturated to an integer of `size` bytes (1, 2, 4, else 8),
/// signed when `Wide` is, widened to `Wide`.
template <typename Wide>
Wide SaturateToBytes(double value, uint64_t size) {
  // The result is always held in an 8-byte type; sizes of 1, 2 and 4 bytes convert through the
  // matching narrower type, so the value is bounded to that width.
  static_assert(sizeof(Wide) == 8);
  constexpr bool kSigned = std::is_signed_v<Wide>;
  switch (size) {
    case 1:
      return detail::FloatToNumber<
          std::conditional_t<kSigned, int8_t, uint8_t>>(value);
    case 2:
      return detail::FloatToNumber<
          std::conditional_t<kSigned, int16_t, uint16_t>>(value);
    case 4:
      return detail::FloatToNumber<
          std::conditional_t<kSigned, int32_t, uint32_t>>(value);
    default:
      return detail::FloatToNumber<Wide>(value);
  }
}

/// 64-bit end of element `index` of a field of `size` bytes that starts at
/// `offset`: offset + size x (index + 1). False on overflow.
bool ElementEnd(uint64_t offset, uint64_t size, uint64_t index, uint64_t& end) {
  // For the largest index, index + 1 would wrap to 0.
  if (index == kMaxU64) {
    return false;
  }
  const uint64_t count = index + 1;
  // The division test keeps offset + size x count within 64 bits. Example: offset 4, size 8 and
  // index 2 give end 28.
  if (size != 0 && count > (kMaxU64 - offset) / size) {
    return false;
  }
  end = offset + size * count;
  return true;
}

/// Copies `length` bytes from `offset` of the record; false (dest empty) when
/// they do not lie inside it.
bool CopyRecordBytes(const std::vector<uint8_t>& record, uint64_t offset,
                     uint64_t length, std::vector<uint8_t>& dest) {
  dest.clear();
  if (length == 0) {
    return true;  // nothing to read
  }
  const uint64_t size = record.size();
  // Tested as length > size - offset so that offset + length cannot wrap.
  if (offset > size || length > size - offset) {
    return false;
  }
  const auto* first = record.data() + offset;
  dest.assign(first, first + length);
  return true;
}

/// "YYYY-MM-DD hh:mm:ss.mmm" of ns in local time (milliseconds always).
std::string LocalTimeWithMs(uint64_t ns) {
  std::string text = NsToLocalIsoTime(ns);
  // Adds ".000" only when the millisecond part is zero. Example: 1,500,000,000 ns has part 500, so
  // nothing is added.
  if ((ns / 1'000'000) % 1000 == 0) {
    text += ".000";
  }
  return text;
}

}  // namespace

// ---- Default bodies ---------------------------------------------------------

void IChannel::Flags(uint32_t) {}
// Default bodies for the optional properties: setters ignore the value, and getters answer 0,
// NoSync, empty or null, so a channel kind overrides only what it stores.
uint32_t IChannel::Flags() const { return 0; }

void IChannel::Sync(ChannelSyncType) {}
ChannelSyncType IChannel::Sync() const { return ChannelSyncType::NoSync; }

void IChannel::Decimals(uint8_t) {}

void IChannel::Range(double, double) {}
std::optional<std::pair<double, double>> IChannel::Range() const { return {}; }

void IChannel::Limit(double, double) {}
std::optional<std::pair<double, double>> IChannel::Limit() const { return {}; }

void IChannel::ExtLimit(double, double) {}
std::optional<std::pair<double, double>> IChannel::ExtLimit() const {
  return {};
}

ISourceInformation* IChannel::SourceInformation() const { return nullptr; }
ISourceInformation* IChannel::CreateSourceInformation() { return nullptr; }

IChannelArray* IChannel::ChannelArray() const { return nullptr; }
IChannelArray* IChannel::CreateChannelArray() { return nullptr; }

IMetaData* IChannel::CreateMetaData() { return nullptr; }
IMetaData* IChannel::MetaData() const { return nullptr; }

void IChannel::AddAttachmentRef(const IAttachment*) {}
std::vector<const IAttachment*> IChannel::AttachmentRefs() const { return {}; }

void IChannel::WriteValidBit(bool, uint64_t) {}
// Without a store for valid bits, every value counts as valid.
bool IChannel::ReadValidBit(const std::vector<uint8_t>&, uint64_t) const {
  return true;
}

// Returns an existing composition of the same name instead of adding a duplicate; a new one gets
// the name only when the unnamed overload creates one.
IChannel* IChannel::CreateChannelComposition(std::string_view name) {
  for (IChannel* composition : ChannelCompositions()) {
    if (composition != nullptr && composition->Name() == name) {
      return composition;
    }
  }
  IChannel* composition = CreateChannelComposition();
  if (composition != nullptr) {
    composition->Name(std::string(name));
  }
  return composition;
}

uint64_t IChannel::RecordId() const {
  const IChannelGroup* group = ChannelGroup();
  // A channel that has no group reports record id 0.
  return group != nullptr ? group->RecordId() : 0;
}

// ---- Value layout -----------------------------------------------------------

const IChannel::ValueLayout& IChannel::Layout() const {
  // Computed only once: later changes to the type, bit count or offsets reach the readers only if
  // layout_ready_ is cleared again.
  if (!layout_ready_) {
    layout_.data_type = DataType();
    layout_.type = Type();
    layout_.bit_count = BitCount();
    layout_.bit_offset = BitOffset();
    layout_.byte_offset = ByteOffset();
    layout_ready_ = true;
  }
  return layout_;
}

bool IChannel::LocateField(const ValueLayout& layout, uint64_t array_index,
                           uint64_t record_size, uint64_t& first_byte,
                           uint32_t& shift) {
  // Byte offset x 8 + bit offset stays below 2^36; the array term is
  // checked against the rest of the 64-bit range.
  uint64_t position = uint64_t{layout.byte_offset} * 8 + layout.bit_offset;
  // Element array_index of an array starts array_index x bit_count bits after the first element.
  if (array_index != 0) {
    const uint64_t bits = layout.bit_count;
    if (bits != 0 && array_index > (kMaxU64 - position) / bits) {
      return false;
    }
    position += array_index * bits;
  }
  // Example: byte offset 3, bit offset 2, 12 bits and index 1 give position 38, so first byte 4,
  // shift 6, and (6+12+7)/8 = 3 bytes to read.
  first_byte = position / 8;
  shift = static_cast<uint32_t>(position % 8);
  const uint64_t nof_bytes = (uint64_t{shift} + layout.bit_count + 7) / 8;
  // The subtraction form keeps the bound check free of overflow; a field that ends exactly at the
  // record end passes.
  return first_byte <= record_size && nof_bytes <= record_size - first_byte;
}

bool IChannel::GetUnsignedValue(const std::vector<uint8_t>& record,
                                uint64_t& dest, uint64_t array_index) const {
  const ValueLayout& layout = Layout();
  bool little_endian = true;
  bool number = true;
  // VariableLength is tested before the data type, so its stored value is read as little-endian
  // unsigned whatever data type it declares.
  if (layout.type == ChannelType::VariableLength) {
    little_endian = true;  // the offset into the signal data
  } else if (layout.data_type == ChannelDataType::UnsignedIntegerLe) {
    little_endian = true;
  } else if (layout.data_type == ChannelDataType::UnsignedIntegerBe) {
    little_endian = false;
  } else if (IsText(layout.data_type)) {
    number = false;  // the first bits of the text as a number
  } else {
    return false;
  }
  if (number && layout.bit_count > 64) {
    return false;
  }
  // A zero-width field reads as 0 and succeeds before any bounds check, even on an empty record.
  if (layout.bit_count == 0) {
    dest = 0;
    return true;
  }
  uint64_t first_byte = 0;
  uint32_t shift = 0;
  if (!LocateField(layout, array_index, record.size(), first_byte, shift)) {
    return false;
  }
  dest = GetBitsUnsigned(little_endian, shift, layout.bit_count,
                         record.data() + first_byte);
  return true;
}

bool IChannel::GetSignedValue(const std::vector<uint8_t>& record, int64_t& dest,
                              uint64_t array_index) const {
  const ValueLayout& layout = Layout();
  if (layout.bit_count > 64) {
    return false;
  }
  if (layout.bit_count == 0) {
    dest = 0;
    return true;
  }
  uint64_t first_byte = 0;
  uint32_t shift = 0;
  if (!LocateField(layout, array_index, record.size(), first_byte, shift)) {
    return false;
  }
  // Every data type other than SignedIntegerLe is decoded as big-endian here.
  const bool little_endian =
      layout.data_type == ChannelDataType::SignedIntegerLe;
  dest = GetBitsSigned(little_endian, shift, layout.bit_count,
                       record.data() + first_byte);
  return true;
}

bool IChannel::GetFloatValue(const std::vector<uint8_t>& record, double& dest,
                             uint64_t array_index) const {
  const ValueLayout& layout = Layout();
  // Only half, single and double precision widths are decoded; any other width fails before the
  // record is touched.
  if (layout.bit_count != 16 && layout.bit_count != 32 &&
      layout.bit_count != 64) {
    return false;
  }
  uint64_t first_byte = 0;
  uint32_t shift = 0;
  if (!LocateField(layout, array_index, record.size(), first_byte, shift)) {
    return false;
  }
  const bool little_endian = layout.data_type == ChannelDataType::FloatLe;
  const uint8_t* bytes = record.data() + first_byte;
  switch (layout.bit_count) {
    case 16:
      dest = GetBitsHalfFloat(little_endian, shift, 16, bytes);
      break;
    case 32:
      dest = GetBitsFloat(little_endian, shift, 32, bytes);
      break;
    default:
      dest = GetBitsDouble(little_endian, shift, 64, bytes);
      break;
  }
  return true;
}

bool IChannel::GetCanOpenDate(const std::vector<uint8_t>& record,
                              uint64_t& dest) const {
  // A CANopen date takes 7 bytes from the byte offset; the bit offset and bit count play no part.
  const uint64_t offset = Layout().byte_offset;
  if (offset > record.size() || record.size() - offset < 7) {
    return false;
  }
  dest = CanOpenDateToNs(record.data() + offset, 7);
  return true;
}

bool IChannel::GetCanOpenTime(const std::vector<uint8_t>& record,
                              uint64_t& dest) const {
  // Like the date, but a CANopen time takes 6 bytes.
  const uint64_t offset = Layout().byte_offset;
  if (offset > record.size() || record.size() - offset < 6) {
    return false;
  }
  dest = CanOpenTimeToNs(record.data() + offset, 6);
  return true;
}

bool IChannel::GetTextValue(const std::vector<uint8_t>& record,
                            std::string& dest) const {
  dest.clear();
  const ValueLayout& layout = Layout();
  if (!IsText(layout.data_type)) {
    return true;
  }
  const uint64_t size = record.size();
  const uint64_t offset = layout.byte_offset;
  // The field width is rounded up to whole bytes, so 20 bits give 3.
  const uint64_t field_bytes = (uint64_t{layout.bit_count} + 7) / 8;
  if (offset >= size) {
    // Nothing of the text lies in the record: only a field without bytes
    // is complete.
    return field_bytes == 0;
  }
  const auto* first = reinterpret_cast<const char*>(record.data() + offset);
  const uint64_t available = size - offset;
  switch (layout.data_type) {
    case ChannelDataType::StringAscii: {
      // ASCII text stops at the first zero or at the field end, whichever comes first, and is cut
      // at the record end. Its bytes are converted as Latin-1.
      const auto limit =
          static_cast<size_t>(std::min<uint64_t>(field_bytes, available));
      const void* zero = std::memchr(first, 0, limit);
      const size_t length =
          zero != nullptr
              ? static_cast<size_t>(static_cast<const char*>(zero) - first)
              : limit;
      dest = Latin1ToUtf8(std::string_view(first, length));
      return true;
    }
    case ChannelDataType::StringUTF8: {
      // UTF-8 text is bounded by the record end rather than the field width, so it runs up to the
      // first zero byte after the offset.
      const auto limit = static_cast<size_t>(available);
      const void* zero = std::memchr(first, 0, limit);
      dest.assign(first, zero != nullptr ? static_cast<const char*>(zero)
                                         : first + limit);
      return true;
    }
    default: {  // UTF-16, whole units only, up to a zero unit
      const bool little_endian =
          layout.data_type == ChannelDataType::StringUTF16Le;
      const uint8_t* bytes = record.data() + offset;
      // An odd trailing byte is dropped. Example: 7 bytes after the offset give 3 units.
      const auto nof_units = static_cast<size_t>(available / 2);
      const auto unit_at = [&](size_t index) -> wchar_t {
        const uint8_t low = bytes[2 * index + (little_endian ? 0 : 1)];
        const uint8_t high = bytes[2 * index + (little_endian ? 1 : 0)];
        return static_cast<wchar_t>(low | (high << 8));
      };
      size_t length = 0;
      // Stops at the first zero unit; without one, every unit up to the record end is taken.
      while (length < nof_units && unit_at(length) != 0) {
        ++length;
      }
      std::wstring units(length, L'\0');
      for (size_t index = 0; index < length; ++index) {
        units[index] = unit_at(index);
      }
      // The conversion failure is caught for this value alone, so no exception leaves the reader.
      try {
        dest = Utf16ToUtf8(units);
      } catch (const std::range_error&) {
        dest.clear();  // an unpaired surrogate: this value only is invalid
        return false;
      }
      return true;
    }
  }
}

bool IChannel::GetByteArrayValue(const std::vector<uint8_t>& record,
                                 std::vector<uint8_t>& dest) const {
  const ValueLayout& layout = Layout();
  // With a nonzero vlsd_record_id_, the whole record passed in is copied out, with no offset or
  // width applied.
  if (layout.type == ChannelType::VariableLength && vlsd_record_id_ != 0) {
    // The record of the variable-length group is the value itself.
    dest = record;
    return true;
  }
  // Otherwise the fixed field is copied: the bit count rounded up to bytes, from the byte offset.
  // A field past the record end fails and leaves dest empty.
  const uint64_t data_bytes = (uint64_t{layout.bit_count} + 7) / 8;
  return CopyRecordBytes(record, layout.byte_offset, data_bytes, dest);
}

bool IChannel::CopyValueBytes(const std::vector<uint8_t>& record,
                              uint64_t length,
                              std::vector<uint8_t>& dest) const {
  const ValueLayout& layout = Layout();
  const uint64_t data_bytes = (uint64_t{layout.bit_count} + 7) / 8;
  // Asking for more bytes than the field holds fails; asking for fewer copies only the field's
  // first bytes.
  if (length > data_bytes) {
    dest.clear();
    return false;
  }
  return CopyRecordBytes(record, layout.byte_offset, length, dest);
}

// ---- Typed values -----------------------------------------------------------

template <typename T>
bool IChannel::ReadChannelValue(const std::vector<uint8_t>& record, T& dest,
                                uint64_t array_index) const {
  // In the numeric cases a failed decode leaves the value at its zero default, so dest becomes 0
  // and false is returned.
  bool read = false;
  switch (Layout().data_type) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe: {
      uint64_t value = 0;
      read = GetUnsignedValue(record, value, array_index);
      dest = static_cast<T>(value);
      break;
    }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe: {
      int64_t value = 0;
      read = GetSignedValue(record, value, array_index);
      dest = static_cast<T>(value);
      break;
    }
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe: {
      double value = 0.0;
      read = GetFloatValue(record, value, array_index);
      dest = detail::FloatToNumber<T>(value);
      break;
    }
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUTF8:
    case ChannelDataType::StringUTF16Le:
    case ChannelDataType::StringUTF16Be: {
      std::string text;
      read = GetTextValue(record, text);
      detail::TextToNumber(text, dest);
      break;
    }
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream: {
      std::vector<uint8_t> bytes;
      read = GetByteArrayValue(record, bytes);
      // A byte array yields its first byte as the number, or T{} when it is empty.
      dest = bytes.empty() ? T{} : static_cast<T>(bytes.front());
      break;
    }
    case ChannelDataType::CanOpenDate: {
      uint64_t value = 0;
      read = GetCanOpenDate(record, value);
      dest = static_cast<T>(value);
      break;
    }
    case ChannelDataType::CanOpenTime: {
      uint64_t value = 0;
      read = GetCanOpenTime(record, value);
      dest = static_cast<T>(value);
      break;
    }
    default:
      return false;
  }
  return read;
}

// Explicit instantiations for the ten arithmetic types; the string and byte-vector versions are
// the specializations below.
template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&, uint8_t&,
                                         uint64_t) const;
template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&, uint16_t&,
                                         uint64_t) const;
template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&, uint32_t&,
                                         uint64_t) const;
template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&, uint64_t&,
                                         uint64_t) const;
template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&, int8_t&,
                                         uint64_t) const;
template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&, int16_t&,
                                         uint64_t) const;
template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&, int32_t&,
                                         uint64_t) const;
template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&, int64_t&,
                                         uint64_t) const;
template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&, float&,
                                         uint64_t) const;
template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&, double&,
                                         uint64_t) const;

// Text specialization: integers become decimal text, and floats use the channel's decimals when
// set, else std::to_string's six fixed decimals. Byte arrays become hex text, and CANopen values
// become local time with milliseconds.
template <>
bool IChannel::ReadChannelValue(const std::vector<uint8_t>& record,
                                std::string& dest, uint64_t array_index) const {
  bool read = false;
  switch (Layout().data_type) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe: {
      uint64_t value = 0;
      read = GetUnsignedValue(record, value, array_index);
      dest = std::to_string(value);
      break;
    }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe: {
      int64_t value = 0;
      read = GetSignedValue(record, value, array_index);
      dest = std::to_string(value);
      break;
    }
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe: {
      double value = 0.0;
      read = GetFloatValue(record, value, array_index);
      dest = IsDecimalUsed() ? FormatDouble(value, Decimals())
                             : std::to_string(value);  // "%f"
      break;
    }
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUTF8:
    case ChannelDataType::StringUTF16Le:
    case ChannelDataType::StringUTF16Be:
      read = GetTextValue(record, dest);
      break;
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream: {
      std::vector<uint8_t> bytes;
      read = GetByteArrayValue(record, bytes);
      dest = detail::BytesToHex(bytes);
      break;
    }
    case ChannelDataType::CanOpenDate: {
      uint64_t value = 0;
      read = GetCanOpenDate(record, value);
      dest = LocalTimeWithMs(value);
      break;
    }
    case ChannelDataType::CanOpenTime: {
      uint64_t value = 0;
      read = GetCanOpenTime(record, value);
      dest = LocalTimeWithMs(value);
      break;
    }
    default:
      return false;
  }
  return read;
}

// Byte-vector specialization: text and byte arrays return their bytes. Every other type gives one
// byte, the low 8 bits of its value, so unsigned 0x1234 gives 0x34. A float first converts through
// FloatToNumber<int64_t>.
template <>
bool IChannel::ReadChannelValue(const std::vector<uint8_t>& record,
                                std::vector<uint8_t>& dest,
                                uint64_t array_index) const {
  bool read = false;
  uint64_t low_bits = 0;  // of a number: its low 8 bits become the byte
  switch (Layout().data_type) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
      read = GetUnsignedValue(record, low_bits, array_index);
      break;
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe: {
      int64_t value = 0;
      read = GetSignedValue(record, value, array_index);
      low_bits = static_cast<uint64_t>(value);
      break;
    }
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe: {
      double value = 0.0;
      read = GetFloatValue(record, value, array_index);
      low_bits = static_cast<uint64_t>(detail::FloatToNumber<int64_t>(value));
      break;
    }
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUTF8:
    case ChannelDataType::StringUTF16Le:
    case ChannelDataType::StringUTF16Be: {
      std::string text;
      read = GetTextValue(record, text);
      dest.assign(text.begin(), text.end());
      return read;
    }
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream:
      return GetByteArrayValue(record, dest);
    case ChannelDataType::CanOpenDate:
      read = GetCanOpenDate(record, low_bits);
      break;
    case ChannelDataType::CanOpenTime:
      read = GetCanOpenTime(record, low_bits);
      break;
    default:
      return false;
  }
  // Also reached when the read failed, which gives a single zero byte.
  dest.assign(1, static_cast<uint8_t>(low_bits & 0xFF));
  return read;
}

// ---- Writers ----------------------------------------------------------------

std::vector<uint8_t>* IChannel::SizedSampleBuffer(const char* function) const {
  // Writers need a buffer already sized to the record; a null or empty one logs an error and ends
  // the write.
  std::vector<uint8_t>* buffer = SampleBuffer();
  if (buffer == nullptr || buffer->empty()) {
    MdfLogStream(MdfLocation{__LINE__, 0, MdfSourceName(__FILE__), function},
                 MdfLogSeverity::kError)
        << "Sample buffer not sized. Invalid use of function.";
    return nullptr;
  }
  return buffer;
}

uint8_t* IChannel::TypedField(const char* function, bool valid,
                              uint64_t array_index, uint64_t& nof_bytes) {
  std::vector<uint8_t>* buffer = SizedSampleBuffer(function);
  if (buffer == nullptr) {
    return nullptr;
  }
  // The element of array_index ends at offset + size x (index + 1), and the field starts size
  // bytes before that. Example: offset 4, 2-byte elements and index 3 give end 12 and field bytes
  // 10 and 11.
  const uint64_t size = DataBytes();
  const uint64_t offset = ByteOffset();
  uint64_t end = 0;
  if (!ElementEnd(offset, size, array_index, end) || end > buffer->size()) {
    // An element outside the buffer is marked invalid and not written.
    WriteValidBit(false, array_index);
    return nullptr;
  }
  // The caller's flag is written before the bytes, and later width checks may still clear it.
  WriteValidBit(valid, array_index);
  nof_bytes = size;
  return buffer->data() + (end - size);
}

// Shared by the four integer setters: it finds the element's field through TypedField, then stores
// the bits in the requested byte order.
void IChannel::WriteInteger(const char* function, uint64_t bits,
                            bool little_endian, bool valid,
                            uint64_t array_index) {
  uint64_t size = 0;
  uint8_t* field = TypedField(function, valid, array_index, size);
  if (field == nullptr) {
    return;
  }
  // Only fields of 1, 2, 4 or 8 whole bytes are written; any other width clears the valid bit and
  // leaves the bytes as they are.
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    WriteValidBit(false, array_index);
    return;
  }
  // Writes all size x 8 bits of the field from bit 0 of its first byte; the channel's bit offset
  // and bit count are not used here.
  SetBitsUnsigned(little_endian, 0, static_cast<uint32_t>(size * 8), bits,
                  field);
}

void IChannel::WriteFloat(const char* function, double value,
                          bool little_endian, bool valid,
                          uint64_t array_index) {
  uint64_t size = 0;
  uint8_t* field = TypedField(function, valid, array_index, size);
  if (field == nullptr) {
    return;
  }
  // A 2-byte (half precision) field can be read but not written here; it clears the valid bit
  // instead.
  if (size == 4) {
    SetBitsFloat(little_endian, 0, 32, field, static_cast<float>(value));
  } else if (size == 8) {
    SetBitsDouble(little_endian, 0, 64, field, value);
  } else {
    WriteValidBit(false, array_index);
  }
}

void IChannel::SetUnsignedValueLe(uint64_t value, bool valid,
                                  uint64_t array_index) {
  WriteInteger("SetUnsignedValueLe", value, true, valid, array_index);
}

void IChannel::SetUnsignedValueBe(uint64_t value, bool valid,
                                  uint64_t array_index) {
  WriteInteger("SetUnsignedValueBe", value, false, valid, array_index);
}

void IChannel::SetSignedValueLe(int64_t value, bool valid,
                                uint64_t array_index) {
  // The signed value passes as its two's-complement bit pattern, so one integer writer serves both
  // signed and unsigned values.
  WriteInteger("SetSignedValueLe", static_cast<uint64_t>(value), true, valid,
               array_index);
}

void IChannel::SetSignedValueBe(int64_t value, bool valid,
                                uint64_t array_index) {
  WriteInteger("SetSignedValueBe", static_cast<uint64_t>(value), false, valid,
               array_index);
}

void IChannel::SetFloatValueLe(double value, bool valid, uint64_t array_index) {
  WriteFloat("SetFloatValueLe", value, true, valid, array_index);
}

void IChannel::SetFloatValueBe(double value, bool valid, uint64_t array_index) {
  WriteFloat("SetFloatValueBe", value, false, valid, array_index);
}

void IChannel::SetValueFromText(const std::string& value, bool valid,
                                uint64_t array_index) {
  switch (DataType()) {
    case ChannelDataType::UnsignedIntegerLe:
      // std::stoull, std::stoll and std::stod throw std::invalid_argument or std::out_of_range on
      // bad text, and those exceptions reach the caller.
      SetUnsignedValueLe(std::stoull(value), valid, array_index);
      break;
    case ChannelDataType::UnsignedIntegerBe:
      SetUnsignedValueBe(std::stoull(value), valid, array_index);
      break;
    case ChannelDataType::SignedIntegerLe:
      SetSignedValueLe(std::stoll(value), valid, array_index);
      break;
    case ChannelDataType::SignedIntegerBe:
      SetSignedValueBe(std::stoll(value), valid, array_index);
      break;
    case ChannelDataType::FloatLe:
      SetFloatValueLe(std::stod(value), valid, array_index);
      break;
    case ChannelDataType::FloatBe:
      SetFloatValueBe(std::stod(value), valid, array_index);
      break;
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUTF8:
    case ChannelDataType::StringUTF16Le:
    case ChannelDataType::StringUTF16Be:
      // Text and byte arrays ignore array_index and always write element 0.
      WriteTextValue(value, valid);
      break;
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream:
      WriteByteArrayValue(TextToByteArray(value), valid);
      break;
    default:
      // Other types, the CANopen ones among them, cannot be set from text and are only marked
      // invalid.
      WriteValidBit(false, array_index);
      break;
  }
}

void IChannel::SetChannelValue(const std::vector<uint8_t>& value, bool valid,
                               uint64_t array_index) {
  const ChannelDataType type = DataType();
  // Covers every data type ordered from StringAscii to MimeStream, all of which are stored as raw
  // bytes.
  if (type >= ChannelDataType::StringAscii &&
      type <= ChannelDataType::MimeStream) {
    WriteByteArrayValue(value, valid);
  } else if ((type == ChannelDataType::CanOpenDate ||
              type == ChannelDataType::CanOpenTime) &&
             value.size() == DataBytes()) {
    WriteByteArrayValue(value, valid);
  } else {
    WriteValidBit(false, array_index);
  }
}

void IChannel::SetEngValue(std::vector<uint8_t>& record,
                           double eng_value) const {
  // Without a conversion, the engineering value is stored as the raw value.
  double raw = eng_value;
  if (const IChannelConversion* conversion = ChannelConversion();
      conversion != nullptr) {
    // Only a linear conversion is inverted, as raw = (eng - p0) / p1; any other conversion, or a
    // zero factor, leaves the record unchanged. Example: p0 = 10, p1 = 0.5 and eng 20 give raw 20.
    if (conversion->Type() != ConversionType::Linear) {
      return;
    }
    const double factor = conversion->ConversionParameter(1);
    if (factor == 0.0) {
      return;
    }
    raw = (eng_value - conversion->ConversionParameter(0)) / factor;
  }
  const uint64_t size = BitCount() / 8;
  const uint64_t offset = ByteOffset();
  // Whole bytes only: any size other than 1, 2, 4 or 8 (BitCount / 8) leaves the record unchanged.
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    return;
  }
  // A field outside the record is skipped without a message; the test is written so it cannot
  // overflow.
  if (offset > record.size() || size > record.size() - offset) {
    return;
  }
  uint8_t* field = record.data() + offset;
  const auto nbits = static_cast<uint32_t>(size * 8);
  const ChannelDataType type = DataType();
  switch (type) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe: {
      // Values outside the range of a size-byte integer are bounded to that width before they are
      // stored.
      const uint64_t value = SaturateToBytes<uint64_t>(raw, size);
      SetBitsUnsigned(type == ChannelDataType::UnsignedIntegerLe, 0, nbits,
                      value, field);
      break;
    }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe: {
      const int64_t value = SaturateToBytes<int64_t>(raw, size);
      SetBitsSigned(type == ChannelDataType::SignedIntegerLe, 0, nbits, value,
                    field);
      break;
    }
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe: {
      const bool little_endian = type == ChannelDataType::FloatLe;
      // A 1- or 2-byte float field passes the size check but is left unwritten.
      if (size == 4) {
        SetBitsFloat(little_endian, 0, 32, field, static_cast<float>(raw));
      } else if (size == 8) {
        SetBitsDouble(little_endian, 0, 64, field, raw);
      }
      break;
    }
    default:
      break;
  }
}

void IChannel::WriteFixedBytes(const uint8_t* bytes, uint64_t size, bool text,
                               bool valid) {
  // Sets the caller's valid flag first; the checks below can only turn it false.
  WriteValidBit(valid, 0);
  const uint64_t field_bytes = BitCount() / 8;
  // A field narrower than one byte cannot hold fixed bytes.
  if (field_bytes == 0) {
    WriteValidBit(false, 0);
    return;
  }
  std::vector<uint8_t>* buffer = SampleBuffer();
  const uint64_t offset = ByteOffset();
  if (buffer == nullptr || offset > buffer->size() ||
      field_bytes > buffer->size() - offset) {
    WriteValidBit(false, 0);  // the field does not fit the sample buffer
    return;
  }
  uint8_t* field = buffer->data() + offset;
  // Clears the whole field first, so shorter input leaves zero padding behind it.
  std::fill_n(field, field_bytes, uint8_t{0});
  // Text keeps the last byte free for a zero terminator: a 4-byte field given "hello" stores "hel"
  // and a zero. Byte arrays use the full width and are cut at it.
  const uint64_t room = text ? field_bytes - 1 : field_bytes;
  std::copy_n(bytes, std::min(size, room), field);
}

void IChannel::WriteTextValue(const std::string& value, bool valid) {
  WriteFixedBytes(reinterpret_cast<const uint8_t*>(value.data()), value.size(),
                  true, valid);
}

void IChannel::WriteByteArrayValue(const std::vector<uint8_t>& value,
                                   bool valid) {
  WriteFixedBytes(value.data(), value.size(), false, valid);
}

}  // namespace mdf
