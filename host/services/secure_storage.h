// Secure storage: string items in the credential store, long values split over several entries.
//
// Item keys are 1 to 256 bytes of ASCII letters, digits, "-", ".", "_" and ":". A value of at most
// 1000 UTF-16 code units is stored directly under its key. A longer value is cut, without
// splitting a character, into chunks of at most 1000 units stored under key + ".chunk." + i, and
// the key holds the header "__doviklite_chunked_secure_storage_v1:" + the chunk count.
//
// Beyond that stored format:
//   - A short value that would read back as a header is stored in chunked form (one chunk), so
//     every value reads back exactly as written.
//   - An item has at most maxChunkCount(key) chunks: every chunk key must itself be a valid key,
//     and no item has more than kMaxChunks chunks (4 million UTF-16 units). Writes never make
//     more; a stored header that claims more is damaged: reading it fails, and overwriting or
//     deleting the item treats it as a plain value (with a diagnostic line), so no loop runs past
//     that bound.
//   - Writing a chunked value over a chunked item first removes the old header: an interrupted
//     overwrite leaves the item absent or whole, never a header over chunks of two values.
//   - Commands run one at a time (in this process): a chunk key is itself a valid key
//     ("a.chunk.0"), so locking per key would let a command on one item interleave with a
//     command on another item's chunk. The commands are rare and small.
//
// Failures are CommandError with the fixed texts of messages.h. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/core/diagnostics.h"
#include "host/services/credential_store.h"

namespace kestrova::host {

inline constexpr const char* kChunkHeaderPrefix = "__doviklite_chunked_secure_storage_v1:";
inline constexpr size_t kChunkUnits = 1000;
inline constexpr size_t kMaxSecureStorageKeyBytes = 256;
inline constexpr uint64_t kMaxChunks = 4096;
// Chunk names removed by a delete when the key held no header (leftovers of interrupted writes).
inline constexpr uint64_t kDeleteSweepChunks = 64;

bool isValidSecureStorageKey(const std::string& key);
std::string chunkKey(const std::string& key, uint64_t index);
// The chunk count of a header; nullopt for an ordinary value.
std::optional<uint64_t> parseChunkHeader(const std::string& value);
uint64_t maxChunkCount(const std::string& key);

class SecureStorage {
 public:
  SecureStorage(std::shared_ptr<CredentialStore> store,
                std::shared_ptr<DiagnosticSink> diagnostics);

  std::optional<std::string> get(const std::string& key);
  void set(const std::string& key, const std::string& value);
  void remove(const std::string& key);

 private:
  std::optional<std::string> readEntry(const std::string& name);
  void writeEntry(const std::string& name, const std::string& secret);
  void removeEntry(const std::string& name);
  void removeChunks(const std::string& key, uint64_t from, uint64_t to);
  // The chunk count of a stored header within the bound; 0 for no entry, an ordinary value or a
  // damaged header (reported as a diagnostic line).
  uint64_t validChunkCount(const std::string& key, const std::optional<std::string>& stored);

  std::shared_ptr<CredentialStore> store_;
  std::shared_ptr<DiagnosticSink> diagnostics_;
  std::mutex commandMutex_;  // held for the whole of each command
};

}  // namespace kestrova::host
