// Saving and picking files through the host's dialogs (desktop_save_text_file, desktop_pick_file).
//
// shareTextFile / shareBinaryFile return the saved path and fail with "File export canceled." when
// the user cancelled; saveBinaryFile answers nullopt instead (also when isCurrent answers false).
// pickSharedFile answers nullopt when cancelled and fails with the validation code
// "attachment_too_large" when the file is larger than maxBytes, even when the host returned it.
// Without a host bridge every operation fails with "Desktop file bridge is not available in this
// runtime.". Thread-safe (stateless).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/bridge/host_bridge.h"

namespace kestrova::app {

inline constexpr const char* kFileExportCanceled = "File export canceled.";
inline constexpr const char* kFileBridgeUnavailable =
    "Desktop file bridge is not available in this runtime.";
inline constexpr const char* kAttachmentTooLarge = "attachment_too_large";

class FileExportCanceledError : public AppError {
 public:
  FileExportCanceledError() : AppError(kFileExportCanceled) {}
};

std::string shareTextFile(const HostBridgePtr& bridge, const std::string& filename,
                          const std::string& text);
std::string shareBinaryFile(const HostBridgePtr& bridge, const std::string& filename,
                            const std::string& bytes);
std::optional<std::string> saveBinaryFile(const HostBridgePtr& bridge, const std::string& filename,
                                          const std::string& bytes,
                                          const std::function<bool()>& isCurrent = {});

struct PickFileOptions {
  std::vector<std::string> mimeTypes;
  std::vector<std::string> fileExtensions;  // wins over mimeTypes when given
  std::optional<uint64_t> maxBytes;
  bool binary = false;  // read as Base64 rather than text
};

struct PickedFile {
  std::string fileName;
  std::optional<std::string> mimeType;
  uint64_t size = 0;
  std::optional<std::string> text;
  std::optional<std::string> base64;
};

// The extensions asked of the dialog for MIME types: CSV or text/plain give csv and txt, the
// spreadsheet type gives xlsx, the legacy spreadsheet type xls, "*/*" nothing.
std::vector<std::string> extensionsForMimeTypes(const std::vector<std::string>& mimeTypes);

std::optional<PickedFile> pickSharedFile(const HostBridgePtr& bridge,
                                         const PickFileOptions& options);

}  // namespace kestrova::app
