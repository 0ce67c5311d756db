// The "kestrova" URI scheme of the desktop windows: kestrova://app/<asset path> answers the packed
// asset of that path (host/assets/asset_pack.h) under the windows' content security policy, and
// 404 for anything else. No request ever reaches the file system or the network.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace kestrova::shell {

inline constexpr const char* kAssetScheme = "kestrova";
inline constexpr const char* kAssetOrigin = "kestrova://app/";

// Registers the scheme on context (once per context); csp is sent with every answer.
void registerAssetScheme(WebKitWebContext* context, const std::string& csp);

}  // namespace kestrova::shell
