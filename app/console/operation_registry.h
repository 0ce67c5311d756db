// Every operation the console offers, gathered from the modules' tables. Built once at start-up,
// read-only afterwards (safe to share between threads).
//
// add() refuses (std::logic_error) a table whose operations are not named after its resource, a
// name registered twice, an operation without a permission or a run function, a named action
// without its operation, and list columns that name no field of the resource. These are mistakes
// in our own tables, caught the first time the registry is built.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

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

 private:
  std::map<std::string, ModuleTable> tables_;                         // by resource key
  std::map<std::string, std::pair<std::string, size_t>> operations_;  // name -> (key, index)
};

}  // namespace kestrova::app
