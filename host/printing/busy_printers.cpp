#include "host/printing/busy_printers.h"

#include <set>

#include "base/poisonable_mutex.h"
#include "host/printing/printing_error.h"

namespace kestrova::host {
namespace {

PoisonableMutex<std::set<std::string>>& busyEndpoints() {
  static PoisonableMutex<std::set<std::string>> endpoints;
  return endpoints;
}

}  // namespace

BusyPrinterClaim::BusyPrinterClaim(std::string endpoint) : endpoint_(std::move(endpoint)) {
  bool inserted = false;
  try {
    inserted = busyEndpoints().lock()->insert(endpoint_).second;
  } catch (const PoisonedError&) {
  }
  if (!inserted)
    throw PrintingError(printing_code::kPrinterBusy);
}

BusyPrinterClaim::~BusyPrinterClaim() {
  try {
    busyEndpoints().lock()->erase(endpoint_);
  } catch (const PoisonedError&) {
  }
}

bool isPrinterBusy(const std::string& endpoint) {
  try {
    return busyEndpoints().lock()->contains(endpoint);
  } catch (const PoisonedError&) {
    return true;
  }
}

}  // namespace kestrova::host
