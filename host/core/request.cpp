/*
 * Turns a command's JSON arguments into typed values, or throws a CommandError that names the
 * command and the argument. A reader starts at the "request" member or at the argument object
 * itself, and record() steps down into nested objects. Required getters call their optional
 * counterparts, which look the member up through member() and check its type; failures go through
 * fail() to invalidArgs(). Readers keep a pointer into the caller's JSON, not a copy, so that JSON
 * must outlive them.
 */
#include "host/core/request.h"

#include "host/core/command.h"

namespace kestrova::host {
namespace {

[[noreturn]] void invalidArgs(const std::string& command, const std::string& argument,
                              const std::string& detail) {
  throw CommandError("invalid args `" + argument + "` for command `" + command + "`: " + detail);
}

}  // namespace

// A null "request" counts as missing, so it gets the missing-key text rather than the type error.
RecordReader RecordReader::request(const std::string& command, const Json& args) {
  if (!args.is_object())
    invalidArgs(command, "request", "command arguments must be an object");
  const auto found = args.find("request");
  if (found == args.end() || found->is_null()) {
    invalidArgs(command, "request", "command " + command + " missing required key request");
  }
  if (!found->is_object())
    invalidArgs(command, "request", "invalid type: expected a record");
  return RecordReader(command, "request", &*found);
}

// Null arguments read as an empty record, so a command with only optional members can be called
// without any. The empty object is static because the returned reader keeps its address.
RecordReader RecordReader::arguments(const std::string& command, const Json& args) {
  static const Json kEmpty = Json::object();
  if (args.is_null())
    return RecordReader(command, "", &kEmpty);
  if (!args.is_object())
    invalidArgs(command, "args", "command arguments must be an object");
  return RecordReader(command, "", &args);
}

// With path "request.file" and a missing "name", the argument reported is `request.file` and only
// the detail mentions `name`; with an empty path the argument is `name` itself.
void RecordReader::fail(const char* name, const std::string& detail) const {
  // Members read straight from the argument object are the command's arguments themselves.
  invalidArgs(command_, path_.empty() ? std::string(name) : path_, detail);
}

const Json* RecordReader::member(const char* name) const {
  const auto found = record_->find(name);
  if (found == record_->end() || found->is_null())
    return nullptr;
  return &*found;
}

namespace {
// The unsigned test comes first because a value such as 2^63 would turn negative when read as
// int64_t. Signed storage passes only from zero up; floating-point numbers, even 3.0, are refused.
bool isU64(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}
}  // namespace

// A wrong type has already thrown in optionalString(), so no value here means absent or null. An
// empty string is present and is returned.
std::string RecordReader::string(const char* name) const {
  const auto value = optionalString(name);
  if (!value)
    fail(name, std::string("missing field `") + name + "`");
  return *value;
}

uint64_t RecordReader::u64(const char* name) const {
  const auto value = optionalU64(name);
  if (!value)
    fail(name, std::string("missing field `") + name + "`");
  return *value;
}

// Tests presence, not the value: a member set to false is returned as false.
bool RecordReader::boolean(const char* name) const {
  const auto value = optionalBoolean(name);
  if (!value)
    fail(name, std::string("missing field `") + name + "`");
  return *value;
}

// The reference points into the caller's JSON and is valid only as long as that is.
const Json& RecordReader::array(const char* name) const {
  const Json* value = optionalArray(name);
  if (value == nullptr)
    fail(name, std::string("missing field `") + name + "`");
  return *value;
}

RecordReader RecordReader::record(const char* name) const {
  const Json* value = member(name);
  if (value == nullptr)
    fail(name, std::string("missing field `") + name + "`");
  if (!value->is_object()) {
    fail(name, std::string("invalid type for field `") + name + "`: expected a record");
  }
  // The path grows by one name per level: "request" and "file" give "request.file", while an empty
  // path gives just "file".
  return RecordReader(command_, path_.empty() ? name : path_ + "." + name, value);
}

std::optional<std::string> RecordReader::optionalString(const char* name) const {
  const Json* value = member(name);
  if (value == nullptr)
    return std::nullopt;
  if (!value->is_string()) {
    fail(name, std::string("invalid type for field `") + name + "`: expected a string");
  }
  return value->get<std::string>();
}

std::optional<uint64_t> RecordReader::optionalU64(const char* name) const {
  const Json* value = member(name);
  if (value == nullptr)
    return std::nullopt;
  if (!isU64(*value)) {
    fail(name, std::string("invalid type for field `") + name + "`: expected u64");
  }
  return value->get<uint64_t>();
}

std::optional<bool> RecordReader::optionalBoolean(const char* name) const {
  const Json* value = member(name);
  if (value == nullptr)
    return std::nullopt;
  if (!value->is_boolean()) {
    fail(name, std::string("invalid type for field `") + name + "`: expected a boolean");
  }
  return value->get<bool>();
}

const Json* RecordReader::optionalArray(const char* name) const {
  const Json* value = member(name);
  if (value == nullptr)
    return nullptr;
  if (!value->is_array()) {
    fail(name, std::string("invalid type for field `") + name + "`: expected a sequence");
  }
  return value;
}

// An empty object gives an empty list, not nullopt. Null is not skipped inside the map: one null
// or other non-string value rejects the whole field.
std::optional<std::vector<std::pair<std::string, std::string>>> RecordReader::optionalStringMap(
    const char* name) const {
  const Json* value = member(name);
  if (value == nullptr)
    return std::nullopt;
  if (!value->is_object()) {
    fail(name, std::string("invalid type for field `") + name + "`: expected a map");
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (auto it = value->begin(); it != value->end(); ++it) {
    if (!it.value().is_string()) {
      fail(name,
           std::string("invalid type for a value of field `") + name + "`: expected a string");
    }
    entries.emplace_back(it.key(), it.value().get<std::string>());
  }
  return entries;
}

std::optional<std::vector<std::string>> RecordReader::optionalStringArray(const char* name) const {
  const Json* value = optionalArray(name);
  if (value == nullptr)
    return std::nullopt;
  std::vector<std::string> items;
  for (const auto& item : *value) {
    if (!item.is_string()) {
      fail(name,
           std::string("invalid type for an element of field `") + name + "`: expected a string");
    }
    items.push_back(item.get<std::string>());
  }
  return items;
}

}  // namespace kestrova::host
