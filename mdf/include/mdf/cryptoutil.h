#pragma once
// MD5 checksums (RFC 1321) of files, as MDF 4 attachments store them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mdf {

/// Stores the MD5 digest of the whole file (16 bytes: state words A, B, C, D,
/// each little-endian) in `md5`, which is resized to 16 bytes first. False,
/// with a logged reason, when the file does not exist, cannot be opened or
/// cannot be read.
bool CreateMd5FileChecksum(const std::string& filename,
                           std::vector<std::uint8_t>& md5);

/// The file's digest as 32 upper-case hexadecimal digits; empty on failure.
[[nodiscard]] std::string Md5ToHexText(const std::string& filename);

/// The RFC 1321 compression function over `nblocks` whole 64-byte blocks.
void Md5Transform(std::array<std::uint32_t, 4>& state,
                  const std::uint8_t* blocks, std::size_t nblocks);

}  // namespace mdf
