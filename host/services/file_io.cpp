/*
 * Loops over raw file descriptors that return 0 or an errno value instead of throwing; the caller
 * still owns the descriptor and closes it.
 */
#include "host/services/file_io.h"

#include <unistd.h>

#include <cerrno>

namespace kestrova::host {

int readToEnd(int fd, std::string& out, std::optional<size_t> limit) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    if (got == 0)
      return 0;
    out.append(buffer, static_cast<size_t>(got));
    // With a limit of 10, ten bytes pass and eleven fail.
    if (limit && out.size() > *limit)
      return EFBIG;
  }
}

int writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    // write may accept fewer bytes than offered, so the next round continues from here.
    done += static_cast<size_t>(written);
  }
  return 0;
}

}  // namespace kestrova::host
