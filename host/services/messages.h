// The fixed texts of the host services: secure storage, the HTTP bridge and the file commands.
// Every rejection these commands give is one of these texts, or one of the prefixes followed by
// the underlying error text.
#pragma once

namespace kestrova::host::messages {

// Secure storage.
inline constexpr const char* kInvalidSecureStorageKey = "Invalid secure storage key.";
inline constexpr const char* kSecureStorageAccessFailed =
    "Unable to access desktop secure storage: ";
inline constexpr const char* kSecureStorageReadFailed =
    "Unable to read desktop secure storage item: ";
inline constexpr const char* kSecureStorageWriteFailed =
    "Unable to write desktop secure storage item: ";
inline constexpr const char* kSecureStorageDeleteFailed =
    "Unable to delete desktop secure storage item: ";
inline constexpr const char* kSecureStorageMissingChunk =
    "Desktop secure storage item is missing a chunk.";
// A chunk header that claims more chunks than any write can make (see secure_storage.h).
inline constexpr const char* kSecureStorageDamaged =
    "Desktop secure storage item has a damaged chunk header.";

// HTTP bridge.
inline constexpr const char* kHttpUnsupportedUrl =
    "Desktop HTTP bridge only supports http and https URLs.";
inline constexpr const char* kHttpInvalidMethod = "Invalid desktop HTTP method: ";
inline constexpr const char* kHttpClientBuildFailed = "Unable to build desktop HTTP client: ";
inline constexpr const char* kHttpRequestFailed = "Desktop HTTP request failed: ";
inline constexpr const char* kHttpResponseReadFailed = "Desktop HTTP response read failed: ";
inline constexpr const char* kDownloadFailed = "Desktop binary download failed: ";
inline constexpr const char* kDownloadReadFailed = "Desktop binary response read failed: ";
inline constexpr const char* kUploadFailed = "Desktop multipart upload failed: ";
inline constexpr const char* kUploadInvalidData = "Invalid desktop upload data: ";
inline constexpr const char* kUploadInvalidMimeType = "Invalid desktop upload MIME type: ";

// Files.
inline constexpr const char* kUnresolvablePath = "Unable to resolve selected file path: ";
inline constexpr const char* kAttachmentTooLarge = "attachment_too_large";
inline constexpr const char* kSelectedFilePrefix = "Selected desktop file ";
inline constexpr const char* kNotUtf8Infix = " is not valid UTF-8 text: ";
inline constexpr const char* kSaveFailedPrefix = "Unable to save desktop file to ";
inline constexpr const char* kSupportedFilesFilter = "Supported files";

}  // namespace kestrova::host::messages
