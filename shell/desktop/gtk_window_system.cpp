/*
 * Runs window operations for callers on any thread by handing each one to the GTK main loop and
 * blocking until its result or exception comes back. GtkWindowSystem::add wraps a GtkWindow in a
 * record under a label, and window() hands out a bare pointer to that record. When GTK destroys
 * the window, the handler connected in add hides the label and marks the record, so operations
 * that need the window throw through a pointer still held. The mutex guards the two label
 * containers, while the destroyed mark is used on the main loop.
 */
#include "shell/desktop/gtk_window_system.h"

#include <cmath>
#include <functional>
#include <future>
#include <stdexcept>

namespace kestrova::shell {
namespace {

// Runs work on the main loop and waits for it; exceptions travel back to the caller.
template <typename Result>
Result onMainLoop(std::function<Result()> work) {
  // Queueing from the loop's own thread and then waiting would block the very loop that has to run
  // the job, so the work runs directly here.
  if (g_main_context_is_owner(g_main_context_default()))
    return work();
  struct Job {
    std::function<Result()> work;
    std::promise<Result> promise;
  };
  // The job can live on this stack frame because result.get() below does not return before the
  // main loop has fulfilled the promise.
  Job job{std::move(work), {}};
  std::future<Result> result = job.promise.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        try {
          // A std::promise<void> takes no value, so void work needs its own branch.
          if constexpr (std::is_void_v<Result>) {
            job->work();
            job->promise.set_value();
          } else {
            job->promise.set_value(job->work());
          }
        } catch (...) {
          // The exception must not unwind through GLib's C frames; it is stored here and rethrown
          // by result.get() on the calling thread.
          job->promise.set_exception(std::current_exception());
        }
        return G_SOURCE_REMOVE;
      },
      &job);
  return result.get();
}

host::MonitorInfo monitorInfo(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  // GDK reports the work area in logical pixels, so position and size are both multiplied: 1920 x
  // 1040 at scale 2 becomes 3840 x 2080.
  return host::MonitorInfo{area.x * scale, area.y * scale,
                           static_cast<uint32_t>(area.width * scale),
                           static_cast<uint32_t>(area.height * scale), static_cast<double>(scale)};
}

}  // namespace

class GtkHostWindow final : public host::Window {
 public:
  explicit GtkHostWindow(GtkWindow* window) : window_(window) {}
  // Main loop only: GTK destroyed the window.
  void markDestroyed() { destroyed_ = true; }

  std::optional<host::MonitorInfo> currentMonitor() override {
    return onMainLoop<std::optional<host::MonitorInfo>>(
        [this]() -> std::optional<host::MonitorInfo> {
          requireAlive();
          // A window that was never shown may have no GdkWindow yet; realizing creates one, so the
          // monitor can be asked for while the window is still hidden.
          gtk_widget_realize(GTK_WIDGET(window_));
          GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
          if (gdkWindow == nullptr)
            return std::nullopt;
          GdkMonitor* monitor =
              gdk_display_get_monitor_at_window(gdk_window_get_display(gdkWindow), gdkWindow);
          if (monitor == nullptr)
            return std::nullopt;
          return monitorInfo(monitor);
        });
  }
  std::optional<host::MonitorInfo> primaryMonitor() override {
    return onMainLoop<std::optional<host::MonitorInfo>>([]() -> std::optional<host::MonitorInfo> {
      GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
      // Some displays, Wayland ones among them, name no primary monitor; the first monitor stands
      // in.
      if (monitor == nullptr)
        monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
      if (monitor == nullptr)
        return std::nullopt;
      return monitorInfo(monitor);
    });
  }
  host::PhysicalSize outerSize() override {
    return onMainLoop<host::PhysicalSize>([this] {
      requireAlive();
      GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
      // Frame extents mean something only for a window on the screen, so a hidden one answers its
      // inner size.
      if (gdkWindow == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window_)))
        return innerLocked();
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdkWindow, &frame);
      const int scale = scaleLocked();
      return host::PhysicalSize{static_cast<uint32_t>(frame.width * scale),
                                static_cast<uint32_t>(frame.height * scale)};
    });
  }
  host::PhysicalSize innerSize() override {
    return onMainLoop<host::PhysicalSize>([this] {
      requireAlive();
      return innerLocked();
    });
  }
  void setMinInnerSize(host::PhysicalSize size) override {
    onMainLoop<void>([this, size] {
      requireAlive();
      const int scale = scaleLocked();
      GdkGeometry hints{};
      // Integer division rounds down: 1001 physical pixels at scale 2 give 500 logical ones.
      hints.min_width = static_cast<int>(size.width) / scale;
      hints.min_height = static_cast<int>(size.height) / scale;
      gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    });
  }
  void setInnerSize(host::PhysicalSize size) override {
    onMainLoop<void>([this, size] {
      requireAlive();
      const int scale = scaleLocked();
      // GTK requires at least 1 in each direction, and 1 physical pixel at scale 2 would divide to
      // 0.
      gtk_window_resize(window_, std::max(1, static_cast<int>(size.width) / scale),
                        std::max(1, static_cast<int>(size.height) / scale));
    });
  }
  void setOuterPosition(int32_t x, int32_t y) override {
    onMainLoop<void>([this, x, y] {
      requireAlive();
      const int scale = scaleLocked();
      gtk_window_move(window_, x / scale, y / scale);
    });
  }
  void show() override {
    onMainLoop<void>([this] {
      requireAlive();
      gtk_widget_show(GTK_WIDGET(window_));
      if (!gtk_widget_get_visible(GTK_WIDGET(window_)))
        throw std::runtime_error("the window did not become visible");
    });
  }
  void close() override {
    onMainLoop<void>([this] {
      requireAlive();
      // Destroying emits "destroy" inside this call, and the handler from add then takes the
      // system's mutex, so the mutex must not be held here. A second close throws in requireAlive.
      gtk_widget_destroy(GTK_WIDGET(window_));
    });
  }
  void setFocus() override {
    onMainLoop<void>([this] {
      requireAlive();
      gtk_window_present(window_);
    });
  }

 private:
  void requireAlive() const {
    if (destroyed_)
      throw std::runtime_error("the window is closed");
  }
  // The Locked suffix means "already on the main loop": no mutex is involved, and callers reach
  // these helpers from inside onMainLoop.
  int scaleLocked() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }
  host::PhysicalSize innerLocked() const {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    const int scale = scaleLocked();
    return host::PhysicalSize{static_cast<uint32_t>(width * scale),
                              static_cast<uint32_t>(height * scale)};
  }

  GtkWindow* window_;
  bool destroyed_ = false;
};

GtkWindowSystem::GtkWindowSystem() = default;
GtkWindowSystem::~GtkWindowSystem() = default;

void GtkWindowSystem::add(const std::string& label, GtkWindow* window) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_[label] = std::make_unique<GtkHostWindow>(window);
    closed_.erase(label);
  }
  // Belongs to the signal connection, which deletes it when the closure goes. The system pointer
  // is bare, so the system must outlive the window.
  struct Forget {
    GtkWindowSystem* system;
    std::string label;
  };
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* forget = static_cast<Forget*>(data);
        std::lock_guard<std::mutex> lock(forget->system->mutex_);
        // The record stays alive (a caller may hold it) but is no longer found, and its
        // operations fail from now on.
        forget->system->closed_.insert(forget->label);
        forget->system->windows_.at(forget->label)->markDestroyed();
      }),
      new Forget{this, label}, [](gpointer data, GClosure*) { delete static_cast<Forget*>(data); },
      static_cast<GConnectFlags>(0));
}

host::Window* GtkWindowSystem::window(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = windows_.find(label);
  return found == windows_.end() || closed_.count(label) != 0 ? nullptr : found->second.get();
}

}  // namespace kestrova::shell
