#include "app/passwords.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <initializer_list>

#include "common/file_system.h"
#include "common/log.h"
#include "common/regex.h"
#include "common/streams.h"

namespace {

// One pair: a quoted key ("default" or hex digits), a colon and a quoted
// password, with white space around each part and an optional comma. The
// password is a run of backslash escapes and of characters other than '"',
// '\\' and a line end, so an escaped quote does not end it; a single
// backslash may also stand right before the closing quote (a password that
// ends in a backslash, written without escaping it). The matcher takes the
// longest pair, so that reading only wins when no later quote on the line
// closes the text.
constexpr const char* pair_pattern = "\\s*\"(default|[a-fA-F\\d]*)\"\\s*:\\s*\"((\\\\.|[^\"\\\\])*\\\\?)\"\\s*,?\\s*";
constexpr int32_t pair_pattern_flags = 4;  // not a compile flag: the defaults apply

// Releases a text that may hold passwords, wiping it first.
void wipe_string(short_string* s) {
    OPENSSL_cleanse(short_string_data(s), static_cast<size_t>(short_string_length(s)));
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

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The UTF-16 code unit of a "\uXXXX" escape at p (end bounds the text), or
// -1 when there is none.
int32_t unicode_escape_at(const char* p, const char* end) {
    if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
        return -1;
    int32_t unit = 0;
    for (int i = 2; i < 6; ++i) {
        int digit = hex_value(p[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Decodes the JSON string escapes of a password as written in the file into
// `out` (set up by this call): \" \\ \/ \b \f \n \r \t, and \uXXXX as UTF-8,
// a surrogate pair making one code point. A backslash that starts no valid
// escape (a lone surrogate included) is kept as written. The text is decoded
// in place into storage of its own length, which no escape can exceed, so no
// other copy of the password is made.
bool decode_password(const char* text, int64_t length, short_string* out) {
    char* data = short_string_init_sized(out, length, length);
    if (!data)
        return false;
    const char* p = text;
    const char* end = text + length;
    int64_t n = 0;
    while (p < end) {
        if (*p != '\\' || end - p < 2) {
            data[n++] = *p++;
            continue;
        }
        char simple = 0;
        switch (p[1]) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        default: break;
        }
        if (simple) {
            data[n++] = simple;
            p += 2;
            continue;
        }
        int32_t unit = unicode_escape_at(p, end);
        uint32_t code_point = 0;
        int taken = 0;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            int32_t low = unicode_escape_at(p + 6, end);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code_point =
                    0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
                taken = 12;
            }
        } else if (unit >= 0 && (unit < 0xDC00 || unit > 0xDFFF)) {
            code_point = static_cast<uint32_t>(unit);
            taken = 6;
        }
        if (taken == 0) {
            // No valid escape: the backslash stands for itself.
            data[n++] = *p++;
            continue;
        }
        n += utf8_encode(data + n, code_point);
        p += taken;
    }
    short_string_set_length(out, n);
    return true;
}

// Stores one pair, the map taking both texts over; a key already present
// keeps its first password.
void insert_pair(password_map* passwords, const regex_span& key_span, const regex_span& password_span) {
    short_string key{};
    short_string password{};
    bool stored = false;
    if (short_string_assign_bytes(&key, key_span.start ? key_span.start : "", key_span.length) &&
        decode_password(password_span.start ? password_span.start : "", password_span.length, &password)) {
        string_map_insert_result inserted = string_map_insert(passwords, short_string_data(&key));
        if (inserted.entry && inserted.inserted) {
            inserted.entry->key = key;
            inserted.entry->value = password;
            stored = true;
        }
    }
    if (stored)
        return;
    LOG(log_level_warning, "Failed to insert key for \"%s\" in password storage", short_string_data(&key));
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
        if (!short_string_assign_bytes(&file_path, password_file_default, sizeof password_file_default - 1))
            return false;
        path_normalize(&file_path);
    }

    io_stream* stream = file_stream_open(short_string_data(&file_path), file_stream_read);
    if (!stream && path) {
        LOG(log_level_error, "Failed to open password file at %s", short_string_data(&file_path));
        short_string_drop(&file_path);
        return false;
    }
    short_string_drop(&file_path);

    bool ok = true;
    short_string text{};
    if (stream && read_all(stream, &text)) {
        regex pattern{};
        if (regex_compile(&pattern, pair_pattern, pair_pattern_flags) != 0) {
            LOG(log_level_error, "Could not parse password file");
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
    if (ok)
        LOG(log_level_info, "%ld password(s) loaded", static_cast<long>(passwords->count));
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
            OPENSSL_cleanse(short_string_data(value), static_cast<size_t>(short_string_length(value)));
        }
    }
    string_map_destroy(passwords);
}
