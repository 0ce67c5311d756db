// Whether the process that owns an interrupted submission still runs.
//
// A process id alone can be reused by an unrelated process after the owner died, so the owner is
// recorded as its id plus a start token: the kernel's boot id and the process's start time in
// clock ticks since boot (from /proc). A process counts as the owner only when both match.
// Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::host {

// "<boot id>/<start ticks>" of a running process; nullopt when it does not exist, has already
// exited (a zombie) or its record cannot be read.
std::optional<std::string> processStartToken(int64_t pid);

// This process's id and start token (read once).
int64_t currentProcessId();
const std::string& currentProcessStartToken();

// True while the recorded owner may still run: the id names a live process and, when a start
// token was recorded, that process has the same token. A process whose record cannot be read but
// that the kernel says exists counts as alive (never recover a submission on a guess).
bool ownerIsAlive(int64_t pid, const std::optional<std::string>& recordedToken);

}  // namespace kestrova::host
