#pragma once
// Logger-style MDF 4 files written with the MDF library's own writer: the
// data logger's layout of CAN and LIN bus events, in memory or straight into
// a stream, plain or in zipped data blocks, and the logger's compressed and
// encrypted containers around a file. make_example and the end-to-end
// benchmark write their inputs with it.
//
// Layout (the logger's): the CAN data group holds the channel groups
// CAN_DataFrame, CAN_RemoteFrame and CAN_ErrorFrame, the LIN data group
// LIN_Frame and LIN_ReceiveError, told apart by a one-byte record id. Each
// record is a "Timestamp" master (seconds since the measurement start,
// 64-bit float) followed by one byte-array channel named after the group
// whose composition channels ("CAN_DataFrame.ID" ...) are the frame's fields,
// some of them bit fields. "DataBytes" is a maximum-length field whose used
// part the group's "DataLength" channel gives.
//
// Shapes other writers give such logs, for the benchmark: one data group per
// channel group, an error-frame group with the fields of a data frame,
// channels no converter maps, and the data bytes of CAN data frames as values
// of a variable-length channel (in signal data or in a variable-length
// channel group).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace mdf {
class IChannel;
namespace detail {
class Cg4Block;
class Dg4Block;
class Mdf4File;
}  // namespace detail
}  // namespace mdf

namespace logger_file {

using Bytes = std::vector<uint8_t>;

// Tool code of the logger, in the identification block and the file history.
extern const char* const kToolCode;
// Device serial number: in the header's properties and in the containers.
constexpr uint32_t kSerial = 0x1A2B3C4D;
extern const char* const kSerialText;
constexpr int kSession = 7;
constexpr int kSplit = 3;
// 2024-03-01 10:20:30.250 UTC: whole milliseconds, so that start + offset
// prints its microseconds exactly in the logs.
constexpr uint64_t kStartNs = 1709288430250000000ULL;

enum class Kind { kCanData, kCanRemote, kCanError, kLinFrame, kLinReceiveError };

struct Event {
    Kind kind = Kind::kCanData;
    uint64_t time_us = 0;  // since the measurement start
    uint8_t channel = 0;
    uint32_t id = 0;  // without the extended-identifier bit
    bool extended = false;
    bool tx = false;
    bool edl = false;
    bool brs = false;
    bool esi = false;
    uint8_t dlc = 0;  // CAN: data length code; LIN: unused
    uint8_t error_type = 0;
    Bytes data;  // CAN: the payload of the DLC's length; LIN: the received bytes
};

// Payload length of a CAN (FD) data length code.
size_t DlcLength(uint8_t dlc);

enum class Storage {
    kPlain,  // one DT block per data group
    kListed,  // DT blocks listed by a DL block
    kZipped,  // DZ blocks (deflate) listed by a DL block behind an HL block
    kZippedTransposed,  // the same, each block transposed by the record size first
};

// How the channel groups are spread over data groups.
enum class Layout {
    kLogger,  // the logger's: one CAN and one LIN data group, groups told apart by record ids
    // One data group per channel group (no record ids), CAN data frames in
    // one group per bus channel (1 and 2), with 12 bytes before the data
    // bytes (an 84-byte record for 64 data bytes), as common third-party
    // writers lay out CAN FD logs.
    kGroupPerDataGroup,
};

// Where the data bytes of CAN data frames lie.
enum class DataBytesPlace {
    kRecord,  // in the record: a maximum-length field whose used part DataLength gives
    // Values of a variable-length channel: the record holds each value's
    // offset; the values lie in a signal data block ...
    kSignalData,
    // ... or in the records of a variable-length channel group of the same
    // data group, each written before the record that points at it.
    kVlsdGroup,
};

// What a file looks like besides its events.
struct Shape {
    int minor_version = 11;
    // Length of CAN_DataFrame.DataBytes in the record (64 holds every CAN FD
    // frame; 8 suits a classic CAN log).
    uint32_t can_data_bytes = 64;
    Layout layout = Layout::kLogger;
    // CAN_ErrorFrame holds the fields of a data frame (ID, IDE, DLC, Dir, EDL,
    // BRS, ESI, DataLength, DataBytes) besides BusChannel and ErrorType, as
    // common third-party writers lay it out; else only the two.
    bool full_error_frames = false;
    // CAN_DataFrame also holds channels that no converter maps: WakeUp,
    // SingleWire, R0 and FrameDuration.
    bool unmapped_channels = false;
    DataBytesPlace data_bytes = DataBytesPlace::kRecord;
};

// A channel group being filled: its block and its channels by signal name.
struct Group {
    mdf::detail::Cg4Block* block = nullptr;
    mdf::IChannel* timestamp = nullptr;
    std::map<std::string, mdf::IChannel*> fields;
    // The variable-length channel group that holds the data bytes; null when
    // they lie elsewhere.
    mdf::detail::Cg4Block* vlsd = nullptr;

    [[nodiscard]] bool Has(const std::string& signal) const { return fields.count(signal) != 0; }
    // Stores `value` into the field of the record being composed.
    void Set(const std::string& signal, uint64_t value) const;
    void SetBytes(const std::string& signal, const Bytes& bytes) const;
};

// One logger file being composed: events are appended one by one in time
// order, then the file is written once.
class Writer {
public:
    // `can_data_bytes` is the length of CAN_DataFrame.DataBytes (64 holds
    // every CAN FD frame; 8 suits a classic CAN log).
    explicit Writer(int minor_version, uint32_t can_data_bytes = 64, Layout layout = Layout::kLogger);
    explicit Writer(const Shape& shape);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void Append(const Event& event);
    // Writes the file with its data stored as `storage` (listed and zipped
    // blocks hold at most `piece` original bytes), and signal data after it.
    // The data buffers are released on the way. Signal data need a stream
    // that can seek back.
    void Write(std::streambuf& out, Storage storage, size_t piece = 4096);

private:
    void AddGroup(Kind kind, uint8_t channel, mdf::detail::Dg4Block& data_group);

    std::unique_ptr<mdf::detail::Mdf4File> file_;
    Shape shape_;
    // Channel groups by kind and, in the group-per-data-group layout for CAN
    // data frames, bus channel (0 otherwise).
    std::map<std::pair<Kind, uint8_t>, Group> groups_;
    std::map<mdf::detail::Dg4Block*, Bytes> data_;  // each data group's records
};

// The logger's containers around a file.
Bytes Compressed(const Bytes& file);
Bytes Encrypted(const Bytes& file, const std::string& password, uint32_t iterations);

}  // namespace logger_file
