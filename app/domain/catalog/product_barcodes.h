// Barcodes for products that have none: typed ones (checked for Code 128 and uniqueness) and
// generated ones (a 12-digit identity code from the product's sync id, else random codes).
//
// Work inside the caller's transaction, in a savepoint; a product is written only while its
// barcode is still blank, so a concurrent change makes the write a no-op. Failures are
// CatalogError with the "barcodes.*" codes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

// SHA-256 of "doviklite:product-barcode:<sync id>", its first 16 hex digits as an unsigned 64-bit
// number, modulo 10^12, as 12 digits with leading zeros.
std::string productIdentityBarcode(const std::string& productSyncId);

struct BarcodeAssignment {
  int64_t productId = 0;
  std::string barcode;
};

// Writes the typed barcodes of products that have none; returns how many were written.
int64_t assignMissingProductBarcodes(TransactionContext& tx, const DomainServices& services,
                                     const std::vector<BarcodeAssignment>& assignments);

// Six random bytes; replaceable in tests.
using BarcodeRandom = std::function<std::string()>;

// Generates a barcode for each selected product without one; returns how many were written.
int64_t generateMissingProductBarcodes(TransactionContext& tx, const DomainServices& services,
                                       const std::vector<int64_t>& productIds,
                                       const BarcodeRandom& random = {});

}  // namespace kestrova::app
