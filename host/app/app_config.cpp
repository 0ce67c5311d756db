/*
 * Builds the application's fixed configuration in code and derives from it the texts a web page
 * host needs: the content security policy and the script that describes the window chrome.
 * embeddedAppConfig is the source, and the other functions take the configuration as an argument
 * and keep no state. The window labels tie them together: the chrome functions look up "main", so
 * renaming that label makes the init script throw.
 */
#include "host/app/app_config.h"

#include <stdexcept>

#include "base/json.h"
#include "host/app/version.h"

namespace kestrova::host {

// Returns the first window with exactly this label, or null. The pointer goes into the windows
// list, so it is valid only while the configuration lives and that list is unchanged.
const WindowConfig* AppConfig::window(const std::string& label) const {
  for (const auto& candidate : windows) {
    if (candidate.label == label)
      return &candidate;
  }
  return nullptr;
}

// Fields not set here keep the defaults of their types.
AppConfig embeddedAppConfig() {
  AppConfig config;
  config.version = kPackageVersion;

  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = kProductName;
  main.width = 1440;
  main.height = 900;
  main.minWidth = 960;
  main.minHeight = 640;
  main.createdAtStart = false;
  main.visible = false;

  WindowConfig splash;
  splash.label = "splashscreen";
  splash.page = "splashscreen.html";
  splash.title = kProductName;
  splash.width = 680;
  splash.height = 440;
  splash.resizable = false;
  splash.decorations = false;
  splash.skipTaskbar = true;

  config.windows = {main, splash};
  return config;
}

// Joins each directive with its sources, separated by "; " and with none at the end: "default-src
// 'self'; script-src 'self'; ...". Browsers need the inner single quotes around keywords such as
// 'self'; without them the word is read as a host name.
std::string contentSecurityPolicy(const AppConfig& config) {
  const std::vector<std::pair<std::string, std::string>> directives = {
      {"default-src", "'self'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' data: blob: asset: http://localhost:* http://127.0.0.1:* https:"},
      {"font-src", "'self' data:"},
      {"media-src", "'self' blob:"},
      {"connect-src",
       "ipc://localhost http://ipc.localhost http://localhost:* http://127.0.0.1:* https:"},
      {"frame-src",
       config.videoEmbedOrigin + " https://*/learning/videos/ http://*:*/learning/videos/"},
      {"worker-src", "'self' blob:"},
  };
  std::string policy;
  for (const auto& [directive, sources] : directives) {
    if (!policy.empty())
      policy += "; ";
    policy += directive + " " + sources;
  }
  return policy;
}

// Without a main window the title falls back to the product name, so this function can be called
// alone where the init script refuses.
std::string desktopChromeDescriptor(const AppConfig& config) {
  const WindowConfig* main = config.window("main");
  Json descriptor = Json::object();
  descriptor["platform"] = "windows";
  descriptor["title"] = main != nullptr ? main->title : config.productName;
  return descriptor.dump();
}

std::string desktopChromeInitScript(const AppConfig& config) {
  if (config.window("main") == nullptr) {
    throw std::runtime_error("Missing main window configuration");
  }
  // The JSON text is pasted in as a JavaScript object literal. A property defined this way with
  // only a value is read-only, so page scripts cannot assign another object to it.
  return "Object.defineProperty(window, '__DOVIK_DESKTOP_CHROME__', { value: " +
         desktopChromeDescriptor(config) + " });";
}

std::vector<std::string> capabilityPermissions() {
  return {"core:default",
          "core:window:allow-minimize",
          "core:window:allow-toggle-maximize",
          "core:window:allow-close",
          "core:window:allow-start-dragging",
          "core:window:allow-set-theme",
          "core:window:allow-is-maximized",
          "core:window:allow-is-fullscreen",
          "core:window:allow-inner-size",
          "core:window:allow-scale-factor"};
}

}  // namespace kestrova::host
