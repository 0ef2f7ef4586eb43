/*
 * Parses the MDF main and minor version from the version text and keeps the file path together
 * with a display name. A failed parse is logged and answered with 0 rather than thrown.
 */
#include "mdf/mdffile.h"

#include <exception>
#include <filesystem>
#include <string>

#include "mdf/mdflogstream.h"

namespace mdf {

IAttachment* MdfFile::CreateAttachment() { return nullptr; }

bool MdfFile::IsFinalizeDone() const { return false; }

int MdfFile::MainVersion() const {
  try {
    // Only the first character counts, so "4.20" gives 4; a text without a leading digit makes
    // stoi throw.
    return std::stoi(VersionText().substr(0, 1));
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failure to finding MDF main version. Error: " << err.what();
  }
  return 0;
}

int MdfFile::MinorVersion() const {
  try {
    // Characters after the digits ("4.20 " or "3.30a") are ignored.
    return std::stoi(VersionText().substr(2));
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failure to finding MDF minor version. Error: "
                << err.what();
  }
  return 0;
}

void MdfFile::FileName(const std::string& filename) {
  filename_ = filename;
  // A name that is already set is kept; otherwise the stem becomes the name, e.g. "/data/run1.mf4"
  // gives "run1".
  if (!name_.empty()) {
    return;
  }
  try {
    name_ = std::filesystem::path(filename).stem().string();
  } catch (const std::exception& err) {
    MDF_ERROR() << "Invalid file name detected. Error: " << err.what()
                << ", File: " << filename;
  }
}

}  // namespace mdf
