// Whole-file reads and writes on descriptors, reporting errno values (the callers turn them into
// their own texts). Thread-safe; EINTR is retried.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kestrova::host {

// Appends everything up to the end of the file to out. Returns 0, or the errno of the failing
// read. With a limit, stops as soon as out holds more than limit bytes and returns EFBIG.
int readToEnd(int fd, std::string& out, std::optional<size_t> limit = std::nullopt);

// Writes all bytes; returns 0 or the errno of the failing write.
int writeAll(int fd, const std::string& bytes);

}  // namespace kestrova::host
