// Reading the text of a screenshot back with Debian's tesseract OCR, run as a subprocess with
// fixed arguments, and finding a phrase in what it read despite OCR's small errors.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sb::test {

// How tesseract is to see the page.
enum class Layout {
  Sparse,  // lines anywhere (a whole screen of HUD)
  Line,    // one line of text (a crop around it)
};

// The text tesseract reads in a PNG, or nothing when tesseract cannot be run. No shell is
// involved: the file name is one argument, the others are fixed.
inline std::optional<std::string> ReadText(const std::filesystem::path& png,
                                           Layout layout = Layout::Sparse) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), STDERR_FILENO);
    const std::string file = png.string();
    const char* psm = layout == Layout::Line ? "7" : "11";
    const char* argv[] = {"tesseract", file.c_str(), "stdout", "--psm", psm, nullptr};
    execvp(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// Whether tesseract can be run at all here.
inline bool TesseractRuns() {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (FILE* null = std::fopen("/dev/null", "w")) {
      dup2(fileno(null), STDOUT_FILENO);
      dup2(fileno(null), STDERR_FILENO);
    }
    const char* argv[] = {"tesseract", "--version", nullptr};
    execvp(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Lower case, with every run of white space as one space.
inline std::string Folded(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isspace(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += char(std::tolower(c));
    }
  }
  return out;
}

// The fewest single-character edits that turn `phrase` into some stretch of `text` (both
// folded first): 0 when the phrase is there as it is.
inline std::size_t EditsToFind(const std::string& text, const std::string& phrase) {
  const std::string t = Folded(text), p = Folded(phrase);
  // Column per phrase prefix; a match may start anywhere in the text (row 0 is all zeros).
  std::vector<std::size_t> col(p.size() + 1), next(p.size() + 1);
  for (std::size_t i = 0; i <= p.size(); ++i) col[i] = i;
  std::size_t best = col[p.size()];
  for (char c : t) {
    next[0] = 0;
    for (std::size_t i = 1; i <= p.size(); ++i)
      next[i] = std::min({col[i] + 1, next[i - 1] + 1, col[i - 1] + (p[i - 1] == c ? 0 : 1)});
    col.swap(next);
    best = std::min(best, col[p.size()]);
  }
  return best;
}

// Found, tolerating about one wrong character in six.
inline bool Finds(const std::string& text, const std::string& phrase) {
  return EditsToFind(text, phrase) <= Folded(phrase).size() / 6;
}

}  // namespace sb::test
