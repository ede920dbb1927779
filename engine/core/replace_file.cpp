#include "engine/core/replace_file.h"

#include <unistd.h>

#include <fstream>
#include <system_error>

namespace sb {

bool ReplaceFile(const std::filesystem::path& file,
                 const std::function<bool(const std::filesystem::path& beside)>& write,
                 std::string& error) {
  std::error_code ec;
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
      error = "could not create " + file.parent_path().string() + ": " + ec.message();
      return false;
    }
  }
  std::filesystem::path beside = file;
  beside += ".tmp-" + std::to_string(::getpid());
  if (!write(beside)) {
    error = "could not write " + beside.string();
    std::filesystem::remove(beside, ec);
    return false;
  }
  std::filesystem::rename(beside, file, ec);
  if (ec) {
    error = "could not rename " + beside.string() + " to " + file.string() + ": " + ec.message();
    std::filesystem::remove(beside, ec);
    return false;
  }
  return true;
}

bool ReplaceFile(const std::filesystem::path& file, std::span<const uint8_t> bytes,
                 std::string& error) {
  return ReplaceFile(
      file,
      [&](const std::filesystem::path& beside) {
        std::ofstream out(beside, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        return !out.fail();
      },
      error);
}

}  // namespace sb
