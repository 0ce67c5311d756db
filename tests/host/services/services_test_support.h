// Shared helpers of the services tests: a rejection catcher and a scoped environment variable.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "base/json.h"
#include "host/core/command.h"
#include "host/app/host.h"

namespace kestrova::host::testing {

// The command's rejection text, or "<no rejection>" when it succeeded.
inline std::string rejection(Host& host, const std::string& command, const Json& args) {
  try {
    host.invoke(command, args);
  } catch (const CommandError& error) {
    return error.what();
  }
  return "<no rejection>";
}

inline Json request(Json record) {
  Json args = Json::object();
  args["request"] = std::move(record);
  return args;
}

// Secure-storage request records.
inline Json keyRequest(const std::string& key) {
  Json record = Json::object();
  record["key"] = key;
  return request(record);
}

inline Json setRequest(const std::string& key, const std::string& value) {
  Json record = Json::object();
  record["key"] = key;
  record["value"] = value;
  return request(record);
}

// Sets (or, with nullopt, unsets) one environment variable for the object's lifetime. Not
// thread-safe: use it before the code under test starts threads.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* current = std::getenv(name))
      previous_ = current;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

}  // namespace kestrova::host::testing
