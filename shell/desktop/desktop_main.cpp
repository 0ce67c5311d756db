// kestrova-desktop: the desktop application. A splash window at once, the main window hidden
// with the front end loading in it, revealed when the front end asks (desktop_show_main_window),
// as the host's fitting computes. One process per data folder.
//
// KESTROVA_DESKTOP_PROBE=<folder> (tests and the start-up benchmark): once the main window shows
// the loaded front end, write splash.png and main.png (snapshots of the two pages) and probe.json
// (what was seen, with the time since start) into the folder and quit.
// KESTROVA_DESKTOP_PROBE_CALLS=<n> (the benchmark): before that, time n calls of a cheap read
// ("workspace.settings") from the page, one after the other, and add the time to probe.json.
// KESTROVA_DESKTOP_PROBE_SCRIPT=<file> (tests): then run the body of an async function from the
// file in the page and add its result to probe.json as "script"; the window operations the page
// asked for are in "windowOperations", and "mainClosedByPage" is set when the page closed the
// window. KESTROVA_DESKTOP_TRACE=1: time stamps of the start-up and of the page's calls on standard
// error (start_trace.h).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "base/app_paths.h"
#include "base/file_io.h"
#include "base/json.h"
#include "cli/front_end_service.h"
#include "host/app/app_config.h"
#include "host/core/private_files.h"
#include "shell/desktop/asset_scheme.h"
#include "shell/desktop/gtk_window_system.h"
#include "shell/desktop/page_bridge.h"
#include "shell/desktop/page_calls.h"
#include "shell/desktop/page_channel.h"
#include "shell/desktop/start_trace.h"

namespace {

namespace host = kestrova::host;
namespace shell = kestrova::shell;

struct Desktop {
  host::AppConfig config = host::embeddedAppConfig();
  std::shared_ptr<shell::GtkWindowSystem> windows = std::make_shared<shell::GtkWindowSystem>();
  std::unique_ptr<kestrova::cli::FrontEndService> service;
  std::unique_ptr<shell::PageBridge> bridge;
  std::unique_ptr<shell::PageChannel> channel;  // none: the page's calls take script messages
  WebKitWebContext* context = nullptr;
  GtkWindow* splash = nullptr;
  GtkWindow* main = nullptr;
  WebKitWebView* splashView = nullptr;
  WebKitWebView* mainView = nullptr;
  // Probe
  std::filesystem::path probe;
  bool splashSeen = false;     // the splash window was mapped on the screen
  double splashShownMs = -1;   // when (since start)
  bool splashLoaded = false;   // its page finished loading while it was still open
  bool splashPainted = false;  // and its snapshot was written before the reveal closed it
  double mainShownMs = -1;     // when the main window was mapped
  kestrova::Json windowOperations = kestrova::Json::array();  // what the page asked of the window
  bool reportWritten = false;
  kestrova::Json probeReport = kestrova::Json::object();
};

GtkWindow* createWindow(const host::WindowConfig& config, WebKitWebView* view) {
  // The pages are forms and tables: painting them in software spares the GL start (most of a
  // second where GL is itself software, as on virtual machines) and GL driver troubles.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width),
                              static_cast<int>(config.height));
  if (config.minWidth > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.minWidth);
    hints.min_height = static_cast<int>(config.minHeight);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_skip_taskbar_hint(window, config.skipTaskbar);
  if (config.centred)
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  return window;
}

std::string pageUri(const host::WindowConfig& config) {
  return std::string(shell::kAssetOrigin) + config.page;
}

// The front end draws the main window's title bar, with its own minimise, maximise or restore and
// close buttons, and moves the window by it: the system title bar goes. An empty title bar widget
// that is never shown keeps GTK's client-side frame, and with it the resize edges.
void useOwnTitleBar(GtkWindow* window) {
  gtk_window_set_titlebar(window, gtk_fixed_new());
}

// ---- probe ------------------------------------------------------------------------------------
void writeSnapshot(WebKitWebView* view, const std::filesystem::path& file, GAsyncReadyCallback then,
                   gpointer data) {
  struct Snapshot {
    std::filesystem::path file;
    GAsyncReadyCallback then;
    gpointer data;
  };
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer raw) {
        std::unique_ptr<Snapshot> snapshot(static_cast<Snapshot*>(raw));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface != nullptr) {
          cairo_surface_write_to_png(surface, snapshot->file.c_str());
          cairo_surface_destroy(surface);
        } else {
          std::cerr << "snapshot failed: " << (error ? error->message : "?") << "\n";
          g_clear_error(&error);
        }
        if (snapshot->then)
          snapshot->then(source, result, snapshot->data);
      },
      new Snapshot{file, then, data});
}

// Writes probe.json once (with the window operations the page asked for).
void writeReport(Desktop& desktop) {
  if (desktop.reportWritten)
    return;
  desktop.reportWritten = true;
  desktop.probeReport["windowOperations"] = desktop.windowOperations;
  kestrova::replaceFile(desktop.probe / "probe.json", desktop.probeReport.dump(2) + "\n");
}

// Runs the body of an async function in the main page; its result goes into probe.json under key
// (a failure under key + "Error"), then next runs. args: the function's arguments, or nullptr.
void runInPage(Desktop& desktop, const std::string& body, GVariant* args, std::string key,
               void (*next)(Desktop&)) {
  struct Run {
    Desktop* desktop;
    std::string key;
    void (*next)(Desktop&);
  };
  webkit_web_view_call_async_javascript_function(
      desktop.mainView, body.c_str(), -1, args, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Run> run(static_cast<Run*>(data));
        kestrova::Json& report = run->desktop->probeReport;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          char* json = jsc_value_to_json(value, 0);
          report[run->key] = kestrova::Json::parse(json ? json : "null", nullptr, false);
          g_free(json);
          g_object_unref(value);
        } else {
          report[run->key + "Error"] = error ? error->message : "?";
          g_clear_error(&error);
        }
        run->next(*run->desktop);
      },
      new Run{&desktop, std::move(key), next});
}

// Snapshots the main page once it has been laid out and painted at the window's size (on a busy
// machine the reveal's resize may reach the page after the page reported itself loaded), then
// writes the report and closes the window.
void snapshotAndQuit(Desktop& desktop) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(desktop.main, &width, &height);
  runInPage(
      desktop,
      "const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));"
      "for (let i = 0; i < 200 && (innerWidth !== width || innerHeight !== height); i++)"
      "  await frame();"
      "await frame();"
      "return [innerWidth, innerHeight];",
      g_variant_new_parsed("{'width': <%i>, 'height': <%i>}", width, height), "pageSize",
      [](Desktop& desktop) {
        writeSnapshot(
            desktop.mainView, desktop.probe / "main.png",
            +[](GObject*, GAsyncResult*, gpointer data) {
              auto* desktop = static_cast<Desktop*>(data);
              writeReport(*desktop);
              gtk_window_close(desktop->main);
            },
            &desktop);
      });
}

// KESTROVA_DESKTOP_PROBE_PRINT=<pdf file> (tests): after the script, the page is printed through
// the web view's print operation to that PDF file with the probe's own settings (A4, the file
// printer, no dialog), as a person prints it through the print dialog; "printed" (true, or the
// failure's text) joins probe.json. Then snapshots and quits.
void printThenFinish(Desktop& desktop) {
  const char* pdf = std::getenv("KESTROVA_DESKTOP_PROBE_PRINT");
  if (pdf == nullptr) {
    snapshotAndQuit(desktop);
    return;
  }
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(std::filesystem::absolute(pdf).c_str(), nullptr, &error);
  if (uri == nullptr) {
    desktop.probeReport["printed"] = error != nullptr ? error->message : "no file address";
    g_clear_error(&error);
    g_object_unref(settings);
    snapshotAndQuit(desktop);
    return;
  }
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  GtkPageSetup* page = gtk_page_setup_new();
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(page, a4);
  gtk_paper_size_free(a4);
  WebKitPrintOperation* operation = webkit_print_operation_new(desktop.mainView);
  webkit_print_operation_set_print_settings(operation, settings);
  webkit_print_operation_set_page_setup(operation, page);
  g_object_unref(settings);
  g_object_unref(page);
  g_signal_connect(operation, "failed",
                   G_CALLBACK(+[](WebKitPrintOperation*, GError* failure, gpointer data) {
                     static_cast<Desktop*>(data)->probeReport["printed"] = failure->message;
                   }),
                   &desktop);
  g_signal_connect(operation, "finished",
                   G_CALLBACK(+[](WebKitPrintOperation* finished, gpointer data) {
                     auto* desktop = static_cast<Desktop*>(data);
                     if (!desktop->probeReport.contains("printed"))
                       desktop->probeReport["printed"] = true;
                     g_object_unref(finished);
                     snapshotAndQuit(*desktop);
                   }),
                   &desktop);
  webkit_print_operation_print(operation);
}

// Runs the page script of KESTROVA_DESKTOP_PROBE_SCRIPT (the body of an async function), adds its
// result to probe.json as "script", then prints (printThenFinish), snapshots and quits. The script
// may close the window: the report is then written as the window goes (watchMain).
void runScriptThenFinish(Desktop& desktop) {
  const char* file = std::getenv("KESTROVA_DESKTOP_PROBE_SCRIPT");
  if (file == nullptr) {
    snapshotAndQuit(desktop);
    return;
  }
  std::ifstream in(file);
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  runInPage(desktop, script, nullptr, "script", [](Desktop& desktop) {
    if (desktop.windows->window("main") != nullptr)
      printThenFinish(desktop);
  });
}

// Times n page calls (KESTROVA_DESKTOP_PROBE_CALLS) into "callsMs", then goes on with the script.
// One call goes first, untimed, as the benchmark's console side does too: the first answer of an
// operation prepares its statements.
void timeCallsThenFinish(Desktop& desktop, int calls) {
  runInPage(desktop,
            "await window.__KESTROVA__.call('workspace.settings');"
            "const start = performance.now();"
            "for (let i = 0; i < calls; i++) await window.__KESTROVA__.call('workspace.settings');"
            "return performance.now() - start;",
            g_variant_new_parsed("{'calls': <%i>}", calls), "callsMs", runScriptThenFinish);
}

void finishProbe(Desktop& desktop) {
  kestrova::Json& report = desktop.probeReport;
  int width = 0;
  int height = 0;
  gtk_window_get_size(desktop.main, &width, &height);
  report["mainVisible"] = static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(desktop.main)));
  report["mainWidth"] = width;
  report["mainHeight"] = height;
  report["splashShown"] = desktop.splashSeen;
  report["splashShownMs"] = desktop.splashShownMs;
  report["splashPainted"] = desktop.splashPainted;
  report["mainShownMs"] = desktop.mainShownMs;
  report["splashClosed"] = desktop.windows->window("splashscreen") == nullptr;
  report["uri"] = webkit_web_view_get_uri(desktop.mainView);
  report["channelAccepted"] = desktop.channel != nullptr && desktop.channel->clientAccepted();
  const char* calls = std::getenv("KESTROVA_DESKTOP_PROBE_CALLS");
  if (calls != nullptr && std::atoi(calls) > 0) {
    report["calls"] = std::atoi(calls);
    timeCallsThenFinish(desktop, std::atoi(calls));
  } else {
    runScriptThenFinish(desktop);
  }
}

// Polls the main page until the front end shows its frame (or its start-up failure).
gboolean pollLoaded(gpointer data) {
  auto* desktop = static_cast<Desktop*>(data);
  if (!gtk_widget_get_visible(GTK_WIDGET(desktop->main)))
    return G_SOURCE_CONTINUE;
  webkit_web_view_evaluate_javascript(
      desktop->mainView,
      "JSON.stringify({loaded: !!document.querySelector('.layout, [data-startup=failed]'),"
      " failed: !!document.querySelector('[data-startup=failed]'), dir: "
      "document.documentElement.dir,"
      " chrome: window.__DOVIK_DESKTOP_CHROME__ || null, title: document.title,"
      " text: document.body.innerText.slice(0, 400), evalBlocked: (() => {"
      " try { return eval('false'); } catch (error) { return true; } })()})",
      -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer raw) {
        auto* desktop = static_cast<Desktop*>(raw);
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value == nullptr)
          return;
        char* text = jsc_value_to_string(value);
        const kestrova::Json page = kestrova::Json::parse(text ? text : "{}", nullptr, false);
        g_free(text);
        g_object_unref(value);
        if (page.is_object() && page.value("loaded", false) && desktop->probeReport.empty()) {
          desktop->probeReport = {{"loadedMs", shell::millisecondsSinceStart()}, {"page", page}};
          finishProbe(*desktop);
        }
      },
      desktop);
  return desktop->probeReport.empty() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Called before the splash is shown: records when it is mapped and snapshots its page once it
// has loaded (when the reveal has not closed it by then).
void watchSplash(Desktop& desktop) {
  g_signal_connect(desktop.splash, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* desktop = static_cast<Desktop*>(data);
                     desktop->splashSeen = true;
                     desktop->splashShownMs = shell::millisecondsSinceStart();
                   }),
                   &desktop);
  g_signal_connect(desktop.splashView, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     auto* desktop = static_cast<Desktop*>(data);
                     if (event != WEBKIT_LOAD_FINISHED || desktop->splashLoaded)
                       return;
                     desktop->splashLoaded = true;
                     // The reveal may close the splash before the snapshot is taken; only a
                     // written snapshot counts.
                     writeSnapshot(
                         view, desktop->probe / "splash.png",
                         +[](GObject*, GAsyncResult*, gpointer data) {
                           auto* desktop = static_cast<Desktop*>(data);
                           desktop->splashPainted =
                               std::filesystem::exists(desktop->probe / "splash.png");
                         },
                         desktop);
                   }),
                   &desktop);
}

// Called once the main window exists: records when it is mapped, what the page asks of it and
// whether it was closed, and polls its page.
void watchMain(Desktop& desktop) {
  g_signal_connect(desktop.main, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Desktop*>(data)->mainShownMs = shell::millisecondsSinceStart();
                   }),
                   &desktop);
  g_signal_connect(desktop.main, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* desktop = static_cast<Desktop*>(data);
                     if (!desktop->reportWritten && !desktop->probeReport.empty()) {
                       desktop->probeReport["mainClosedByPage"] = true;
                       writeReport(*desktop);
                     }
                   }),
                   &desktop);
  desktop.bridge->observeWindowOperations(
      [&desktop](const std::string& operation) { desktop.windowOperations.push_back(operation); });
  g_timeout_add(10, pollLoaded, &desktop);
}

// KESTROVA_DESKTOP_TRACE: the windows' page loads and the main window's mapping.
void traceLoads(Desktop& desktop) {
  const auto traceLoad = +[](WebKitWebView*, WebKitLoadEvent event, gpointer name) {
    static constexpr const char* kEvents[] = {"started", "redirected", "committed", "finished"};
    shell::startTrace(std::string(static_cast<const char*>(name)) + " page " + kEvents[event]);
  };
  if (desktop.splashView != nullptr)
    g_signal_connect(desktop.splashView, "load-changed", G_CALLBACK(traceLoad),
                     const_cast<char*>("splash"));
  g_signal_connect(desktop.mainView, "load-changed", G_CALLBACK(traceLoad),
                   const_cast<char*>("main"));
  g_signal_connect(desktop.main, "map",
                   G_CALLBACK(+[](GtkWidget*, gpointer) { shell::startTrace("main mapped"); }),
                   nullptr);
}

// ---- start-up ---------------------------------------------------------------------------------
// The web process's extension (built beside this program, in web-extensions/) and the page
// channel it connects to, so that the page's business calls skip the window's main loop. Without
// either, the page's calls take script messages as before.
void openPageChannel(Desktop& desktop) {
  std::error_code error;
  const std::filesystem::path extensions =
      std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "web-extensions";
  if (error || !std::filesystem::exists(extensions / "libkestrova-page-extension.so"))
    return;
  try {
    kestrova::cli::FrontEndService* service = desktop.service.get();
    desktop.channel = std::make_unique<shell::PageChannel>([service](const std::string& message) {
      return shell::answerPageCallsText(*service, message);
    });
  } catch (const std::exception& failure) {
    std::cerr << "kestrova-desktop: " << failure.what() << "\n";
    return;
  }
  webkit_web_context_set_web_extensions_directory(desktop.context, extensions.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      desktop.context, g_variant_new("(ss)", desktop.channel->socketPath().c_str(),
                                     desktop.channel->token().c_str()));
}

int start(Desktop& desktop) {
  const host::WindowConfig* mainConfig = desktop.config.window("main");
  const host::WindowConfig* splashConfig = desktop.config.window("splashscreen");
  if (mainConfig == nullptr) {
    std::cerr << "Missing main window configuration\n";
    return 1;
  }
  shell::startTrace("gtk ready");
  desktop.context = webkit_web_context_new();
  shell::registerAssetScheme(desktop.context, host::contentSecurityPolicy(desktop.config));
  openPageChannel(desktop);
  shell::startTrace("web context ready");

  // The splash opens at once.
  if (splashConfig != nullptr) {
    desktop.splashView = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(desktop.context));
    desktop.splash = createWindow(*splashConfig, desktop.splashView);
    desktop.windows->add("splashscreen", desktop.splash);
    webkit_web_view_load_uri(desktop.splashView, pageUri(*splashConfig).c_str());
    shell::startTrace("splash loading");
    if (!desktop.probe.empty())
      watchSplash(desktop);
    gtk_widget_show(GTK_WIDGET(desktop.splash));
    shell::startTrace("splash shown");
  }

  // The main window: hidden, the chrome descriptor and the bridge before any page script.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* chrome = webkit_user_script_new(
      host::desktopChromeInitScript(desktop.config).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, chrome);
  webkit_user_script_unref(chrome);
  // With the splash as its related view the main page shares the splash's web process: one
  // process to start instead of two, on machines where that start is most of the wait.
  desktop.mainView =
      WEBKIT_WEB_VIEW(desktop.splashView != nullptr
                          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", desktop.splashView,
                                         "user-content-manager", content, nullptr)
                          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", desktop.context,
                                         "user-content-manager", content, nullptr));
  g_object_unref(content);
  desktop.main = createWindow(*mainConfig, desktop.mainView);
  useOwnTitleBar(desktop.main);
  desktop.windows->add("main", desktop.main);
  desktop.bridge = std::make_unique<shell::PageBridge>(*desktop.service, desktop.main);
  desktop.bridge->install(desktop.mainView);
  g_signal_connect(desktop.main, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (!desktop.probe.empty())
    watchMain(desktop);
  if (shell::startTraceEnabled())
    traceLoads(desktop);
  webkit_web_view_load_uri(desktop.mainView, pageUri(*mainConfig).c_str());
  shell::startTrace("main loading");
  gtk_main();
  return 0;
}

void sayAlreadyRunning(const std::string& reason, bool quiet) {
  const std::string text = "Kestrova Business is already running on this data folder.";
  std::cerr << "kestrova-desktop: " << text << "\n" << reason << "\n";
  if (quiet)
    return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), host::kProductName);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

int main(int argc, char** argv) {
  shell::startTrace("main entered");
  kestrova::host::keepNewFilesPrivate();
  // The windows paint without GL (createWindow), so GDK need not probe GL at start; a value the
  // user set is kept.
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "kestrova-desktop: no display to open a window on (try kestrova serve)\n";
    return 2;
  }
  shell::startTrace("gtk initialised");
  Desktop desktop;
  if (const char* probe = std::getenv("KESTROVA_DESKTOP_PROBE"))
    desktop.probe = probe;
  try {
    // One process per data folder: the service claims it first, before any window opens.
    desktop.service = std::make_unique<kestrova::cli::FrontEndService>(
        kestrova::AppPaths::fromEnvironment(), desktop.windows);
    shell::startTrace("service ready");
  } catch (const std::exception& error) {
    const std::string reason = error.what();
    if (reason.find("in use by another process") != std::string::npos) {
      sayAlreadyRunning(reason, !desktop.probe.empty());
      return 3;
    }
    std::cerr << "kestrova-desktop: " << reason << "\n";
    return 1;
  }
  const int status = start(desktop);
  // Calls still running finish and are answered before the service goes away.
  desktop.bridge.reset();
  desktop.channel.reset();
  desktop.service.reset();
  return status;
}
