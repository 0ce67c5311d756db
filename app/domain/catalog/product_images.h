// The primary image of a product: metadata of a picture kept in the local image store
// (local_image_assets, owner type "product", purpose "primary"). The bytes live in the file the
// local URI names; uploading them is the synchronisation runtime's work. At most one active image
// per product: setting a new one archives the old one.
//
// Writes run in a savepoint of the caller's transaction and record an audit entry; failures are
// CatalogError or PermissionDeniedError and write nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct ProductImageInput {
  std::string localUri;  // where the stored copy lives; non-blank, at most 2048 bytes
  std::string mimeType;  // image/jpeg, image/png or image/webp
  int64_t byteSize = 0;  // 1 to 10 MiB
  int64_t width = 0;     // 1 to 10000 pixels
  int64_t height = 0;
  std::string sha256;  // 64 hexadecimal digits of the stored bytes
};

// {syncId, localUri, mimeType, byteSize, width, height, sha256, uploadStatus}, or null.
Json readProductPrimaryImage(TransactionContext& tx, const std::string& productSyncId);

// The product must be active ("Product not found or archived."); invalid metadata fails "The
// image must be a JPEG, PNG or WebP picture of at most 10 MB." Returns the image as read.
Json setProductPrimaryImage(TransactionContext& tx, const DomainServices& services,
                            int64_t productId, const ProductImageInput& image);
// Archives the active image (an uploaded one is marked for deletion on the server); returns
// whether there was one.
bool removeProductPrimaryImage(TransactionContext& tx, const DomainServices& services,
                               int64_t productId);

}  // namespace kestrova::app
