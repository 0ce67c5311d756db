// The Attempt record: its fixed member order and the checks of its shape.
//
// Members, in order: id, scope, receiptId, reference, purpose, automatic, status, createdAt,
// configuration, document, outputHash, rendererVersion, jobId, errorCode, then template,
// sourceRevision and copyIds only when present. Thread-safe (pure functions).
#pragma once

#include <string>

#include "base/json.h"

namespace kestrova::host {

// The attempt in its fixed member order. Members of the wrong type, or required members that are
// missing, throw PrintingError(invalid_attempt); absent nullable members become null.
Json normalizeAttempt(const Json& value);

// A payload read from the store, without the members only the host uses. A payload that is not
// a JSON object, or whose fixed members are missing or of the wrong type, throws
// PrintingError(storage_failed).
Json parseStoredAttempt(const std::string& payload);

// The payload as stored: compact JSON.
std::string serializeAttempt(const Json& attempt);

}  // namespace kestrova::host
