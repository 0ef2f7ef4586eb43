#pragma once
// The password file: pairs of a quoted key (a device serial number in hex,
// or "default") and a quoted password, read once at start-up, and the lookup
// of a device's password for its encrypted containers. Passwords are JSON
// strings whose escapes are decoded; keys are taken as written.

#include <cstdint>

#include "common/containers.h"
#include "common/strings.h"

// The file read when no password file is named on the command line; a
// missing default file leaves the map empty without a message.
constexpr char password_file_default[] = "passwords.json";

// Reads the password file into `passwords`. `path` is the (normalised) path
// named on the command line, or null for the default file in the current
// folder. A key already present keeps its first password (warning). False
// only when a named file cannot be opened or the pair pattern does not
// compile (error line); a file that cannot be read completely leaves the map
// as it was. Logs the number of passwords at info level.
bool password_file_load(password_map* passwords, const short_string* path);

// The password of a device: the one stored under its serial number as
// "%08X", else the one stored under "default"; null when there is neither.
// The text stays owned by the map.
const short_string* password_lookup(const password_map* passwords, uint32_t serial);

// Wipes every password in the map, then releases the map's storage.
void password_map_wipe(password_map* passwords);
