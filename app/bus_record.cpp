#include "app/bus_record.h"

#include <new>
#include <utility>

void bus_record_init(cBusMsgHelper_t* record) { new (record) cBusMsgHelper_t(); }

bool bus_record_copy(cBusMsgHelper_t* to, const cBusMsgHelper_t* from) {
    if (to == from)
        return true;
    if (!short_string_assign_bytes(&to->data, short_string_data(&from->data), short_string_length(&from->data)))
        return false;
    to->copy_fields_from(*from);
    return true;
}

void bus_record_move(cBusMsgHelper_t* to, cBusMsgHelper_t* from) { *to = std::move(*from); }

void bus_record_destroy(cBusMsgHelper_t* record) {
    short_string_drop(&record->data);
    record->data = short_string{};
}

cBusMsgHelper_t::cBusMsgHelper_t(const cBusMsgHelper_t& other) {
    bus_record_init(this);
    if (!bus_record_copy(this, &other))
        throw std::bad_alloc();
}

cBusMsgHelper_t& cBusMsgHelper_t::operator=(const cBusMsgHelper_t& other) {
    if (!bus_record_copy(this, &other))
        throw std::bad_alloc();
    return *this;
}

void bus_record_list_init(bus_record_list* list, bus_record_array* records) {
    if (!list)
        return;
    list->records = bus_record_array{};
    if (records)
        list->records.swap(*records);
    list->cursor = 0;
}

bus_record_list* bus_record_list_new(bus_record_array* records) {
    auto* list = new (std::nothrow) bus_record_list{};
    if (list)
        bus_record_list_init(list, records);
    return list;
}

const cBusMsgHelper_t* bus_record_list_next(bus_record_list* list) {
    if (!list || list->cursor >= list->records.size())
        return nullptr;
    return &list->records[list->cursor++];
}

void bus_record_list_free(bus_record_list* list) { delete list; }

void mdf_file_info_destroy(mdf_file_info* info) {
    if (!info)
        return;
    short_string_drop(&info->input_path);
    short_string_drop(&info->output_path);
    short_string_drop(&info->serial);
    *info = mdf_file_info{};
}
