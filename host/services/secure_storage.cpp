/*
 * Keeps string values in a credential store and spreads long ones over several entries. The entry
 * under the item's own key decides how the item is read: a chunk header leads to the chunks,
 * anything else is the value itself. That is why the order of writes and removals matters
 * throughout. The public commands check the key, take commandMutex_ and then reach the store
 * through the entry helpers, which all pass through access.
 */
#include "host/services/secure_storage.h"

#include <string_view>
#include <vector>

#include "base/utf16.h"
#include "host/core/command.h"
#include "host/services/messages.h"

namespace kestrova::host {
namespace {

// Made only of key characters, so a chunk name can fail the key check only by its length.
constexpr std::string_view kChunkInfix = ".chunk.";

bool isKeyCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == ':';
}

// Limits are counted in UTF-16 units, but the view advances by the bytes of each chunk. 2500 ASCII
// letters give chunks of 1000, 1000 and 500; an empty value gives none. The loop relies on
// utf16Prefix returning at least one character.
std::vector<std::string> splitIntoChunks(const std::string& value) {
  std::vector<std::string> chunks;
  std::string_view rest = value;
  while (!rest.empty()) {
    std::string chunk = utf16Prefix(rest, kChunkUnits);
    rest.remove_prefix(chunk.size());
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace

bool isValidSecureStorageKey(const std::string& key) {
  if (key.empty() || key.size() > kMaxSecureStorageKeyBytes)
    return false;
  for (const char c : key) {
    if (!isKeyCharacter(c))
      return false;
  }
  return true;
}

std::string chunkKey(const std::string& key, uint64_t index) {
  return key + std::string(kChunkInfix) + std::to_string(index);
}

// The prefix followed by "12" or "+12" gives 12. The prefix alone, or followed by "1x", is an
// ordinary value.
std::optional<uint64_t> parseChunkHeader(const std::string& value) {
  const std::string_view prefix = kChunkHeaderPrefix;
  if (value.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  std::string_view digits = std::string_view(value).substr(prefix.size());
  if (!digits.empty() && digits.front() == '+')
    digits.remove_prefix(1);
  if (digits.empty())
    return std::nullopt;
  uint64_t count = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With count at
    // 1844674407370955161 a digit 5 still fits, and a 6 does not.
    if (count > (UINT64_MAX - digit) / 10)
      return std::nullopt;  // does not fit: an ordinary value
    count = count * 10 + digit;
  }
  return count;
}

// With n bytes left for the index there are 10^n possible names. A key of 246 bytes leaves 256 -
// 253 = 3 digits, so 1000 chunks; one of 245 bytes leaves 4, and 10000 is cut to kMaxChunks. From
// 249 bytes on, no chunk name fits. The loop stops once the cap is reached, so short keys cannot
// overflow the product.
uint64_t maxChunkCount(const std::string& key) {
  // The chunk key of the last index must fit the key length limit.
  const size_t fixed = key.size() + kChunkInfix.size();
  if (fixed >= kMaxSecureStorageKeyBytes)
    return 0;
  const size_t digits = kMaxSecureStorageKeyBytes - fixed;
  uint64_t indices = 1;
  for (size_t i = 0; i < digits && indices < kMaxChunks; ++i)
    indices *= 10;
  return indices < kMaxChunks ? indices : kMaxChunks;
}

SecureStorage::SecureStorage(std::shared_ptr<CredentialStore> store,
                             std::shared_ptr<DiagnosticSink> diagnostics)
    : store_(std::move(store)), diagnostics_(std::move(diagnostics)) {}

namespace {

// Runs one store operation, turning its failure into the command's text.
template <typename Operation>
auto access(const std::string& name, const char* failurePrefix, Operation operation) {
  // Checked for each entry, because chunk names are built after the command has checked the item's
  // key.
  if (!isValidSecureStorageKey(name))
    throw CommandError(messages::kInvalidSecureStorageKey);
  try {
    // Also valid when the operation returns nothing, so one template serves reads, writes and
    // removals.
    return operation();
  } catch (const CredentialStoreError& error) {
    const char* prefix = error.kind() == CredentialStoreError::Kind::Access
                             ? messages::kSecureStorageAccessFailed
                             : failurePrefix;
    throw CommandError(prefix + std::string(error.what()));
  }
}

}  // namespace

std::optional<std::string> SecureStorage::readEntry(const std::string& name) {
  return access(name, messages::kSecureStorageReadFailed, [&] { return store_->read(name); });
}

void SecureStorage::writeEntry(const std::string& name, const std::string& secret) {
  access(name, messages::kSecureStorageWriteFailed, [&] { store_->write(name, secret); });
}

void SecureStorage::removeEntry(const std::string& name) {
  // The store's result is dropped, so only an exception makes a removal fail.
  access(name, messages::kSecureStorageDeleteFailed, [&] { (void)store_->remove(name); });
}

// The range is half open and may be empty or reversed; set relies on that when an item gains
// chunks.
void SecureStorage::removeChunks(const std::string& key, uint64_t from, uint64_t to) {
  for (uint64_t index = from; index < to; ++index)
    removeEntry(chunkKey(key, index));
}

uint64_t SecureStorage::validChunkCount(const std::string& key,
                                        const std::optional<std::string>& stored) {
  if (!stored)
    return 0;
  const auto count = parseChunkHeader(*stored);
  if (!count)
    return 0;
  if (*count > maxChunkCount(key)) {
    diagnostics_->line("Desktop secure storage item " + key +
                       " has a damaged chunk header; its chunks are not followed.");
    return 0;
  }
  return *count;
}

std::optional<std::string> SecureStorage::get(const std::string& key) {
  if (!isValidSecureStorageKey(key))
    throw CommandError(messages::kInvalidSecureStorageKey);
  // Held from the header to the last chunk, so a set cannot replace chunks halfway through the
  // read. The mutex is not recursive: one command must not call another.
  std::lock_guard<std::mutex> hold(commandMutex_);
  auto stored = readEntry(key);
  if (!stored)
    return std::nullopt;
  const auto count = parseChunkHeader(*stored);
  if (!count)
    return stored;
  if (*count > maxChunkCount(key))
    throw CommandError(messages::kSecureStorageDamaged);
  // Chunks are joined in index order, and a missing one fails the whole read instead of returning
  // a shortened value. A header with count 0 reads as an empty string.
  std::string value;
  for (uint64_t index = 0; index < *count; ++index) {
    const auto chunk = readEntry(chunkKey(key, index));
    if (!chunk)
      throw CommandError(messages::kSecureStorageMissingChunk);
    value += *chunk;
  }
  return value;
}

void SecureStorage::set(const std::string& key, const std::string& value) {
  if (!isValidSecureStorageKey(key))
    throw CommandError(messages::kInvalidSecureStorageKey);
  const auto units = utf16Length(value);
  if (!units)
    throw CommandError(std::string(messages::kSecureStorageWriteFailed) + "the value is not text");
  // 1000 units are stored directly, 1001 in chunks. Stored directly, a value made of the prefix
  // and "3" would send get looking for three chunks.
  const bool chunked = *units > kChunkUnits || parseChunkHeader(value).has_value();
  std::vector<std::string> chunks;
  if (chunked) {
    // Checked before anything is written, so a value that cannot be stored changes nothing.
    chunks = splitIntoChunks(value);
    if (chunks.empty())
      chunks.emplace_back();  // a header-like value is never empty, but keep one chunk anyway
    // The last index has the most digits, so checking its name covers all the others. For a key of
    // 246 bytes index 999 gives 256 bytes and still fits; index 1000 does not.
    if (!isValidSecureStorageKey(chunkKey(key, chunks.size() - 1)))
      throw CommandError(messages::kInvalidSecureStorageKey);
    if (chunks.size() > kMaxChunks) {
      throw CommandError(std::string(messages::kSecureStorageWriteFailed) + "the value needs " +
                         std::to_string(chunks.size()) + " chunks; at most " +
                         std::to_string(kMaxChunks) + " are allowed");
    }
  }

  std::lock_guard<std::mutex> hold(commandMutex_);
  const auto stored = readEntry(key);
  // Counted before any write, because the old header is the only record of how many chunks there
  // are.
  const uint64_t oldCount = validChunkCount(key, stored);
  if (!chunked) {
    // The plain value goes in first. From then on nothing leads to the old chunks, and an
    // interruption leaves only unused entries.
    writeEntry(key, value);
    removeChunks(key, 0, oldCount);
    return;
  }
  if (stored && parseChunkHeader(*stored))
    removeEntry(key);  // no reader may see the old header over new chunks
  // Chunks come before the header, so a header never announces chunks that are still to be
  // written. An old plain value stays readable until the header replaces it.
  for (size_t index = 0; index < chunks.size(); ++index)
    writeEntry(chunkKey(key, index), chunks[index]);
  writeEntry(key, kChunkHeaderPrefix + std::to_string(chunks.size()));
  // Going from five chunks to three removes indices 3 and 4.
  removeChunks(key, chunks.size(), oldCount);
}

void SecureStorage::remove(const std::string& key) {
  if (!isValidSecureStorageKey(key))
    throw CommandError(messages::kInvalidSecureStorageKey);
  std::lock_guard<std::mutex> hold(commandMutex_);
  const auto stored = readEntry(key);
  // The key goes before its chunks: if a later removal fails, the item is already absent and not a
  // header with chunks missing.
  removeEntry(key);
  const uint64_t count = validChunkCount(key, stored);
  // A header with count 0 has nothing to remove and skips the sweep. A damaged header also counts
  // as 0 but does not parse to 0, so it falls through to the sweep.
  if (count > 0 || (stored && parseChunkHeader(*stored) == uint64_t{0})) {
    removeChunks(key, 0, count);
    return;
  }
  // No header: remove what an interrupted write may have left. Names that are not valid keys
  // (too long for this key) can never have been written.
  for (uint64_t index = 0; index < kDeleteSweepChunks; ++index) {
    const std::string name = chunkKey(key, index);
    // Names only get longer as the index grows, so the first one that is too long ends the sweep.
    // A key of 248 bytes stops at index 10.
    if (!isValidSecureStorageKey(name))
      break;
    removeEntry(name);
  }
}

}  // namespace kestrova::host
