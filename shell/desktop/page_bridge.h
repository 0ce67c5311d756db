// The bridge of the main window's page: window.__KESTROVA__ with core.invoke (host commands),
// call (console operations) and window (the window handle), defined before any page script.
//
// The page posts JSON texts to the script message handler "kestrova" and gets a promise of the
// answer; the business calls made in one turn of the page's event loop travel as one message. Calls
// and host commands run on worker threads, never on the window thread; their answers are returned
// to the page from the main loop. Calls run one after the other (the console is single-threaded
// anyway); host commands run side by side, as the host allows. Window operations (minimise, toggle
// maximise, close, start dragging, set theme; the read-only is-maximised, is-fullscreen, inner
// size and scale factor) are main-loop work and answer at once.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace kestrova::cli {
class FrontEndService;
}

namespace kestrova::shell {

class PageBridge {
 public:
  // service outlives the bridge; window is the main window the handle acts on.
  PageBridge(cli::FrontEndService& service, GtkWindow* window);
  // Runs the main loop (main loop thread only) until every call already made is answered.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Adds the bridge script and the message handler to the view's content manager, and has the
  // view's page told of waiting notices (the event "kestrova-notice" on its window; the page takes
  // them with the call "app.notices").
  // The view's page hears of every change of the window's size or state (the event
  // "kestrova-window-geometry" on its window). view outlives the bridge.
  void install(WebKitWebView* view);
  // Hears the name of every window operation the page asks for, before it runs (main loop only).
  void observeWindowOperations(std::function<void(const std::string&)> observer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::shell
