/*
 * Builds three commands, two of which place a user's file choice between a JSON request and the
 * disk. A pick runs from the dialog through resolved, a stat and readWholeFile to pickedFileType,
 * whose answer decides whether the bytes are also returned as text. A save runs from the dialog
 * through resolved and an optional Base64 decoding to writeWholeFile. File errors are thrown as
 * CommandError with the system's text. The print command touches neither dialog nor disk and only
 * checks its arguments.
 */
#include "host/services/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/base64.h"
#include "base/errno_text.h"
#include "base/file_io.h"
#include "base/utf16.h"
#include "host/core/request.h"
#include "host/services/messages.h"
#include "host/services/text_decoding.h"

namespace kestrova::host {
namespace {

struct TypeRow {
  const char* extension;
  PickedFileType type;
};

// Extensions are kept in lower case and without the dot, because pickedFileType compares them in
// that form. The flag marks types whose content is also answered as text.
constexpr TypeRow kTypes[] = {
    {"json", {"application/json", true}},
    {"html", {"text/html", true}},
    {"htm", {"text/html", true}},
    {"csv", {"text/csv", true}},
    {"txt", {"text/plain", true}},
    {"xlsx", {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", false}},
    {"xls", {"application/vnd.ms-excel", false}},
    {"pdf", {"application/pdf", false}},
};

// The system's text alone.
[[noreturn]] void fail(int error) {
  failWithErrno<CommandError>(error, "");
}

// A path as text for answers and messages (a file name need not be UTF-8).
std::string displayPath(const std::filesystem::path& path) {
  return utf8WithReplacement(path.string());
}

// absolute() does not need the file to exist, so the path of a new file to be saved passes as
// well.
std::filesystem::path resolved(const std::filesystem::path& chosen) {
  if (chosen.empty())
    throw CommandError(std::string(messages::kUnresolvablePath) + "the dialog gave no path");
  std::error_code error;
  auto path = std::filesystem::absolute(chosen, error);
  if (error)
    throw CommandError(messages::kUnresolvablePath + error.message());
  return path;
}

// Reads the whole file; fails with the system's error text alone. With a limit, a file that has
// grown beyond it since its size was checked fails as too large instead of being read on.
std::string readWholeFile(const std::filesystem::path& path, const struct stat& info,
                          std::optional<uint64_t> limit) {
  // Directories are let through on purpose: opening one for reading succeeds, and the read then
  // fails with the system's own text for EISDIR.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
    throw CommandError("not a regular file");  // a device or pipe could be read forever
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    fail(errno);
  std::string bytes;
  // The size from stat only reserves memory; the length of the result follows what is really read.
  bytes.reserve(static_cast<size_t>(info.st_size));
  const int error = readToEnd(fd, bytes, limit);
  if (error != 0) {
    ::close(fd);
    // readToEnd returns EFBIG for an exceeded limit, so it is translated only when a limit was
    // given; otherwise it is reported as an ordinary system error.
    if (error == EFBIG && limit)
      throw CommandError(messages::kAttachmentTooLarge);
    fail(error);
  }
  ::close(fd);
  return bytes;
}

Json pickFile(FileDialogs& dialogs, const Json& args) {
  const auto request = RecordReader::request("desktop_pick_file", args);
  const auto extensions = request.optionalStringArray("extensions");
  const auto maxBytes = request.optionalU64("maxBytes");
  const bool binary = request.optionalBoolean("binary").value_or(false);

  FileDialogRequest dialog;
  dialog.kind = FileDialogRequest::Kind::Open;
  // An absent list and an empty one are treated alike: the dialog gets no filter.
  if (extensions && !extensions->empty())
    dialog.filters.push_back(DialogFilter{messages::kSupportedFilesFilter, *extensions});
  const auto chosen = dialogs.ask(dialog);
  if (!chosen)
    return Json(nullptr);
  const auto path = resolved(*chosen);

  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    fail(errno);
  const auto size = static_cast<uint64_t>(info.st_size);
  // The limit itself is allowed: with maxBytes 1000, a file of 1000 bytes passes and one of 1001
  // fails. readToEnd applies the same rule while reading.
  if (maxBytes && size > *maxBytes)
    throw CommandError(messages::kAttachmentTooLarge);
  const std::string bytes = readWholeFile(path, info, maxBytes);

  const auto type = pickedFileType(path);
  Json text = nullptr;
  // The text stays null for binary requests, unknown extensions and types not marked as text. For
  // a text type, invalid UTF-8 fails the whole command instead of giving a null text.
  if (!binary && type && type->text) {
    if (const auto error = utf8ErrorText(bytes)) {
      throw CommandError(messages::kSelectedFilePrefix + displayPath(path) +
                         messages::kNotUtf8Infix + *error);
    }
    text = bytes;
  }
  const std::string name = path.filename().string();
  Json result = Json::object();
  // JSON strings must be UTF-8, but a Linux file name can hold other bytes; such a name is
  // replaced by "import".
  result["fileName"] = isValidUtf8(name) ? name : std::string("import");
  result["mimeType"] = type ? Json(type->mimeType) : Json(nullptr);
  result["size"] = size;
  result["text"] = std::move(text);
  result["base64"] = base64Encode(bytes);
  return result;
}

// Writes into the chosen file itself rather than replacing it, so an existing file keeps its
// permissions and a symbolic link stays a link. The mode 0666, reduced by the umask, matters only
// for a new file.
void writeWholeFile(const std::filesystem::path& path, const std::string& bytes) {
  const auto failSaving = [&](int error) {
    failWithErrno<CommandError>(error, messages::kSaveFailedPrefix + displayPath(path));
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    failSaving(errno);
  if (const int error = writeAll(fd, bytes)) {
    ::close(fd);
    failSaving(error);
  }
  // Some file systems, NFS among them, report a failed write only at close, so its result counts
  // as part of saving.
  if (::close(fd) != 0)
    failSaving(errno);
}

Json saveTextFile(FileDialogs& dialogs, const Json& args) {
  const auto request = RecordReader::request("desktop_save_text_file", args);
  const std::string suggested = request.string("suggestedFileName");
  const std::string contents = request.string("contents");
  const bool base64Encoded = request.optionalBoolean("base64Encoded").value_or(false);

  FileDialogRequest dialog;
  dialog.kind = FileDialogRequest::Kind::Save;
  dialog.suggestedFileName = suggested;
  const auto chosen = dialogs.ask(dialog);
  Json result = Json::object();
  if (!chosen) {
    result["path"] = nullptr;
    return result;
  }
  const auto path = resolved(*chosen);
  std::string bytes = contents;
  // Decoding comes before writeWholeFile because opening the target truncates it: malformed Base64
  // has to throw while an existing file is still untouched.
  if (base64Encoded) {
    auto decoded = base64Decode(contents);
    if (!decoded)
      throw CommandError(base64ErrorText(contents));
    bytes = std::move(*decoded);
  }
  writeWholeFile(path, bytes);
  result["path"] = displayPath(path);
  return result;
}

// The page size must be given as two numbers, even though the answer does not depend on them.
Json printDocument(const Json& args) {
  const auto arguments = RecordReader::arguments("desktop_print_document", args);
  // Width is checked first, so when both are missing the error names width. A null counts as
  // missing.
  for (const char* name : {"width", "height"}) {
    const auto found = arguments.value().find(name);
    if (found == arguments.value().end() || found->is_null()) {
      throw CommandError(std::string("invalid args `") + name +
                         "` for command `desktop_print_document`: command desktop_print_document "
                         "missing required key " +
                         name);
    }
    // Nothing is converted: the string "210" is refused, while integers and fractions both pass.
    if (!found->is_number()) {
      throw CommandError(std::string("invalid args `") + name +
                         "` for command `desktop_print_document`: invalid type: expected a number");
    }
  }
  return Json(false);
}

}  // namespace

// Only the part after the last dot counts: "report.old.CSV" gives "csv". A file named just ".json"
// has no extension by the rules of std::filesystem, so it has no type.
std::optional<PickedFileType> pickedFileType(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (extension.empty())
    return std::nullopt;
  extension.erase(0, 1);  // the dot
  // Lower-cases ASCII letters by hand, so the result does not depend on the locale.
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& row : kTypes) {
    if (extension == row.extension)
      return row.type;
  }
  return std::nullopt;
}

// The pick and save handlers each hold a copy of the shared_ptr, so the dialogs live at least as
// long as those commands. Dereferencing it requires a non-null pointer.
std::vector<Command> fileCommands(std::shared_ptr<FileDialogs> dialogs) {
  std::vector<Command> commands;
  commands.push_back(Command{"desktop_pick_file", Execution::Inline,
                             [dialogs](const Json& args) { return pickFile(*dialogs, args); }});
  commands.push_back(Command{"desktop_save_text_file", Execution::Inline,
                             [dialogs](const Json& args) { return saveTextFile(*dialogs, args); }});
  commands.push_back(Command{"desktop_print_document", Execution::Inline, printDocument});
  return commands;
}

}  // namespace kestrova::host
