// The MDF input glue, first half: opens one input file through the MDF
// library, checks that it is one of the logger's bus-logging files, reads
// the file information and the metadata texts, closes it again, and carries
// the library's log messages to the converter's logger.
//
// The library reports failures by exceptions; every entry point here runs
// its body inside a guard that catches every exception, whatever its type,
// and turns it into a null result or no effect, so none reaches the
// converter's C-style code.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/io_wrapper.h"
#include "app/mdf_input/fields.h"
#include "app/mdf_input/reader.h"
#include "common/log.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/ifilehistory.h"
#include "mdf/iheader.h"
#include "mdf/imetadata.h"
#include "mdf/isourceinformation.h"
#include "mdf/mdflogstream.h"

namespace {

bool is_tool_code(const std::string& text) { return text.size() == 2 && text == logger_tool_code; }

// The text as a stream extraction into a signed 32-bit number reads it:
// leading white space, an optional sign, digits; 0 when no number starts
// the text, the nearest limit for a number beyond the range.
int32_t parse_int32(const std::string& text) {
    std::istringstream in(text);
    int32_t value = 0;
    in >> value;
    return value;
}

void assign_text(short_string* to, const std::string& text) {
    if (!short_string_assign_bytes(to, text.data(), static_cast<int64_t>(text.size())))
        throw std::bad_alloc();
}

void free_record(mdf_metadata_record* record) {
    short_string* texts[] = {&record->header_xml,  &record->can_source_xml,  &record->lin_source_xml,
                             &record->history_xml, &record->history_comment, &record->tool_id,
                             &record->tool_vendor, &record->tool_version};
    for (short_string* text : texts)
        short_string_drop(text);
    delete record;
}

int32_t bridge_level(mdf::MdfLogSeverity severity) {
    using mdf::MdfLogSeverity;
    switch (severity) {
    case MdfLogSeverity::kInfo:
    case MdfLogSeverity::kNotice: return log_level_info;
    case MdfLogSeverity::kWarning: return log_level_warning;
    case MdfLogSeverity::kError:
    case MdfLogSeverity::kCritical:
    case MdfLogSeverity::kAlert: return log_level_error;
    case MdfLogSeverity::kEmergency: return log_level_fatal;
    default: return 0;  // trace, debug and anything unknown are dropped
    }
}

// The input whose file is open: the library's lines name it, and a
// failure of the glue notes whether memory ran out. The converter reads one
// file at a time.
struct open_input {
    std::string name;  // empty when none is open or it has no name
    const cMdfReader_t* handle = nullptr;
    bool out_of_memory = false;
};
open_input current_input;

// The library's line with the open input's name appended, as the library's
// own lines give it ("... File: <input>"), unless it names it already.
std::string naming_the_input(const std::string& text) {
    const std::string& name = current_input.name;
    if (name.empty() || text.find("File: " + name) != std::string::npos)
        return text;
    const bool sentence = !text.empty() && text.back() == '.';
    return text + (sentence ? " File: " : ". File: ") + name;
}

// The records of an open file taken by the road given; null, the cause
// logged, on a failure.
bus_record_list* records_by(cMdfReader_t* handle, cMdfReader_t::road how) {
    if (!handle || !handle->reader)
        return nullptr;
    try {
        return handle->getIterator(how);
    } catch (...) {
        mdf_log_failure_cause("Read records");
        return nullptr;
    }
}

}  // namespace

void mdf_log_bridge(const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text) {
    const int32_t level = bridge_level(severity);
    if (level == 0 || !log_enabled(level))
        return;
    const uint32_t line = location.line > 0 ? static_cast<uint32_t>(location.line) : 0;
    try {
        log_write_src(location.function.c_str(), location.file.c_str(), line, level, "", "%s",
                      naming_the_input(text).c_str());
    } catch (...) {
        log_write_src(location.function.c_str(), location.file.c_str(), line, level, "", "%s", text.c_str());
    }
}

void mdf_log_failure_cause(const char* step) noexcept {
    try {
        throw;
    } catch (const refused_file& refusal) {
        try {
            LOG(log_level_error, "%s", naming_the_input(refusal.what()).c_str());
        } catch (...) {
            LOG(log_level_error, "%s", refusal.what());
        }
    } catch (const std::bad_alloc&) {
        current_input.out_of_memory = true;
        LOG(log_level_info, "%s: out of memory", step);
    } catch (const std::exception& error) {
        LOG(log_level_info, "%s: %s", step, error.what());
    } catch (...) {
        LOG(log_level_info, "%s: unknown failure", step);
    }
}

void mdf_install_log_bridge() {
    try {
        mdf::SetLogHook1(mdf_log_bridge);
    } catch (...) {
        mdf_log_failure_cause("Install the MDF log hook");
    }
}

cMdfReader_t* mdf_input_open(io_stream* input, const char* name) {
    current_input.handle = nullptr;
    current_input.out_of_memory = false;
    mdf::TakeOutOfMemory();
    try {
        current_input.name = name ? name : "";
        std::shared_ptr<std::streambuf> buffer = std::make_shared<cIO_wrapper>(input);
        std::unique_ptr<cMdfReader_t> handle(new cMdfReader_t());
        handle->reader = std::make_unique<mdf::MdfReader>(std::move(buffer), name ? std::string(name) : std::string());
        mdf::MdfReader& reader = *handle->reader;
        if (!reader.GetFile())
            throw std::runtime_error("Not an MDF file");
        // A tree that broke off while it was read fails the file: nothing
        // may be converted from a part of it.
        if (!reader.ReadEverythingButData() || !reader.GetFile())
            throw std::runtime_error("The block tree could not be read whole");

        const mdf::MdfFile& file = *reader.GetFile();
        if (!is_tool_code(file.ProgramId()))
            throw std::runtime_error("Not written by the logger (program identifier)");
        const int minor = file.MinorVersion();
        if (file.MainVersion() != 4 || (minor != 11 && minor != 20))
            throw std::runtime_error("Unsupported MDF version");
        const mdf::IHeader* header = reader.GetHeader();
        if (!header)
            throw std::runtime_error("No header block");
        const std::vector<mdf::IFileHistory*> histories = header->FileHistories();
        if (histories.size() != 1 || !histories[0])
            throw std::runtime_error("Not exactly one file history entry");
        const mdf::IMetaData* history = histories[0]->MetaData();
        if (!history || !is_tool_code(history->StringProperty("tool_id")) ||
            !history->StringProperty("tool_vendor").empty())
            throw std::runtime_error("Not written by the logger (file history tool)");
        // A file the logger left unfinished is converted only when the
        // library could repair it whole; else frames would be lost.
        if (!reader.IsFinalized())
            throw std::runtime_error("Unfinished file that could not be repaired");
        check_key_channels(*header);
        current_input.handle = handle.get();
        return handle.release();
    } catch (...) {
        mdf_log_failure_cause("Open MDF");
        current_input.name.clear();
        return nullptr;
    }
}

void mdf_input_file_info(cMdfReader_t* handle, mdf_file_info* info) {
    if (!handle || !info || !handle->reader)
        return;
    try {
        const mdf::IHeader* header = handle->reader->GetHeader();
        if (!header)
            return;
        // Whole microseconds: the nanoseconds below are cut, not rounded.
        info->start_time = static_cast<double>(header->StartTime() / 1000) * 1e-6;
        const mdf::IMetaData* metadata = header->MetaData();
        if (!metadata)
            return;
        // The logger keeps its fields one level down, inside the entries of
        // "common_properties"; an entry standing directly there is not one.
        for (const mdf::MetaProperty& entry : metadata->CommonProperties()) {
            for (const mdf::MetaProperty& child : entry.children) {
                if (child.name == "serial number") {
                    const std::string value = child.Value();
                    assign_text(&info->serial, value.substr(0, value.find('\0')));
                } else if (child.name == "session") {
                    info->session = parse_int32(child.Value());
                } else if (child.name == "split") {
                    info->split = parse_int32(child.Value());
                }
            }
        }
    } catch (...) {
        // What was filled before the failure stays; the driver checks it.
        mdf_log_failure_cause("Read file information");
    }
}

bus_record_list* mdf_input_read_records(cMdfReader_t* handle) {
    return records_by(handle, cMdfReader_t::road::streamed_bounded);
}

bus_record_list* mdf_input_read_records_whole(cMdfReader_t* handle) {
    return records_by(handle, cMdfReader_t::road::whole);
}

bus_record_list* mdf_input_read_records_anew(cMdfReader_t* handle) {
    const bool bounds_broke = handle && handle->bounds_broke;
    return records_by(handle, bounds_broke ? cMdfReader_t::road::streamed : cMdfReader_t::road::whole);
}

bool mdf_input_records_passed_over(cMdfReader_t* handle) {
    const mdf::IHeader* header = handle && handle->reader ? handle->reader->GetHeader() : nullptr;
    if (!header)
        return false;
    try {
        for (const mdf::IDataGroup* data_group : header->DataGroups())
            if (data_group && data_group->NofRecordsPassedOver() > 0)
                return true;
        return false;
    } catch (...) {
        // Not known: taken as passed over, so that the input stays.
        mdf_log_failure_cause("Count the records passed over");
        return true;
    }
}

bool mdf_input_take_out_of_memory() {
    // Also where the library caught the failed allocation itself and only
    // answered that the data could not be read.
    const bool in_library = mdf::TakeOutOfMemory();
    return std::exchange(current_input.out_of_memory, false) || in_library;
}

void mdf_input_close(cMdfReader_t* handle) {
    if (!handle)
        return;
    try {
        handle->reader.reset();
    } catch (...) {
        mdf_log_failure_cause("Close MDF");
    }
    if (current_input.handle == handle) {
        current_input.handle = nullptr;
        current_input.name.clear();
    }
    delete handle;
}

mdf_metadata_record* mdf_input_metadata(cMdfReader_t* handle) {
    if (!handle || !handle->reader)
        return nullptr;
    mdf_metadata_record* record = nullptr;
    try {
        record = new mdf_metadata_record{};
        const mdf::IHeader* header = handle->reader->GetHeader();
        const mdf::IMetaData* header_md = header ? header->MetaData() : nullptr;
        if (!header_md)
            throw std::runtime_error("Unexpected NULL ptr");
        assign_text(&record->header_xml, header_md->XmlText());

        const std::vector<mdf::IFileHistory*> histories = header->FileHistories();
        if (histories.empty() || !histories[0])
            throw std::runtime_error("Unexpected NULL ptr");
        record->history_time_ns = histories[0]->TimeNs();
        const mdf::IMetaData* history_md = histories[0]->MetaData();
        if (!history_md)
            throw std::runtime_error("Unexpected NULL ptr");
        assign_text(&record->history_comment, history_md->StringProperty("TX"));
        assign_text(&record->tool_id, history_md->StringProperty("tool_id"));
        assign_text(&record->tool_vendor, history_md->StringProperty("tool_vendor"));
        assign_text(&record->tool_version, history_md->StringProperty("tool_version"));
        assign_text(&record->history_xml, history_md->XmlText());

        for (const mdf::IDataGroup* group : header->DataGroups()) {
            if (!group)
                continue;
            for (const mdf::IChannelGroup* channel_group : group->ChannelGroups()) {
                constexpr uint16_t plain_bus_event = mdf::CgFlag::BusEvent | mdf::CgFlag::PlainBusEvent;
                if (!channel_group || (channel_group->Flags() & plain_bus_event) != plain_bus_event)
                    continue;
                const mdf::ISourceInformation* source = channel_group->SourceInformation();
                if (!source || source->Type() != mdf::SourceType::Bus || !source->MetaData())
                    continue;
                short_string* field = nullptr;
                if (source->Bus() == mdf::BusType::Can)
                    field = &record->can_source_xml;
                else if (source->Bus() == mdf::BusType::Lin)
                    field = &record->lin_source_xml;
                else
                    continue;
                const std::string& xml = source->MetaData()->XmlText();
                if (short_string_length(field) == 0) {
                    assign_text(field, xml);
                } else if (static_cast<size_t>(short_string_length(field)) != xml.size() ||
                           std::memcmp(short_string_data(field), xml.data(), xml.size()) != 0) {
                    throw std::runtime_error("Different metadata");
                }
            }
        }
        return record;
    } catch (...) {
        mdf_log_failure_cause("Read metadata");
        if (record)
            free_record(record);
        return nullptr;
    }
}

void mdf_metadata_record_free(mdf_metadata_record* record) {
    if (record)
        free_record(record);
}
