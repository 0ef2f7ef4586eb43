#pragma once
// Public view of one channel: one signal inside the records of a channel
// group. Besides the accessors that the channel blocks implement, the
// interface carries the value model that both file formats share: how one
// raw value is taken out of the bytes of a record (by data type, byte order,
// byte offset, bit offset, bit count and array index), how it is converted
// to the caller's type, and how a value is written into the group's sample
// buffer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IAttachment;
class IChannelArray;
class IChannelConversion;
class IChannelGroup;
class IMetaData;
class ISourceInformation;

/// Data type of a channel's values (MDF 4 numbering; the MDF 3 channel maps
/// its own types onto it). Values from 15 up are read by nothing.
enum class ChannelDataType : uint8_t {
  UnsignedIntegerLe = 0,
  UnsignedIntegerBe = 1,
  SignedIntegerLe = 2,
  SignedIntegerBe = 3,
  FloatLe = 4,
  FloatBe = 5,
  StringAscii = 6,  ///< ISO 8859-1
  StringUTF8 = 7,
  StringUTF16Le = 8,
  StringUTF16Be = 9,
  ByteArray = 10,
  MimeSample = 11,
  MimeStream = 12,
  CanOpenDate = 13,  ///< 7 bytes
  CanOpenTime = 14,  ///< 6 bytes
};

/// How a channel's value is stored.
enum class ChannelType : uint8_t {
  FixedLength = 0,
  VariableLength = 1,  ///< the record holds an offset into signal data
  Master = 2,
  VirtualMaster = 3,  ///< no bytes in the record; the value is the index
  Sync = 4,
  MaxLength = 5,  ///< a fixed field of which a size channel gives the used part
  VirtualData = 6,  ///< no bytes in the record; the value is the index
};

/// What a master or synchronization channel measures.
enum class ChannelSyncType : uint8_t {
  NoSync = 0,
  Time = 1,
  Angle = 2,
  Distance = 3,
  Index = 4,
};

/// Channel flags (MDF 4) that the value model uses.
namespace CnFlag {
constexpr uint32_t AllValuesInvalid = 0x0001;
constexpr uint32_t InvalidValid =
    0x0002;  ///< the channel has an invalidation bit
constexpr uint32_t PrecisionValid = 0x0004;
}  // namespace CnFlag

/// The channel interface. Slots marked "= 0" are implemented by every
/// channel block; the others have bodies here that a block may keep.
///
/// Value layout cache: the readers take the data type, channel type, bit
/// count, bit offset and byte offset from a copy that the interface keeps,
/// so that one value costs at most one virtual call (`ReadValidBit`). The
/// copy is taken through the virtual getters on the first read after
/// construction or after `InvalidateValueLayout`; an implementing class
/// calls `InvalidateValueLayout` whenever one of those five fields changes
/// (setters, `Read`).
///
/// Readers answer true when they produced a value and never read outside
/// the record: a field that does not lie wholly inside it answers false.
class IChannel : public IBlock {
 public:
  ~IChannel() override = default;

  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual std::string Name() const = 0;

  virtual void DisplayName(const std::string& name) = 0;
  [[nodiscard]] virtual std::string DisplayName() const = 0;

  virtual void Description(const std::string& description) = 0;
  [[nodiscard]] virtual std::string Description() const = 0;

  virtual void Unit(const std::string& unit) = 0;
  [[nodiscard]] virtual std::string Unit() const = 0;

  virtual void Flags(uint32_t flags);
  [[nodiscard]] virtual uint32_t Flags() const;

  [[nodiscard]] virtual bool IsUnitValid() const = 0;

  virtual void Type(ChannelType type) = 0;
  [[nodiscard]] virtual ChannelType Type() const = 0;

  virtual void Sync(ChannelSyncType type);
  [[nodiscard]] virtual ChannelSyncType Sync() const;

  virtual void DataType(ChannelDataType type) = 0;
  [[nodiscard]] virtual ChannelDataType DataType() const = 0;

  /// The setter stores 8 x bytes as the bit count; the getter answers the
  /// bit count / 8, rounded up.
  virtual void DataBytes(uint64_t nof_bytes) = 0;
  [[nodiscard]] virtual uint64_t DataBytes() const = 0;

  virtual void Decimals(uint8_t precision);
  [[nodiscard]] virtual uint8_t Decimals() const = 0;
  [[nodiscard]] virtual bool IsDecimalUsed() const = 0;

  virtual void Range(double min, double max);
  [[nodiscard]] virtual std::optional<std::pair<double, double>> Range() const;

  virtual void Limit(double min, double max);
  [[nodiscard]] virtual std::optional<std::pair<double, double>> Limit() const;

  virtual void ExtLimit(double min, double max);
  [[nodiscard]] virtual std::optional<std::pair<double, double>> ExtLimit()
      const;

  virtual void SamplingRate(double sampling_rate) = 0;
  [[nodiscard]] virtual double SamplingRate() const = 0;

  [[nodiscard]] virtual ISourceInformation* SourceInformation() const;
  virtual ISourceInformation* CreateSourceInformation();

  [[nodiscard]] virtual IChannelArray* ChannelArray() const;
  virtual IChannelArray* CreateChannelArray();

  [[nodiscard]] virtual IChannelConversion* ChannelConversion() const = 0;
  virtual IChannelConversion* CreateChannelConversion() = 0;

  /// Appends a new composition channel and answers it (null when the format
  /// has no compositions).
  virtual IChannel* CreateChannelComposition() = 0;
  /// The composition channel named exactly `name`, else a new composition
  /// channel given that name; null when none can be created. A class that
  /// overrides the nameless overload brings this one back with a
  /// using-declaration.
  virtual IChannel* CreateChannelComposition(std::string_view name);
  [[nodiscard]] virtual std::vector<IChannel*> ChannelCompositions() const = 0;

  virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual IMetaData* MetaData() const;

  virtual void AddAttachmentRef(const IAttachment* attachment);
  [[nodiscard]] virtual std::vector<const IAttachment*> AttachmentRefs() const;

  /// The text of a text channel (data types 6 to 9) as UTF-8, cut at the
  /// first zero character; other data types give an empty text and true.
  /// A text that does not decode (an unpaired UTF-16 surrogate) or a field
  /// that starts outside the record answers false with an empty text.
  virtual bool GetTextValue(const std::vector<uint8_t>& record,
                            std::string& dest) const;

  virtual void BitCount(uint32_t bits) = 0;
  [[nodiscard]] virtual uint32_t BitCount() const = 0;

  virtual void BitOffset(uint16_t bits) = 0;
  [[nodiscard]] virtual uint16_t BitOffset() const = 0;

  virtual void ByteOffset(uint32_t bytes) = 0;
  [[nodiscard]] virtual uint32_t ByteOffset() const = 0;

  /// The owning channel group; null for a channel that has none.
  [[nodiscard]] virtual const IChannelGroup* ChannelGroup() const = 0;

  /// The `DataBytes` bytes at the byte offset; for a variable-length
  /// channel whose values are the records of a channel group, the whole
  /// record. False, with an empty output, when the bytes do not lie inside
  /// the record; nothing is allocated before that check.
  virtual bool GetByteArrayValue(const std::vector<uint8_t>& record,
                                 std::vector<uint8_t>& dest) const;

  /// The channel whose value gives how many bytes of a maximum-length
  /// channel's field a record uses (GetByteArrayValue reads that many); null
  /// for any other channel and for one that names no such channel.
  [[nodiscard]] virtual const IChannel* LengthChannel() const {
    return nullptr;
  }

  /// The owning group's sample buffer (the record a writer composes); null
  /// without a group.
  [[nodiscard]] virtual std::vector<uint8_t>* SampleBuffer() const = 0;

  /// Records the valid flag of array element `array_index` in the sample
  /// buffer; the base body keeps no invalidation bits and does nothing.
  virtual void WriteValidBit(bool valid, uint64_t array_index);
  /// The valid flag of array element `array_index` in the record; the base
  /// body answers true (a channel without invalidation bits).
  [[nodiscard]] virtual bool ReadValidBit(const std::vector<uint8_t>& record,
                                          uint64_t array_index) const;

  /// Writes the text's bytes into the fixed field (BitCount / 8 bytes at the
  /// byte offset), cut so that the field ends with a zero byte.
  virtual void WriteTextValue(const std::string& value, bool valid);
  /// Writes at most BitCount / 8 bytes into the fixed field, the rest zero.
  virtual void WriteByteArrayValue(const std::vector<uint8_t>& value,
                                   bool valid);

  // ---- Non-virtual value model ------------------------------------------

  /// Record id of the owning group; 0 without a group.
  [[nodiscard]] uint64_t RecordId() const;

  /// The field read as an unsigned number: a variable-length channel's
  /// offset (little-endian), data types 0 and 6 to 9 little-endian, data
  /// type 1 big-endian; any other data type answers false.
  bool GetUnsignedValue(const std::vector<uint8_t>& record, uint64_t& dest,
                        uint64_t array_index = 0) const;
  /// The field read as a two's-complement number, little-endian for data
  /// type 2 and big-endian otherwise.
  bool GetSignedValue(const std::vector<uint8_t>& record, int64_t& dest,
                      uint64_t array_index = 0) const;
  /// The field read as an IEEE 754 number of 16, 32 or 64 bits,
  /// little-endian for data type 4 and big-endian otherwise; any other bit
  /// count answers false.
  bool GetFloatValue(const std::vector<uint8_t>& record, double& dest,
                     uint64_t array_index = 0) const;
  /// The 7-byte CANopen date at the byte offset as ns since 1970.
  bool GetCanOpenDate(const std::vector<uint8_t>& record, uint64_t& dest) const;
  /// The 6-byte CANopen time at the byte offset as ns since 1970.
  bool GetCanOpenTime(const std::vector<uint8_t>& record, uint64_t& dest) const;

  /// One value of the record converted to T, as the record holds it: true
  /// when the value was read, false when it could not be (the record, or the
  /// signal data of a variable-length channel, does not hold it, a length
  /// channel gives more bytes than the field has, a text does not decode, or
  /// the data type has no reader). The invalidation bit is not looked at: a
  /// value marked invalid is read like any other. Defined for uint8_t,
  /// uint16_t, uint32_t, uint64_t, int8_t, int16_t, int32_t, int64_t, float,
  /// double, std::string and std::vector<uint8_t>. Float values convert to
  /// integer types truncated toward zero and saturated at the type's ends (NaN
  /// gives 0); the 8-bit types read from a text take the code of its first
  /// non-blank character.
  template <typename T>
  bool ReadChannelValue(const std::vector<uint8_t>& record, T& dest,
                        uint64_t array_index = 0) const;
  /// ReadChannelValue, answering the value's valid flag: false when the value
  /// could not be read or its invalidation bit marks it invalid
  /// (`ReadValidBit`). The value is written in either case.
  template <typename T>
  bool ChannelValue(const std::vector<uint8_t>& record, T& dest,
                    uint64_t array_index = 0) const {
    return ReadChannelValue(record, dest, array_index) &&
           ReadValidBit(record, array_index);
  }

  // ---- Writers into the sample buffer ------------------------------------
  // Each places DataBytes bytes at ByteOffset + array_index x DataBytes and
  // reports the valid flag through WriteValidBit. An empty sample buffer is
  // logged and left alone; a field that does not fit the buffer or a byte
  // count other than 1, 2, 4 or 8 (4 or 8 for floats) writes nothing and
  // reports the value invalid.

  void SetUnsignedValueLe(uint64_t value, bool valid, uint64_t array_index);
  void SetUnsignedValueBe(uint64_t value, bool valid, uint64_t array_index);
  void SetSignedValueLe(int64_t value, bool valid, uint64_t array_index);
  void SetSignedValueBe(int64_t value, bool valid, uint64_t array_index);
  void SetFloatValueLe(double value, bool valid, uint64_t array_index);
  void SetFloatValueBe(double value, bool valid, uint64_t array_index);

  /// Parses the text by the channel's data type and writes it. A text that
  /// holds no number raises std::invalid_argument, a number out of range
  /// std::out_of_range (named "stoull", "stoll" or "stod"); nothing is
  /// written then.
  void SetValueFromText(const std::string& value, bool valid,
                        uint64_t array_index);
  /// Writes the bytes of a text, byte-array or CANopen channel (a CANopen
  /// value only with exactly DataBytes bytes); other channels report the
  /// value invalid.
  void SetChannelValue(const std::vector<uint8_t>& value, bool valid,
                       uint64_t array_index);
  /// Writes the raw value of an engineering value into `record` (through the
  /// inverse of a linear conversion, or as is without conversion), clamped
  /// to the range of the field's type. Nothing is written for another
  /// conversion, a linear factor of 0, a field of another size or a field
  /// that does not fit the record.
  void SetEngValue(std::vector<uint8_t>& record, double eng_value) const;

  // ---- State read by the reading side ------------------------------------

  /// Record id of the variable-length channel group that holds this
  /// channel's values; 0 when there is none.
  [[nodiscard]] uint64_t VlsdRecordId() const { return vlsd_record_id_; }
  void VlsdRecordId(uint64_t record_id) { vlsd_record_id_ = record_id; }

  /// Number of values per sample (the channel array's value count; 1
  /// without an array).
  [[nodiscard]] uint64_t ArrayValueCount() const { return array_value_count_; }
  void ArrayValueCount(uint64_t count) { array_value_count_ = count; }

  /// Drops the cached copy of the value layout; the next read takes it again
  /// through the virtual getters.
  void InvalidateValueLayout() const { layout_ready_ = false; }

 protected:
  /// Copies `length` bytes of the field at the byte offset into `dest`.
  /// False, with an empty output, when `length` exceeds `DataBytes` (a
  /// maximum-length channel that claims more than its field holds) or the
  /// bytes do not lie inside the record. For the value readers of the
  /// channel blocks.
  bool CopyValueBytes(const std::vector<uint8_t>& record, uint64_t length,
                      std::vector<uint8_t>& dest) const;

 private:
  /// The fields every value read needs, copied from the virtual getters.
  struct ValueLayout {
    ChannelDataType data_type = ChannelDataType::UnsignedIntegerLe;
    ChannelType type = ChannelType::FixedLength;
    uint32_t bit_count = 0;
    uint16_t bit_offset = 0;
    uint32_t byte_offset = 0;
  };
  const ValueLayout& Layout() const;
  /// Locates a numeric field of `bit_count` bits for `array_index`: the byte
  /// it starts in and its bit shift there. False when the position
  /// overflows or the field does not lie wholly inside `record_size` bytes.
  static bool LocateField(const ValueLayout& layout, uint64_t array_index,
                          uint64_t record_size, uint64_t& first_byte,
                          uint32_t& shift);
  /// The sample buffer when it is sized; logs the misuse otherwise.
  std::vector<uint8_t>* SizedSampleBuffer(const char* function) const;
  /// Shared steps of the typed writers: the field of element `array_index`
  /// (DataBytes bytes) in the sample buffer after the valid flag has been
  /// reported, or null when nothing may be written (the value is then
  /// reported invalid, or the misuse logged).
  uint8_t* TypedField(const char* function, bool valid, uint64_t array_index,
                      uint64_t& nof_bytes);
  void WriteInteger(const char* function, uint64_t bits, bool little_endian,
                    bool valid, uint64_t array_index);
  void WriteFloat(const char* function, double value, bool little_endian,
                  bool valid, uint64_t array_index);
  /// The fixed field of WriteTextValue and WriteByteArrayValue: BitCount / 8
  /// bytes, zeroed, then the bytes copied in as far as they fit (a text
  /// keeps at least one zero byte at the end).
  void WriteFixedBytes(const uint8_t* bytes, uint64_t size, bool text,
                       bool valid);

  uint64_t vlsd_record_id_ = 0;
  uint64_t array_value_count_ = 1;
  mutable ValueLayout layout_;
  mutable bool layout_ready_ = false;
};

// ReadChannelValue (and so ChannelValue) exists for these value types only;
// the library defines them.
extern template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&,
                                                uint8_t&, uint64_t) const;
extern template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&,
                                                uint16_t&, uint64_t) const;
extern template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&,
                                                uint32_t&, uint64_t) const;
extern template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&,
                                                uint64_t&, uint64_t) const;
extern template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&,
                                                int8_t&, uint64_t) const;
extern template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&,
                                                int16_t&, uint64_t) const;
extern template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&,
                                                int32_t&, uint64_t) const;
extern template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&,
                                                int64_t&, uint64_t) const;
extern template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&,
                                                float&, uint64_t) const;
extern template bool IChannel::ReadChannelValue(const std::vector<uint8_t>&,
                                                double&, uint64_t) const;
/// The value as text: numbers in decimal (floats with the channel's decimals
/// when it uses them, else six), byte arrays as upper-case hex, CANopen
/// values as local "YYYY-MM-DD hh:mm:ss.mmm".
template <>
bool IChannel::ReadChannelValue(const std::vector<uint8_t>& record,
                                std::string& dest, uint64_t array_index) const;
/// The value as bytes: a text's bytes, a byte array, or the low 8 bits of a
/// number (floats truncated toward zero first).
template <>
bool IChannel::ReadChannelValue(const std::vector<uint8_t>& record,
                                std::vector<uint8_t>& dest,
                                uint64_t array_index) const;

}  // namespace mdf
