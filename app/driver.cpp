#include "app/driver.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/passwords.h"
#include "common/big_memory.h"
#include "common/format.h"
#include "common/generic_file.h"
#include "common/log.h"
#include "common/streams.h"

namespace {

// Deeper folder trees than this are refused; only a folder cycle that the
// identity guard cannot see (a file system without device and inode
// numbers) would get there.
constexpr int max_folder_depth = 4096;

int as_int(int64_t length) { return length > INT32_MAX ? INT32_MAX : static_cast<int>(length); }

// One folder being walked, linked to the folder that contains it.
struct folder_frame {
    const folder_frame* parent;
    bool known;  // device and inode could be read
    dev_t device;
    ino_t inode;
};

bool inside_already(const folder_frame* frame) {
    if (!frame->known)
        return false;
    for (const folder_frame* up = frame->parent; up; up = up->parent) {
        if (up->known && up->device == frame->device && up->inode == frame->inode)
            return true;
    }
    return false;
}

// text + "/" (unless the text is empty or ends in '/') + name.
bool child_path(short_string* out, const char* text, int64_t length, const short_string* name) {
    short_string_resize(out, 0, 0);
    if (length > 0 && !short_string_append_bytes(out, text, length))
        return false;
    if (length > 0 && text[length - 1] != '/' && !short_string_append_bytes(out, "/", 1))
        return false;
    return short_string_append_bytes(out, short_string_data(name), short_string_length(name)) != nullptr;
}

bool is_accepted_extension(const char* path, int64_t length) {
    path_range extension = path_extension(path, length);
    if (extension.length != 3)
        return false;
    short_string lower = short_string_case_convert(extension.data, extension.length, SHORT_STRING_LOWER);
    const char* text = short_string_data(&lower);
    bool accepted =
        short_string_length(&lower) == 3 && (std::memcmp(text, "mf4", 3) == 0 || std::memcmp(text, "mfc", 3) == 0 ||
                                             std::memcmp(text, "mfe", 3) == 0 || std::memcmp(text, "mfm", 3) == 0);
    short_string_drop(&lower);
    return accepted;
}

bool copy_text(short_string* to, const short_string* from) {
    return short_string_assign_bytes(to, short_string_data(from), short_string_length(from)) != nullptr;
}

bool same_text(const short_string* a, const short_string* b) {
    int64_t length = short_string_length(a);
    return length == short_string_length(b) &&
           std::memcmp(short_string_data(a), short_string_data(b), static_cast<size_t>(length)) == 0;
}

// Whether this file continues the previous one of the same device.
bool is_continuation(const mdf_file_info* info, const mdf_file_info* previous) {
    if (short_string_length(&previous->serial) == 0 || !same_text(&info->serial, &previous->serial))
        return false;
    int64_t session = info->session, split = info->split;
    int64_t previous_session = previous->session, previous_split = previous->split;
    if (session == previous_session) {
        if (split == previous_split) {
            LOG(log_level_warning, "Repeated input file (%s, %08u, %08u)", short_string_data(&info->serial),
                static_cast<unsigned>(info->session), static_cast<unsigned>(info->split));
            return true;
        }
        return split == previous_split + 1;
    }
    if (session == previous_session + 1)
        return split == previous_split + 1;
    return false;
}

bool remember_previous(converter* driver, const mdf_file_info* info) {
    mdf_file_info* previous = &driver->previous;
    previous->start_time = info->start_time;
    previous->session = info->session;
    previous->split = info->split;
    return copy_text(&previous->input_path, &info->input_path) &&
           copy_text(&previous->output_path, &info->output_path) && copy_text(&previous->serial, &info->serial);
}

// Whether another input than `input` wrote the output base earlier in the
// run. The same input named twice only rewrites its own logs.
bool output_base_taken(const converter* driver, const short_string* base, const short_string* input) {
    const string_map* bases = &driver->output_bases;
    hash_find_result found = string_map_find(bases, short_string_data(base));
    if (bases->bucket_count == 0 || bases->metadata[found.index] == 0)
        return false;
    return !same_text(&bases->entries[found.index].value, input);
}

void take_output_base(converter* driver, const short_string* base, const short_string* input) {
    string_map_set(&driver->output_bases, short_string_data(base), input);
}

// Notes that the run converted and deleted the input at this path. Should
// memory run out for it, the path counts as missing if named again.
void note_deleted(converter* driver, const char* input, int64_t length) {
    short_string key{};
    if (!short_string_assign_bytes(&key, input, length))
        return;
    string_set_insert_result inserted = string_set_insert(&driver->deleted_inputs, short_string_data(&key));
    if (inserted.entry && inserted.inserted)
        inserted.entry->key = key;  // the set takes the text over
    else
        short_string_drop(&key);
}

// Whether the run converted and deleted the input at this path.
bool was_deleted(const converter* driver, const char* input) {
    const string_set* deleted = &driver->deleted_inputs;
    if (deleted->bucket_count == 0)
        return false;
    return deleted->metadata[string_set_find(deleted, input).index] != 0;
}

// Replaces *stream by the content of every "Generic File" container wrapped
// around it. Returns 0, or the result bits of a failure (*stream then is the
// last stream that was opened and still the caller's to close).
int unwrap_containers(converter* driver, io_stream** stream) {
    generic_file_header header{};
    int levels = 0;
    // Every level's content is bounded by the budget of the file as it came
    // in, so a container nested in a small container cannot expand again by
    // its own, larger size.
    const int64_t content_limit = generic_file_content_limit(io_stream_size(*stream));
    while (generic_file_probe(*stream, &header)) {
        // A compressed payload can reproduce itself; the nesting is bounded.
        if (levels++ == generic_file_max_nesting) {
            LOG(log_level_error, "Containers nested deeper than %d levels", generic_file_max_nesting);
            return convert_failed;
        }
        io_stream* content = nullptr;
        if (header.content_type == generic_file_compressed) {
            LOG(log_level_info, "Found compressed file");
            content = generic_file_open_compressed_within(*stream, &header, content_limit);
            if (!content) {
                LOG(log_level_error, "Could not decompress file");
                return convert_decompress;
            }
        } else if (header.content_type == generic_file_encrypted) {
            LOG(log_level_info, "Found encrypted file");
            const short_string* password = password_lookup(&driver->options->passwords, header.serial);
            if (!password) {
                LOG(log_level_error, "No password found for device %08X", static_cast<unsigned>(header.serial));
                return convert_no_password;
            }
            content = generic_file_open_encrypted(*stream, &header, short_string_data(password),
                                                  static_cast<size_t>(short_string_length(password)));
            if (!content) {
                LOG(log_level_error, "Could not decrypt file");
                return convert_no_password;
            }
        } else {
            return convert_failed;
        }
        io_stream_close(*stream);
        *stream = content;
    }
    return convert_ok;
}

// Hands the records of the list to the handler until they end or one is
// not handled (logged). The list's state tells how it ended.
bool hand_list(record_handler* handler, bus_record_list* records) {
    while (const cBusMsgHelper_t* record = bus_record_list_next(records)) {
        if (!handler->ops->on_record(handler, record)) {
            LOG(log_level_error, "Error during handle record callback");
            return false;
        }
    }
    return true;
}

// Tells the handler of the new file and hands it every record of the open
// MDF file in time order; false on a failure, logged. The records are read
// while they are handed out: a failure found on the way ends the list
// early, after records that were already handled, and the file fails as a
// whole. A list that ends out of order (a group's records went back in
// time) is replaced by the records taken anew: the handler drops what it
// wrote for the file and is told of it anew. The roads, in turn: streamed
// with the bounds of waiting groups; streamed again without them, when a
// bound did not hold; read whole, when the records of a group are not in
// time order. A list read whole never ends out of order.
bool hand_records(converter* driver, const mdf_file_info* info, bool continuation) {
    record_handler* handler = driver->handler;
    if (!handler->ops->on_new_file(handler, info, continuation)) {
        LOG(log_level_error, "Error on new file");
        return false;
    }
    bus_record_list* records = mdf_input_read_records(driver->reader);
    bool handled = records && hand_list(handler, records);
    // Two roads at most follow the first.
    for (int anew = 0; handled && bus_record_list_out_of_order(records) && anew < 2; anew++) {
        bus_record_list_free(records);
        records = nullptr;
        if (!handler->ops->on_end_file(handler, record_end_incomplete)) {
            LOG(log_level_error, "Error during end file callback");
            return false;
        }
        if (!handler->ops->on_new_file(handler, info, continuation)) {
            LOG(log_level_error, "Error on new file");
            return false;
        }
        records = mdf_input_read_records_anew(driver->reader);
        handled = records && hand_list(handler, records);
    }
    if (handled && bus_record_list_failed(records)) {
        LOG(log_level_error, "Could not read the records to their end");
        handled = false;
    }
    bus_record_list_free(records);
    return handled;
}

// The parts of a file's state that tell a change of its content: the file
// itself, its size and its modification time. A change of status alone (a
// mode changed, a link added) moves only the change time.
constexpr uint32_t content_parts =
    file_state_differs_device | file_state_differs_inode | file_state_differs_size | file_state_differs_modified;

// Whether the input's path still names the file that was opened, as it
// stood then (`opened`), in the parts of its state asked for; else `what`
// says what changed: "it is gone", "its path names another file", "its
// status cannot be read: <cause>", or the parts that differ ("size,
// modification time differ").
struct change_text {
    char text[160] = "";
};
bool input_unchanged(converter* driver, const char* input, int64_t length, const file_state* opened, uint32_t parts,
                     change_text& what) {
    file_state now{};
    errno = 0;
    if (!local_fs_file_state(driver->input_fs, input, length, &now)) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            std::snprintf(what.text, sizeof what.text, "it is gone");
        else
            std::snprintf(what.text, sizeof what.text, "its status cannot be read: %s", log_error_text(error));
        return false;
    }
    const uint32_t differs = file_state_compare(&now, opened) & parts;
    if (differs == 0)
        return true;
    if (differs & (file_state_differs_device | file_state_differs_inode)) {
        std::snprintf(what.text, sizeof what.text, "its path names another file");
        return false;
    }
    const struct {
        uint32_t part;
        const char* name;
    } names[] = {{file_state_differs_size, "size"},
                 {file_state_differs_modified, "modification time"},
                 {file_state_differs_changed, "change time"}};
    size_t used = 0;
    int count = 0;
    for (const auto& n : names) {
        if (differs & n.part)
            used += static_cast<size_t>(
                std::snprintf(what.text + used, sizeof what.text - used, "%s%s", count++ > 0 ? ", " : "", n.name));
    }
    std::snprintf(what.text + used, sizeof what.text - used, count > 1 ? " differ" : " differs");
    return false;
}

// Syncs the folders the run made on the way to `log_folder` and the folder
// holding each, so that the logs can still be reached after a power cut once
// the input is gone; a folder is synced once for the entries the run made
// in it (the log folder itself the handler synced with its logs). False
// (logged) when a sync failed; the folders then stay noted.
bool sync_made_folders(converter* driver, path_range log_folder, const char* input, int64_t input_length) {
    string_vector* made = &driver->made_folders;
    bool ok = true;
    bool any = false;
    path_range synced{nullptr, -1};  // the folder synced last
    // Innermost first: each folder's parent is the next folder out, synced once.
    for (int64_t i = made->count; ok && i-- > 0;) {
        const char* text = short_string_data(&made->items[i]);
        const int64_t length = short_string_length(&made->items[i]);
        if (length > log_folder.length || std::memcmp(text, log_folder.data, static_cast<size_t>(length)) != 0)
            continue;  // not on the way to these logs
        any = true;
        const bool done = length == log_folder.length ||
                          (synced.length == length && std::memcmp(synced.data, text, static_cast<size_t>(length)) == 0);
        if (!done && !file_system_sync_folder(driver->output_fs, text, length)) {
            const int error = errno;
            LOG(log_level_error, "Could not sync the folder %s of %.*s: %s", text, as_int(input_length), input,
                std::strerror(error));
            ok = false;
            break;
        }
        synced = path_parent(text, length - 1);
        if (!file_system_sync_folder(driver->output_fs, synced.data, synced.length)) {
            const int error = errno;
            LOG(log_level_error, "Could not sync the folder of %s of %.*s: %s", text, as_int(input_length), input,
                std::strerror(error));
            ok = false;
        }
    }
    if (!ok || !any)
        return ok;
    // On disk now: no later input needs them synced again.
    for (int64_t i = made->count; i-- > 0;) {
        short_string* folder = &made->items[i];
        const int64_t length = short_string_length(folder);
        if (length <= log_folder.length &&
            std::memcmp(short_string_data(folder), log_folder.data, static_cast<size_t>(length)) == 0)
            string_vector_erase(made, folder, folder + 1);
    }
    return true;
}

// Converts one accepted input file: opens it (buffered as the options ask),
// unwraps its containers, opens it as MDF, reads its file information, and
// hands its records in time order to the record handler between on_new_file
// and on_end_file; with -d, removes the input once its logs are in place and on disk.
// `stream` receives the current input stream, which the caller closes when
// it is still set.
int convert_open_file(converter* driver, mdf_file_info* info, io_stream** stream, path_range log_folder) {
    const char* input = short_string_data(&info->input_path);
    int64_t input_length = short_string_length(&info->input_path);

    *stream = file_system_open(driver->input_fs, input, input_length, file_open_read | file_open_binary);
    if (!*stream) {
        LOG(log_level_error, "Could not open input file %.*s", as_int(input_length), input);
        return convert_failed;
    }
    // The file as it was opened, to tell later whether its path still names
    // it unchanged (whatever reads it: a buffer, a mapping or the file
    // itself, containers or not). Only an input of the local file system has
    // such a state.
    file_state opened{};
    const bool watched = file_stream_state(*stream, &opened);

    // A buffer never needs to be larger than the input: the whole input by
    // default, else the size asked for, at most the input's size where that
    // is known.
    int64_t buffer_size = driver->options->buffer_size;
    if (buffer_size != 0) {
        const int64_t input_size = io_stream_size(*stream);
        if (buffer_size < 0 || (input_size >= 0 && input_size < buffer_size))
            buffer_size = input_size;
    }
    if (buffer_size > 0) {
        io_stream* buffered = buffered_stream_new(*stream, true, static_cast<uint64_t>(buffer_size));
        if (!buffered) {
            LOG(log_level_error, "Could not allocate buffer of size %zd", static_cast<ssize_t>(buffer_size));
            driver->out_of_memory = true;
            return convert_failed;
        }
        *stream = buffered;
    }

    int unwrapped = unwrap_containers(driver, stream);
    if (unwrapped != convert_ok)
        return unwrapped;

    driver->reader = mdf_input_open(*stream, input);
    if (!driver->reader) {
        LOG(log_level_error, "Could not open MDF");
        return convert_failed;
    }

    mdf_input_file_info(driver->reader, info);
    if (short_string_length(&info->serial) == 0 || info->session == 0 || info->split == 0) {
        LOG(log_level_error, "Could not parse file header");
        return convert_failed;
    }

    bool continuation = is_continuation(info, &driver->previous);
    remember_previous(driver, info);

    take_output_base(driver, &info->output_path, &info->input_path);
    bool failed = !hand_records(driver, info, continuation);
    // Records beyond a group's cycle count are in no log: the input stays.
    const bool passed_over = !failed && mdf_input_records_passed_over(driver->reader);

    // The input is closed before the file ends, so that the handler learns
    // whether the whole file was read and handled: only then do its logs
    // replace earlier ones.
    mdf_input_close(driver->reader);
    driver->reader = nullptr;
    int closed = io_stream_close(*stream);
    *stream = nullptr;
    if (closed != 0) {
        LOG(log_level_error, "Could not close input file after conversion: %.*s", as_int(input_length), input);
        failed = true;
    }
    // The logs replace earlier ones only when they hold the file as it was:
    // its content is compared, not its status, which a mode changed or a
    // link added moves while the content stays.
    change_text what;
    if (!failed && watched && !input_unchanged(driver, input, input_length, &opened, content_parts, what)) {
        LOG(log_level_error, "%.*s changed while it was converted: %s", as_int(input_length), input, what.text);
        failed = true;
    }
    // With -d the logs must be on disk before the input goes.
    const record_end end = failed                              ? record_end_incomplete
                           : driver->options->delete_converted ? record_end_durable
                                                               : record_end_complete;
    if (!driver->handler->ops->on_end_file(driver->handler, end)) {
        LOG(log_level_error, "Error during end file callback");
        failed = true;
    }
    if (failed)
        return convert_failed;

    if (!driver->options->delete_converted)
        return convert_ok;
    // Records passed over are in no log: the input did not convert completely.
    if (passed_over) {
        LOG(log_level_warning, "Input file kept: not every record of it was converted: %.*s", as_int(input_length),
            input);
        return convert_ok;
    }
    // The logs are in place and on disk, and so must be the folders made to
    // reach them; and the path must still name the file converted, unchanged
    // in every part of its state, its status too: the input is about to go,
    // and any doubt keeps it. A change seen here came after the logs were
    // complete: they hold the file as it was opened and stay; the file
    // converted, only the input is kept.
    if (!sync_made_folders(driver, log_folder, input, input_length))
        return convert_failed;
    if (watched && !input_unchanged(driver, input, input_length, &opened, file_state_differs_all, what)) {
        LOG(log_level_error, "%.*s changed since it was opened: input kept; its logs hold it as it was opened (%s)",
            as_int(input_length), input, what.text);
        return convert_ok;
    }
    errno = 0;
    if (!file_system_remove(driver->input_fs, input, input_length)) {
        const int error = errno;
        LOG(log_level_error, "Could not remove input file after conversion: %.*s: %s", as_int(input_length), input,
            log_error_text(error));
        return convert_ok;
    }
    // Named again later in the run, the input is missing because of this.
    note_deleted(driver, input, input_length);
    return convert_ok;
}

// One accepted input file: output folders, the pipeline, and the clean-up
// that every exit shares.
int convert_file(converter* driver, const char* input, int64_t input_length, const char* output,
                 int64_t output_length) {
    // A note left from before this file is not this file's.
    big_memory_take_shortage();
    // The output base: the output path without its extension.
    path_range extension = path_extension(output, output_length);
    int64_t base_length = output_length;
    if (extension.length > 0) {
        base_length = output_length - extension.length - 1;
        if (base_length < 0)
            base_length = 0;
    }

    mdf_file_info info{};
    bool named = short_string_assign_bytes(&info.input_path, input, input_length) &&
                 short_string_assign_bytes(&info.output_path, output, base_length);
    int result = convert_ok;
    if (!named) {
        driver->out_of_memory = true;
        result = convert_failed;
    } else if (output_base_taken(driver, &info.output_path, &info.input_path)) {
        // A second input with the same output base (a.mf4 beside a.mfe, or
        // a.MF4 beside a.mf4) would overwrite the first one's logs.
        LOG(log_level_error, "Output %s of %.*s was already written by another input",
            short_string_data(&info.output_path), as_int(input_length), input);
        result = convert_failed;
    } else {
        path_range parent = path_parent(output, base_length);
        // With -d the folders made here go on disk before the input goes, so
        // they are noted, and one that cannot be made (or noted) fails the
        // file here; without -d such a folder fails the file when its log is
        // opened.
        const bool noting = driver->options->delete_converted;
        if (driver->create_folders &&
            !file_system_make_folders_noting(driver->output_fs, parent.data, parent.length,
                                             noting ? &driver->made_folders : nullptr) &&
            noting) {
            LOG(log_level_error, "Could not make the folder of %s", short_string_data(&info.output_path));
            result = convert_failed;
        }
        io_stream* stream = nullptr;
        if (result == convert_ok)
            result = convert_open_file(driver, &info, &stream, parent);
        if (driver->reader) {
            mdf_input_close(driver->reader);
            driver->reader = nullptr;
        }
        if (stream)
            io_stream_close(stream);
    }
    mdf_file_info_destroy(&info);
    // Every note is taken, so that none carries over to the next file; a
    // large block that could not be had (the input's buffer, a container's
    // content, the records) counts too.
    const bool glue_out_of_memory = mdf_input_take_out_of_memory();
    const bool block_short = big_memory_take_shortage();
    const bool out_of_memory = std::exchange(driver->out_of_memory, false) || glue_out_of_memory || block_short;
    if (result != convert_ok)
        LOG(log_level_error, "Error during conversion of %.*s%s", as_int(input_length), input,
            out_of_memory ? ": out of memory" : "");
    return result;
}

int convert_path(converter* driver, const char* input, int64_t input_length, const char* output, int64_t output_length,
                 const folder_frame* parent, int depth) {
    file_stat st{};
    if (!file_system_stat(driver->input_fs, input, input_length, &st)) {
        LOG(log_level_fatal, "Error during stat of %.*s, exiting", as_int(input_length), input);
        return convert_failed;
    }
    switch (st.kind) {
    case file_kind_folder: break;
    case file_kind_missing:
        if (was_deleted(driver, input)) {
            // Named twice with -d: converted and deleted the first time. Not
            // a missing input: every frame of it is in its logs.
            LOG(log_level_error, "%.*s was already converted and deleted in this run", as_int(input_length), input);
            return convert_ok;
        }
        LOG(log_level_warning, "Could not find input file/folder %.*s", as_int(input_length), input);
        return convert_missing;
    case file_kind_file:
        if (!is_accepted_extension(input, input_length))
            return convert_ok;
        return convert_file(driver, input, input_length, output, output_length);
    default: return convert_unexpected;
    }

    // A folder reached again through a symbolic link to one of the folders
    // it lies in would be walked without end.
    folder_frame frame{parent, false, 0, 0};
    frame.known = local_fs_identity(driver->input_fs, input, input_length, &frame.device, &frame.inode);
    if (inside_already(&frame))
        return convert_ok;
    if (depth >= max_folder_depth) {
        LOG(log_level_error, "Folder nesting too deep at %.*s", as_int(input_length), input);
        return convert_failed;
    }

    folder_listing listing{};
    file_system_list(driver->input_fs, input, input_length, &listing);
    int result = convert_ok;
    short_string child_input{}, child_output{};
    for (folder_listing_iterator it = folder_listing_begin(&listing); it.entry; folder_listing_next(&it)) {
        if (!child_path(&child_input, input, input_length, &it.entry->name) ||
            !child_path(&child_output, output, output_length, &it.entry->name)) {
            // The entry's path could not even be put together.
            LOG(log_level_error, "Error during conversion of %.*s%s%s: out of memory", as_int(input_length), input,
                input_length > 0 && input[input_length - 1] != '/' ? "/" : "", short_string_data(&it.entry->name));
            result |= convert_failed;
            continue;
        }
        result |= convert_path(driver, short_string_data(&child_input), short_string_length(&child_input),
                               short_string_data(&child_output), short_string_length(&child_output), &frame, depth + 1);
    }
    short_string_drop(&child_input);
    short_string_drop(&child_output);
    folder_listing_free(&listing);
    return result;
}

}  // namespace

converter* converter_new(file_system* input_fs, file_system* output_fs, bool create_folders, converter_options* options,
                         record_handler* handler) {
    if (!input_fs || !output_fs || !options || !handler)
        return nullptr;
    auto* driver = static_cast<converter*>(std::calloc(1, sizeof(converter)));
    if (!driver)
        return nullptr;
    driver->input_fs = input_fs;
    driver->output_fs = output_fs;
    driver->create_folders = create_folders;
    driver->options = options;
    driver->handler = handler;
    mdf_install_log_bridge();
    return driver;
}

void converter_free(converter* driver) {
    if (!driver)
        return;
    if (driver->reader)
        mdf_input_close(driver->reader);
    mdf_file_info_destroy(&driver->previous);
    string_map_destroy(&driver->output_bases);
    string_vector_destroy(&driver->made_folders);
    string_set_destroy(&driver->deleted_inputs);
    std::free(driver);
}

int converter_convert_path(converter* driver, const char* input_path, int64_t input_length, const char* output_path,
                           int64_t output_length) {
    if (!driver || input_length < 0 || output_length < 0)
        return convert_failed;
    return convert_path(driver, input_path, input_length, output_path, output_length, nullptr, 0);
}

int converter_convert_inputs(converter* driver, const string_vector* inputs) {
    if (!driver || !inputs)
        return convert_failed;
    int result = convert_ok;
    short_string output{};
    for (int64_t i = 0; i < inputs->count; i++) {
        const short_string* input = &inputs->items[i];
        const char* text = short_string_data(input);
        int64_t length = short_string_length(input);
        if (!copy_text(&output, input)) {
            result |= convert_failed;
            continue;
        }
        if (!driver->options->no_append_root) {
            file_stat st{};
            if (!file_system_stat(driver->input_fs, text, length, &st)) {
                LOG(log_level_fatal, "Could not query %.*s for information", as_int(length), text);
                short_string_drop(&output);
                return convert_unexpected;
            }
            if (st.kind == file_kind_folder) {
                const void* slash = std::memchr(text, '/', static_cast<size_t>(length));
                int64_t at = slash ? static_cast<const char*>(slash) - text : length;
                if (!short_string_move_tail(&output, at, at + 4)) {
                    result |= convert_failed;
                    continue;
                }
                std::memcpy(short_string_data(&output) + at, "_out", 4);
            }
        }
        result |=
            converter_convert_path(driver, text, length, short_string_data(&output), short_string_length(&output));
    }
    short_string_drop(&output);
    return result;
}
