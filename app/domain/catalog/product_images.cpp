/*
 * Keeps the metadata row of a product's primary picture and replaces it by archiving, not by
 * overwriting. Setting a picture validates the metadata, archives the active row, inserts a new
 * pending one and returns it as the reader sees it; removing stops after the archive step. Rows
 * are tied to the product by its sync id, which is looked up from the numeric id and only for
 * active products.
 */
#include "app/domain/catalog/product_images.h"

#include <array>

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/catalog_services.h"
#include "base/ascii.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

constexpr int64_t kMaxImageBytes = 10 * 1024 * 1024;
constexpr int64_t kMaxImageSide = 10000;
constexpr size_t kMaxUriBytes = 2048;
// The match is exact after lower-casing, so "image/jpg" is refused.
constexpr std::array<const char*, 3> kImageTypes = {"image/jpeg", "image/png", "image/webp"};

// Upper-case digits are refused, so the digest has to be lowered first, as checkedImage does.
bool isSha256(const std::string& text) {
  if (text.size() != 64)
    return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

// The metadata with the digest in lower case; fails on anything a stored picture cannot be.
ProductImageInput checkedImage(const ProductImageInput& image) {
  // Works on a copy, so the caller's input stays as it was and the lower-case forms are what gets
  // stored.
  ProductImageInput checked = image;
  checked.sha256 = asciiLower(image.sha256);
  checked.mimeType = asciiLower(image.mimeType);
  bool knownType = false;
  for (const char* type : kImageTypes)
    knownType = knownType || checked.mimeType == type;
  // Only the metadata is judged; the file itself is not opened, so its size, type and digest are
  // taken as the caller states them.
  const bool valid = knownType && !image.localUri.empty() &&
                     image.localUri.size() <= kMaxUriBytes && image.byteSize > 0 &&
                     image.byteSize <= kMaxImageBytes && image.width > 0 &&
                     image.width <= kMaxImageSide && image.height > 0 &&
                     image.height <= kMaxImageSide && isSha256(checked.sha256);
  if (!valid)
    throw CatalogError("The image must be a JPEG, PNG or WebP picture of at most 10 MB.");
  return checked;
}

std::string activeProductSyncId(TransactionContext& tx, int64_t productId) {
  const auto row = tx.getFirstAsync(
      "SELECT sync_id FROM products WHERE id = ? AND archived_at IS NULL", {productId});
  if (!row)
    throw CatalogError("Product not found or archived.");
  return rows::text(*row, "sync_id");
}

// Archives the product's active primary image; true when there was one.
bool archiveActiveImage(TransactionContext& tx, const std::string& productSyncId,
                        const std::string& now) {
  // Only a picture marked 'synced' turns into 'delete_pending'. One still 'pending' keeps that
  // status, since it has not been marked as uploaded.
  return tx.runAsync(
               "UPDATE local_image_assets SET archived_at = ?, updated_at = ?, upload_status = "
               "CASE upload_status WHEN 'synced' THEN 'delete_pending' ELSE upload_status END "
               "WHERE owner_type = 'product' AND owner_sync_id = ? AND purpose = 'primary' AND "
               "archived_at IS NULL",
               {now, now, productSyncId})
             .changes > 0;
}

}  // namespace

Json readProductPrimaryImage(TransactionContext& tx, const std::string& productSyncId) {
  // The canonical digest is preferred; a newly set picture has only the source digest, so that is
  // the one returned for it.
  const auto row = tx.getFirstAsync(
      "SELECT sync_id, local_uri, mime_type, byte_size, width, height, "
      "COALESCE(canonical_content_sha256, source_content_sha256) AS sha256, upload_status FROM "
      "local_image_assets WHERE owner_type = 'product' AND owner_sync_id = ? AND purpose = "
      "'primary' AND archived_at IS NULL",
      {productSyncId});
  if (!row)
    return nullptr;
  return rows::camelRow(*row);
}

Json setProductPrimaryImage(TransactionContext& tx, const DomainServices& services,
                            int64_t productId, const ProductImageInput& image) {
  requireCatalogAudit(services, "Product");
  requirePermission(services, "products", "update");
  // Runs before the savepoint, so bad metadata fails without touching the database.
  const ProductImageInput checked = checkedImage(image);
  return tx.withSavepoint([&](TransactionContext& sp) {
    const std::string productSyncId = activeProductSyncId(sp, productId);
    const std::string now = catalogNow(services);
    // Must come before the insert: the update matches any active primary row of this product and
    // would archive the new one as well. The result is ignored because a first picture has nothing
    // to replace.
    archiveActiveImage(sp, productSyncId, now);
    // The shared timestamp makes the old row's archived_at equal the new row's created_at.
    sp.runAsync(
        "INSERT INTO local_image_assets (sync_id, owner_type, owner_sync_id, purpose, local_uri, "
        "mime_type, byte_size, width, height, source_content_sha256, upload_status, created_at, "
        "updated_at) VALUES (?, 'product', ?, 'primary', ?, ?, ?, ?, ?, ?, 'pending', ?, ?)",
        {createSyncId("img", *services.clock), productSyncId, checked.localUri, checked.mimeType,
         checked.byteSize, checked.width, checked.height, checked.sha256, now, now});
    // The audit entry identifies the picture by its digest; a removal records null under the same
    // key.
    recordCatalogMutation(sp, services, "products", "update", productSyncId,
                          {{"primaryImage", checked.sha256}});
    return readProductPrimaryImage(sp, productSyncId);
  });
}

bool removeProductPrimaryImage(TransactionContext& tx, const DomainServices& services,
                               int64_t productId) {
  requireCatalogAudit(services, "Product");
  requirePermission(services, "products", "update");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const std::string productSyncId = activeProductSyncId(sp, productId);
    const bool removed = archiveActiveImage(sp, productSyncId, catalogNow(services));
    // Removing when there is no picture succeeds with false and leaves no audit entry.
    if (removed)
      recordCatalogMutation(sp, services, "products", "update", productSyncId,
                            {{"primaryImage", nullptr}});
    return removed;
  });
}

}  // namespace kestrova::app
