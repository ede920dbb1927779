// getrandom(2) for the browser build: emscripten's C library declares it but leaves it out;
// getentropy (the page's crypto.getRandomValues) takes at most 256 bytes a call.
#include <unistd.h>

#include <algorithm>
#include <cstddef>

extern "C" ssize_t getrandom(void* buffer, size_t size, unsigned) {
  auto* p = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const size_t n = std::min<size_t>(256, size - done);
    if (getentropy(p + done, n) != 0) return done ? ssize_t(done) : -1;
    done += n;
  }
  return ssize_t(done);
}
