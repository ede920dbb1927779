#include "service/server/secret_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace sb::server {

namespace {

constexpr std::size_t kMaxSecret = 4096;

std::optional<std::string> Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

std::optional<std::string> FromFile(const std::string& path, const std::string& what,
                                    std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Fail(error, what + ": cannot open the file " + path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(error, what + ": " + path + " is not a regular file");
  }
  if ((st.st_mode & 077) != 0) {
    ::close(fd);
    return Fail(error, what + ": " + path +
                           " may be read by others than its owner; make it mode 0600 or 0400");
  }
  if (st.st_size > static_cast<off_t>(kMaxSecret)) {
    ::close(fd);
    return Fail(error, what + ": " + path + " is larger than 4 KiB");
  }
  std::string s(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < s.size()) {
    ssize_t n = ::read(fd, s.data() + got, s.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  s.resize(got);
  return s;
}

}  // namespace

std::optional<std::string> ReadSecret(const SecretSource& source, const std::string& what,
                                      std::size_t minBytes, std::string* error) {
  std::optional<std::string> s;
  if (!source.file.empty()) {
    s = FromFile(source.file, what, error);
    if (!s) return s;
  } else if (!source.env.empty()) {
    const char* v = std::getenv(source.env.c_str());
    if (!v) return Fail(error, what + ": the environment variable " + source.env + " is not set");
    s = std::string(v);
    if (s->size() > kMaxSecret) return Fail(error, what + ": " + source.env + " is over 4 KiB");
  } else {
    return Fail(error, what + ": not set");
  }
  if (!s->empty() && s->back() == '\n') s->pop_back();
  if (!s->empty() && s->back() == '\r') s->pop_back();
  if (s->size() < minBytes)
    return Fail(error, what + ": shorter than " + std::to_string(minBytes) + " bytes");
  if (s->find_first_of(std::string("\0\r\n", 3)) != std::string::npos)
    return Fail(error, what + ": holds a line break or a zero byte");
  return s;
}

}  // namespace sb::server
