#include "host/printing/printer_markers.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/sha256.h"
#include "host/printing/printing_error.h"

namespace kestrova::host {

std::filesystem::path CheckedPrinterMarkers::file(NetworkModel model,
                                                  const std::string& endpoint) const {
  const std::string key =
      model == NetworkModel::Receipt ? std::string(kReceiptModelId) + ":" + endpoint : endpoint;
  return folder_ / sha256Hex(key);
}

bool CheckedPrinterMarkers::has(NetworkModel model, const std::string& endpoint) const {
  std::error_code error;
  const auto status = std::filesystem::status(file(model, endpoint), error);
  if (error && error != std::errc::no_such_file_or_directory)
    throw PrintingError(printing_code::kStorageFailed);
  return std::filesystem::is_regular_file(status);
}

bool CheckedPrinterMarkers::write(NetworkModel model, const std::string& endpoint) const {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error)
    return false;
  const int fd = ::open(file(model, endpoint).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  return ::close(fd) == 0;
}

}  // namespace kestrova::host
