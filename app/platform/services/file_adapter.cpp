/*
 * Turns save and pick requests into JSON records for the host's dialogs and turns the answers back
 * into paths or picked files. Both save variants go through one helper that yields no path when
 * the user cancels; the share functions raise that as an error, and saveBinaryFile turns the error
 * back into an empty result. Picking builds its extension filter first, then checks the shape of
 * the answer and the size limit before a file is returned. Nothing is kept between calls.
 */
#include "app/platform/services/file_adapter.h"

#include <algorithm>

#include "app/platform/bridge/calling_convention.h"
#include "base/base64.h"

namespace kestrova::app {
namespace {

constexpr const char* kInvalidPickResponse = "Invalid desktop file pick response.";

HostBridge& fileBridge(const HostBridgePtr& bridge) {
  if (!bridge)
    throw AppError(kFileBridgeUnavailable);
  return *bridge;
}

// A missing member and a member of another type both count as absent, so callers need only one
// test.
std::optional<std::string> optionalText(const Json& record, const char* name) {
  const auto found = record.find(name);
  if (found == record.end() || !found->is_string())
    return std::nullopt;
  return found->get<std::string>();
}

// An answer that is no object, or that has no text under path, is treated as a cancelled dialog.
// Host failures are not caught here and reach the caller.
std::optional<std::string> saveFile(const HostBridgePtr& bridge, const Json& record) {
  const Json answer = invokeHostCommand(fileBridge(bridge), "desktop_save_text_file", record);
  return answer.is_object() ? optionalText(answer, "path") : std::nullopt;
}

// Keeps the order of first appearance, which matters when several MIME types map to the same
// extension.
void addOnce(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end())
    list.push_back(item);
}

}  // namespace

std::string shareTextFile(const HostBridgePtr& bridge, const std::string& filename,
                          const std::string& text) {
  const auto path = saveFile(bridge, Json{{"suggestedFileName", filename}, {"contents", text}});
  if (!path)
    throw FileExportCanceledError();
  return *path;
}

std::string shareBinaryFile(const HostBridgePtr& bridge, const std::string& filename,
                            const std::string& bytes) {
  // JSON strings must be valid UTF-8, which arbitrary bytes are not, so the contents travel as
  // Base64 and the extra flag marks them as such.
  const auto path = saveFile(bridge, Json{{"suggestedFileName", filename},
                                          {"contents", base64Encode(bytes)},
                                          {"base64Encoded", true}});
  if (!path)
    throw FileExportCanceledError();
  return *path;
}

std::optional<std::string> saveBinaryFile(const HostBridgePtr& bridge, const std::string& filename,
                                          const std::string& bytes,
                                          const std::function<bool()>& isCurrent) {
  // The caller's state may change while the dialog is open, so it is asked before opening and
  // again after closing. The second check only withholds the path; the file has been saved by
  // then. Without a callback the request counts as current.
  if (isCurrent && !isCurrent())
    return std::nullopt;
  try {
    auto path = shareBinaryFile(bridge, filename, bytes);
    if (isCurrent && !isCurrent())
      return std::nullopt;
    return path;
  } catch (const FileExportCanceledError&) {
    // Only cancellation becomes an empty result. A missing bridge or a host failure still throws.
    return std::nullopt;
  }
}

std::vector<std::string> extensionsForMimeTypes(const std::vector<std::string>& mimeTypes) {
  std::vector<std::string> extensions;
  for (const auto& type : mimeTypes) {
    // Types are compared as exact text, and one not named here adds nothing. text/csv together
    // with text/plain gives csv, txt once each.
    if (type == "text/csv" || type == "text/comma-separated-values" || type == "text/plain") {
      addOnce(extensions, "csv");
      addOnce(extensions, "txt");
    } else if (type == "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet") {
      addOnce(extensions, "xlsx");
    } else if (type == "application/vnd.ms-excel") {
      addOnce(extensions, "xls");
    }
  }
  return extensions;
}

std::optional<PickedFile> pickSharedFile(const HostBridgePtr& bridge,
                                         const PickFileOptions& options) {
  Json record = Json::object();
  // The MIME types are translated only when no extensions were given; the two lists are not
  // merged.
  record["extensions"] = options.fileExtensions.empty() ? extensionsForMimeTypes(options.mimeTypes)
                                                        : options.fileExtensions;
  if (options.maxBytes)
    record["maxBytes"] = *options.maxBytes;
  if (options.binary)
    record["binary"] = true;
  Json answer;
  try {
    answer = invokeHostCommand(fileBridge(bridge), "desktop_pick_file", record);
  } catch (const HostRejection& rejection) {
    // The host refuses an oversized file with the same code: raise it as the validation error.
    if (std::string(rejection.what()) == kAttachmentTooLarge)
      throw AppError(kAttachmentTooLarge, kAttachmentTooLarge);
    throw;
  }
  // Null means the user cancelled; any other answer that is no object is an error.
  if (answer.is_null())
    return std::nullopt;
  if (!answer.is_object())
    throw AppError(kInvalidPickResponse);
  PickedFile file;
  const auto fileName = optionalText(answer, "fileName");
  if (!fileName)
    throw AppError(kInvalidPickResponse);
  file.fileName = *fileName;
  file.mimeType = optionalText(answer, "mimeType");
  // The size is taken only when it is a whole number of zero or more; otherwise it stays 0.
  const auto size = answer.find("size");
  if (size != answer.end() && size->is_number_integer() && size->get<int64_t>() >= 0)
    file.size = size->get<uint64_t>();
  file.text = optionalText(answer, "text");
  file.base64 = optionalText(answer, "base64");
  // The limit itself is allowed: with maxBytes 1000, a reported size of 1000 passes and 1001
  // fails.
  if (options.maxBytes && file.size > *options.maxBytes)
    throw AppError(kAttachmentTooLarge, kAttachmentTooLarge);
  return file;
}

}  // namespace kestrova::app
