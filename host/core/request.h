// Reading command arguments by exact member names.
//
// A command that takes a record receives it as the member "request" of its argument object.
// RecordReader checks members one at a time: a missing required member or one of the wrong type
// throws CommandError naming the command and the member, before the body does any work. Unknown
// members are ignored; optional members may be absent or null.
//
// Not thread-safe (one reader per command call).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kestrova::host {

class RecordReader {
 public:
  // Reads args["request"]; throws when args is not an object or "request" is missing or not an
  // object.
  static RecordReader request(const std::string& command, const Json& args);
  // Reads the argument object itself (commands whose members sit directly in it).
  static RecordReader arguments(const std::string& command, const Json& args);

  std::string string(const char* name) const;
  uint64_t u64(const char* name) const;
  bool boolean(const char* name) const;
  const Json& array(const char* name) const;
  RecordReader record(const char* name) const;

  std::optional<std::string> optionalString(const char* name) const;
  std::optional<uint64_t> optionalU64(const char* name) const;
  std::optional<bool> optionalBoolean(const char* name) const;
  // nullptr when absent or null; otherwise the array.
  const Json* optionalArray(const char* name) const;
  // An object whose member values are all strings (header maps, form fields).
  std::optional<std::vector<std::pair<std::string, std::string>>> optionalStringMap(
      const char* name) const;
  std::optional<std::vector<std::string>> optionalStringArray(const char* name) const;

  const Json& value() const { return *record_; }

 private:
  RecordReader(std::string command, std::string path, const Json* record)
      : command_(std::move(command)), path_(std::move(path)), record_(record) {}
  const Json* member(const char* name) const;  // nullptr when absent or null
  [[noreturn]] void fail(const char* name, const std::string& detail) const;

  std::string command_;
  std::string path_;  // "request" or "request.file"
  const Json* record_;
};

}  // namespace kestrova::host
