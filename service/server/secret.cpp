/*
 * Makes random secrets and compares an offered one with the one kept. NewSecret fills it from
 * getrandom and turns to FromDevice if that stops short.
 */
#include "service/server/secret.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace sb::server {

namespace {

bool FromDevice(uint8_t* out, std::size_t n) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  return got == n;
}

}  // namespace

Secret NewSecret() {
  Secret s{};
  std::size_t got = 0;
  while (got < s.size()) {
    ssize_t r = ::getrandom(s.data() + got, s.size() - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  // The device refills the whole secret from its start; if that fails too, it throws rather than
  // return one partly zero.
  if (got < s.size() && !FromDevice(s.data(), s.size()))
    throw std::runtime_error("no random source for rejoin tokens");
  return s;
}

bool SameSecret(const Secret& kept, const std::vector<uint8_t>& offered) {
  if (offered.size() != kept.size()) return false;
  volatile uint8_t diff = 0;
  // Runs through every byte without an early exit, so the time taken does not tell where the first
  // difference is.
  for (std::size_t i = 0; i < kept.size(); ++i) diff = diff | (kept[i] ^ offered[i]);
  return diff == 0;
}

}  // namespace sb::server
