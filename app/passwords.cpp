#include "app/passwords.h"

#include <mbedtls/platform_util.h>

#include <cstdio>
#include <initializer_list>

#include "common/file_system.h"
#include "common/log.h"
#include "common/regex.h"
#include "common/streams.h"

namespace {

// One pair: a quoted key ("default" or hex digits), a colon and a quoted
// password, with white space around each part and an optional comma.
constexpr const char* pair_pattern = "\\s*\"(default|[a-fA-F\\d]*)\"\\s*:\\s*\"(.*?)\"\\s*,?\\s*";
constexpr int32_t pair_pattern_flags = 4;  // not a compile flag: the defaults apply

// Releases a text that may hold passwords, wiping it first.
void wipe_string(short_string* s) {
    mbedtls_platform_zeroize(short_string_data(s), static_cast<size_t>(short_string_length(s)));
    short_string_drop(s);
}

// Reads the whole stream into `text` (set up by this call); false when it
// cannot be read completely.
bool read_all(io_stream* stream, short_string* text) {
    int64_t size = io_stream_size(stream);
    if (size < 0 || size > SHORT_STRING_MAX_CAPACITY)
        return false;
    char* data = short_string_init_sized(text, size, size);
    if (!data)
        return false;
    return io_stream_read(stream, data, static_cast<uint64_t>(size)) == size;
}

// Stores one pair, the map taking both texts over; a key already present
// keeps its first password.
void insert_pair(password_map* passwords, const regex_span& key_span, const regex_span& password_span) {
    short_string key{};
    short_string password{};
    bool stored = false;
    if (short_string_assign_bytes(&key, key_span.start ? key_span.start : "", key_span.length) &&
        short_string_assign_bytes(&password, password_span.start ? password_span.start : "", password_span.length)) {
        string_map_insert_result inserted = string_map_insert(passwords, short_string_data(&key));
        if (inserted.entry && inserted.inserted) {
            inserted.entry->key = key;
            inserted.entry->value = password;
            stored = true;
        }
    }
    if (stored)
        return;
    if (log_enabled(log_level_warning))
        log_write(log_level_warning, nullptr, "Failed to insert key for \"%s\" in password storage",
                  short_string_data(&key));
    short_string_drop(&key);
    wipe_string(&password);
}

}  // namespace

bool password_file_load(password_map* passwords, const short_string* path) {
    if (!passwords)
        return false;
    short_string file_path{};
    if (path) {
        if (!short_string_assign_bytes(&file_path, short_string_data(path), short_string_length(path)))
            return false;
    } else {
        if (!short_string_assign_bytes(&file_path, password_file_default, 14))
            return false;
        path_normalize(&file_path);
    }

    io_stream* stream = file_stream_open(short_string_data(&file_path), 0);
    if (!stream && path) {
        if (log_enabled(log_level_error))
            log_write(log_level_error, nullptr, "Failed to open password file at %s", short_string_data(&file_path));
        short_string_drop(&file_path);
        return false;
    }
    short_string_drop(&file_path);

    bool ok = true;
    short_string text{};
    if (stream && read_all(stream, &text)) {
        regex pattern{};
        if (regex_compile(&pattern, pair_pattern, pair_pattern_flags) != 0) {
            if (log_enabled(log_level_error))
                log_write(log_level_error, nullptr, "Could not parse password file");
            ok = false;
        } else {
            // Each search starts where the previous match ended; text
            // between matches is skipped.
            regex_span match[REGEX_MAX_GROUPS + 1] = {};
            while (regex_match(&pattern, short_string_data(&text), match, REGEX_CONTINUE) == REGEX_MATCH_FOUND &&
                   match[0].length > 0)
                insert_pair(passwords, match[1], match[2]);
        }
        regex_free(&pattern);
    }
    // The stream is closed exactly once, whether the file was read or not.
    io_stream_close(stream);
    wipe_string(&text);
    if (ok && log_enabled(log_level_info))
        log_write(log_level_info, nullptr, "%ld password(s) loaded", static_cast<long>(passwords->count));
    return ok;
}

const short_string* password_lookup(const password_map* passwords, uint32_t serial) {
    if (!passwords || passwords->count == 0)
        return nullptr;
    char key[9];
    std::snprintf(key, sizeof key, "%08X", serial);
    for (const char* name : {static_cast<const char*>(key), "default"}) {
        hash_find_result found = string_map_find(passwords, name);
        if (passwords->bucket_count > 0 && passwords->metadata[found.index] != 0)
            return &passwords->entries[found.index].value;
    }
    return nullptr;
}

void password_map_wipe(password_map* passwords) {
    if (!passwords)
        return;
    for (int32_t i = 0; i < passwords->bucket_count; ++i) {
        if (passwords->metadata[i] != 0) {
            short_string* value = &passwords->entries[i].value;
            mbedtls_platform_zeroize(short_string_data(value), static_cast<size_t>(short_string_length(value)));
        }
    }
    string_map_destroy(passwords);
}
