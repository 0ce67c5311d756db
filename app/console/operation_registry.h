// Every operation the console offers, gathered from the modules' tables. Built once at start-up,
// read-only afterwards (safe to share between threads).
//
// add() refuses (std::logic_error) a table whose operations are not named after its resource, a
// name registered twice, an operation without a permission or a run function, a named action
// without its operation, and list columns that name no field of the resource. These are mistakes
// in our own tables, caught the first time the registry is built.
//
// The registry also holds the modules' sources of error texts (error_texts.h): errorMessage is the
// text the console answers a refusal with in a locale.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/console/error_texts.h"
#include "app/console/operation_table.h"

namespace kestrova::app {

class OperationRegistry {
 public:
  void add(ModuleTable table);

  // The operation of that name, or nullptr.
  const OperationDefinition* find(const std::string& name) const;
  // The resource definition of that key, or nullptr.
  const ResourceDefinition* resource(const std::string& key) const;
  // Every operation, ordered by name.
  std::vector<const OperationDefinition*> operations() const;
  // The resource's definition (describeResource) with its operations: name, permission, "read" or
  // "write", and arguments. nullopt for an unknown key.
  std::optional<Json> describe(const std::string& key) const;
  // The registered resource keys, ordered.
  std::vector<std::string> resourceKeys() const;

  // A module's texts for its errors, asked after those added before it.
  void addErrorTexts(ErrorTextSource source);
  // The text of error for a person reading locale: its own message for "en" (and any locale no
  // source has texts for), else the first text a source gives (the console's own errors first),
  // else its own message.
  std::string errorMessage(const AppError& error, std::string_view locale) const;

 private:
  std::map<std::string, ModuleTable> tables_;                         // by resource key
  std::map<std::string, std::pair<std::string, size_t>> operations_;  // name -> (key, index)
  std::vector<ErrorTextSource> errorTexts_;
};

}  // namespace kestrova::app
