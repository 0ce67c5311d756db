// Validation of a printer configuration: the rules every adapter shares (printer id, schema
// version, adapter, revision, paper and label stock). Adapter-specific rules are added by the
// printer transport of that adapter. Failures throw PrintingError(invalid_configuration).
// Thread-safe (pure functions).
#pragma once

#include <string>

#include "base/json.h"

namespace kestrova::host {

void validatePrinterConfiguration(const Json& configuration);

// True when the configuration has a label stock (a present, non-null `labelStock`).
bool hasLabelStock(const Json& configuration);

// The members every caller reads after validation.
std::string configurationAdapter(const Json& configuration);
std::string configurationPrinterId(const Json& configuration);

// A number member, or PrintingError(code) when it is absent or not a number.
double numberMember(const Json& object, const char* name, const char* code);

}  // namespace kestrova::host
