/*
 * Resolves request paths against the packed asset table and labels each hit with a media type. The
 * request is first reduced to a bare path, then compared for equality with the table's entries.
 */
#include "host/assets/asset_pack.h"

namespace kestrova::host {
namespace {

struct MimeType {
  std::string_view extension;
  std::string_view type;
};

constexpr MimeType kMimeTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".json", "application/json"},
};

}  // namespace

// Compares the end of the path, case included: "a.json" does not end in ".js", so the table's
// order does not matter.
std::string_view assetMimeType(std::string_view path) {
  for (const MimeType& mime : kMimeTypes) {
    if (path.size() >= mime.extension.size() &&
        path.substr(path.size() - mime.extension.size()) == mime.extension)
      return mime.type;
  }
  return "application/octet-stream";
}

std::optional<Asset> findAsset(std::string_view requestPath) {
  // Without a "?" or "#" the result is npos, and substr keeps the whole path.
  const std::size_t end = requestPath.find_first_of("?#");
  std::string_view path = requestPath.substr(0, end);
  while (!path.empty() && path.front() == '/')
    path.remove_prefix(1);
  if (path.empty())
    path = "index.html";
  for (const PackedAsset& asset : packedAssetTable()) {
    // The returned views point into the table, not into requestPath, so they do not depend on the
    // caller's string.
    if (path == asset.path)
      return Asset{asset.path, assetMimeType(asset.path),
                   std::string_view(asset.bytes, asset.size)};
  }
  return std::nullopt;
}

}  // namespace kestrova::host
