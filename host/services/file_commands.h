// The file commands: desktop_pick_file, desktop_save_text_file and desktop_print_document.
//
// Picking shows the open dialog (one "Supported files" filter when extensions are given), reads
// the chosen file and answers its name, type (from the table below), size, text (UTF-8, for text
// types unless binary reading was asked) and Base64 content; a file over maxBytes fails with
// "attachment_too_large" before it is read. Saving shows the save dialog and writes the contents
// (UTF-8 text, or bytes decoded from Base64) to the chosen path, creating or truncating it.
// Printing answers false: the host does not print documents itself. A cancelled dialog answers
// null (pick) or a null path (save), never an error. The commands run where they are dispatched
// (they wait for the user); thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "host/core/command.h"
#include "host/core/file_dialogs.h"

namespace kestrova::host {

struct PickedFileType {
  const char* mimeType;
  bool text;
};

// The type of a file by its extension (ASCII case ignored); nullopt when it has no known one.
std::optional<PickedFileType> pickedFileType(const std::filesystem::path& path);

std::vector<Command> fileCommands(std::shared_ptr<FileDialogs> dialogs);

}  // namespace kestrova::host
