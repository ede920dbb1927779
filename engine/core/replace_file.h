// Replacing a file whole: what the engine writes to disk (screenshots, clips, the navigation
// cache) appears at once or not at all, so a reader never sees half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace sb {

// Makes the folders up to `file`, has `write` write the whole content to a file beside it
// ("<file>.tmp-<pid>", so that two processes writing the same file do not share one), and
// renames that over `file`. On failure returns false with `error` saying which step failed and
// removes the file beside, leaving `file` as it was. `write` returns false when it could not
// write all of it.
bool ReplaceFile(const std::filesystem::path& file,
                 const std::function<bool(const std::filesystem::path& beside)>& write,
                 std::string& error);
// The same with the bytes given.
bool ReplaceFile(const std::filesystem::path& file, std::span<const uint8_t> bytes,
                 std::string& error);

}  // namespace sb
