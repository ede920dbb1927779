// Reads a player's key bindings file for the window (both builds).
#include <fstream>

#include "engine/window/window.h"

namespace sb {

bool LoadKeyBindings(const std::filesystem::path& file, KeyBindings& out, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read key bindings " + file.string();
    return false;
  }
  // Read no more than the parser accepts (one byte over, so that it can say the file is too
  // large).
  std::string text(KeyBindings::kMaxFileBytes + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(in.gcount()));
  std::string why;
  if (!KeyBindings::Parse(text, out, why)) {
    error = file.string() + ": " + why;
    return false;
  }
  return true;
}

}  // namespace sb
