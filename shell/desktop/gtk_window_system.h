// The host's windows on GTK 3 (window_system.h): the splash and main windows by label.
//
// GTK may only be touched on the thread that runs the main loop. Every operation called from
// another thread (a command body on a worker) is handed to the main loop and waited for; called on
// the main loop it runs at once. Sizes and positions cross this interface in physical pixels and
// are converted with the monitor's integer scale factor (GTK 3 works in logical pixels).
// A closed window is no longer found. Thread-safe.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "host/core/window_system.h"

namespace kestrova::shell {

class GtkHostWindow;

class GtkWindowSystem final : public host::WindowSystem {
 public:
  GtkWindowSystem();
  ~GtkWindowSystem() override;

  // Registers a window under a label (main loop only). The window system does not own it; it
  // forgets it when GTK destroys it.
  void add(const std::string& label, GtkWindow* window);

  host::Window* window(const std::string& label) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<GtkHostWindow>> windows_;
  std::set<std::string> closed_;
};

}  // namespace kestrova::shell
