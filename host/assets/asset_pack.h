// The assets packed into the executable: the splash page and the front end.
//
// An asset is found by its exact path ("index.html", "vendor/preact-htm.js"); a request path is
// only ever compared with the table, never used to reach a file. Immutable, thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::host {

struct PackedAsset {
  const char* path;
  const char* bytes;
  std::size_t size;
};

struct Asset {
  std::string_view path;
  std::string_view mimeType;
  std::string_view bytes;
};

// Every packed asset (generated at build time).
std::span<const PackedAsset> packedAssetTable();

// The asset of a request path: a leading "/" and a query or fragment are dropped, and "" or "/"
// is "index.html". nullopt for any other path, "..", or an unknown name.
std::optional<Asset> findAsset(std::string_view requestPath);

// The media type for an asset path, by its extension ("application/octet-stream" if unknown).
std::string_view assetMimeType(std::string_view path);

}  // namespace kestrova::host
