#include "app/bus_record.h"

#include <new>
#include <utility>

namespace {

// Every field but the data.
void copy_fields(cBusMsgHelper_t* to, const cBusMsgHelper_t* from) {
    to->time = from->time;
    to->channel = from->channel;
    to->id = from->id;
    to->kind = from->kind;
    to->ide = from->ide;
    to->dir = from->dir;
    to->edl = from->edl;
    to->esi = from->esi;
    to->brs = from->brs;
    to->rtr = from->rtr;
    to->dlc = from->dlc;
    to->error_type = from->error_type;
}

}  // namespace

void bus_record_init(cBusMsgHelper_t* record) {
    record->time = 0.0;
    record->channel = 0;
    record->id = 0;
    record->data = short_string{};
    record->kind = bus_record_none;
    record->ide = 0;
    record->dir = 0;
    record->edl = 0;
    record->esi = 0;
    record->brs = 0;
    record->rtr = 0;
    record->dlc = 0;
    record->error_type = 0;
}

bool bus_record_copy(cBusMsgHelper_t* to, const cBusMsgHelper_t* from) {
    if (to == from)
        return true;
    if (!short_string_assign_bytes(&to->data, short_string_data(&from->data), short_string_length(&from->data)))
        return false;
    copy_fields(to, from);
    return true;
}

void bus_record_move(cBusMsgHelper_t* to, cBusMsgHelper_t* from) {
    if (to == from)
        return;
    short_string_drop(&to->data);
    to->data = from->data;
    from->data = short_string{};
    copy_fields(to, from);
}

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

cBusMsgHelper_t& cBusMsgHelper_t::operator=(cBusMsgHelper_t&& other) noexcept {
    bus_record_move(this, &other);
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
