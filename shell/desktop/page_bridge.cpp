#include "shell/desktop/page_bridge.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/json_members.h"
#include "cli/front_end_service.h"
#include "shell/desktop/page_calls.h"
#include "shell/desktop/page_message.h"
#include "shell/desktop/start_trace.h"

namespace kestrova::shell {
namespace {

// Must match the name the script below uses under window.webkit.messageHandlers; it is also the
// detail of the signal connected in install.
constexpr const char* kHandlerName = "kestrova";

// Every answer travels as a JSON text: {"ok": ...} or {"error": ...}. Calls made in one turn of
// the page's event loop travel together as one message ({"kind": "calls", "calls": [...]}) and are
// answered with one array, in order: one round trip through the window instead of one per call.
// Where the web process's extension gave the page its channel (page_channel.h), calls take it and
// skip the window's main loop; the script takes the channel away from every later script.
constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  const postText = (text) =>
    window.webkit.messageHandlers.kestrova.postMessage(text).then(JSON.parse);
  const post = (message) => postText(JSON.stringify(message));
  const channel = typeof window.__kestrovaChannel === 'function' ? window.__kestrovaChannel : null;
  delete window.__kestrovaChannel;
  const invoke = (command, args) =>
    post({ kind: 'invoke', command, args: args || {} }).then((answer) => {
      if ('error' in answer) throw answer.error;
      return answer.ok;
    });
  const settle = (waiting, answer) => {
    if (!answer.error) return waiting.resolve(answer.ok);
    const error = new Error(answer.error.message);
    error.code = answer.error.code;
    waiting.reject(error);
  };
  let queued = [];
  const flush = () => {
    const batch = queued;
    queued = [];
    const fail = (failure) => batch.forEach((waiting) => waiting.reject(failure));
    const answer = (answers) => {
      if (!Array.isArray(answers) || answers.length !== batch.length)
        return fail(new Error('Malformed bridge answer'));
      batch.forEach((waiting, index) => settle(waiting, answers[index]));
    };
    let text;
    try {
      // Arguments that cannot travel (a cycle, a BigInt) fail their calls instead of losing them.
      text = JSON.stringify({ kind: 'calls', calls: batch.map(({ op, args }) => ({ op, args })) });
    } catch (failure) {
      return fail(failure);
    }
    if (!channel) return postText(text).then(answer, fail);
    // The channel answers through the callbacks, without a promise of its own in between.
    const answerText = (json) => {
      let answers;
      try {
        answers = JSON.parse(json);
      } catch (failure) {
        return fail(failure);
      }
      answer(answers);
    };
    channel(text, answerText, (reason) => fail(new Error(reason)));
  };
  const call = (op, args) =>
    new Promise((resolve, reject) => {
      if (queued.length === 0) queueMicrotask(flush);
      queued.push({ op, args: args || {}, resolve, reject });
    });
  const windowOperation = (action) => (args) =>
    post({ kind: 'window', action, args: args || {} }).then((answer) => {
      if ('error' in answer) throw new Error(answer.error);
      return answer.ok;
    });
  Object.defineProperty(window, '__KESTROVA__', {
    value: Object.freeze({
      core: Object.freeze({ invoke }),
      call,
      channel: channel ? 'socket' : 'messages',
      window: Object.freeze({
        minimize: windowOperation('minimize'),
        toggleMaximize: windowOperation('toggleMaximize'),
        close: windowOperation('close'),
        startDragging: windowOperation('startDragging'),
        setTheme: (theme) => windowOperation('setTheme')({ theme }),
        isMaximized: windowOperation('isMaximized'),
        isFullscreen: windowOperation('isFullscreen'),
        innerSize: windowOperation('innerSize'),
        scaleFactor: windowOperation('scaleFactor'),
      }),
    }),
  });
})();)JS";

struct Job {
  std::atomic<int>* pending;  // the bridge's count of jobs not yet answered (main loop side)
  cli::FrontEndService* service;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PageMessage message;
  std::string answer;
};

const char* kindName(PageMessage::Kind kind) {
  switch (kind) {
    case PageMessage::Kind::Calls:
      return "calls";
    case PageMessage::Kind::Invoke:
      return "invoke";
    case PageMessage::Kind::Window:
      return "window";
  }
  return "";
}

gboolean returnAnswer(gpointer data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  if (startTraceEnabled())
    startTrace("returned " + job->message.name);
  JSCValue* value = jsc_value_new_string(job->context, job->answer.c_str());
  webkit_script_message_reply_return_value(job->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(job->reply);
  g_object_unref(job->context);
  --*job->pending;
  return G_SOURCE_REMOVE;
}

void runJob(gpointer data, gpointer) {
  auto* job = static_cast<Job*>(data);
  const PageMessage& message = job->message;
  if (message.kind == PageMessage::Kind::Calls)
    job->answer = answerPageCalls(*job->service, message.calls);
  else
    job->answer = dumpPageAnswer(job->service->invoke(message.name, message.args));
  if (startTraceEnabled())
    startTrace("answered " + message.name);
  // Before redraws and other idle work: the page is waiting for it.
  g_idle_add_full(G_PRIORITY_DEFAULT, returnAnswer, job, nullptr);
}

}  // namespace

struct PageBridge::Impl {
  Impl(cli::FrontEndService& service, GtkWindow* window) : service(service), window(window) {}

  cli::FrontEndService& service;
  GtkWindow* window;
  GThreadPool* calls = nullptr;
  GThreadPool* commands = nullptr;
  std::atomic<int> pending{0};
  WebKitWebView* view = nullptr;
  bool geometryPending = false;
  std::function<void(const std::string&)> windowObserver;

  Json windowOperation(const std::string& action, const Json& args) {
    if (windowObserver)
      windowObserver(action);
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    if (action == "minimize") {
      gtk_window_iconify(window);
    } else if (action == "toggleMaximize") {
      gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
    } else if (action == "close") {
      gtk_window_close(window);
    } else if (action == "startDragging") {
      startDragging();
    } else if (action == "setTheme") {
      // The window's own widgets (dialogs, scroll bars) follow the application's theme.
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                   memberOrNull(args, "theme") == "dark", nullptr);
    } else if (action == "isMaximized") {
      return {{"ok", static_cast<bool>(gtk_window_is_maximized(window))}};
    } else if (action == "isFullscreen") {
      const bool fullscreen = gdkWindow != nullptr &&
                              (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      return {{"ok", fullscreen}};
    } else if (action == "innerSize") {
      int width = 0;
      int height = 0;
      gtk_window_get_size(window, &width, &height);
      return {{"ok", {{"width", width * scale}, {"height", height * scale}}}};
    } else if (action == "scaleFactor") {
      return {{"ok", scale}};
    } else {
      return {{"error", "Unknown window operation: " + action}};
    }
    return {{"ok", nullptr}};
  }

  // Moves the window with the pointer while the primary button stays down (the page's own title
  // bar has no system frame under it).
  void startDragging() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr)
      return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 is the primary button. From here on the window manager moves the window, so the
    // page needs to send no further messages during the drag.
    gtk_window_begin_move_drag(window, 1, x, y, gtk_get_current_event_time());
  }

  // Tells the page that the window's size or state changed, once per turn of the main loop.
  void geometryChanged() {
    // Dragging an edge produces many configure events; the first one queues the callback and the
    // others return here until it has run, so the page gets one event for the burst.
    if (geometryPending || view == nullptr)
      return;
    geometryPending = true;
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          // Cleared before the page is told, so that a later change queues a new event.
          self->geometryPending = false;
          webkit_web_view_evaluate_javascript(
              self->view, "window.dispatchEvent(new Event('kestrova-window-geometry'))", -1,
              nullptr, nullptr, nullptr, nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  static gboolean received(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    char* text = jsc_value_to_string(message);
    std::optional<PageMessage> read = readPageMessage(text ? text : "");
    g_free(text);
    if (!read) {
      webkit_script_message_reply_return_error_message(reply, "Malformed bridge message");
      return TRUE;
    }
    if (startTraceEnabled())
      startTrace(std::string("received ") + kindName(read->kind) + " " + read->name);
    if (read->kind == PageMessage::Kind::Window) {
      const std::string answer = dumpPageAnswer(self->windowOperation(read->name, read->args));
      JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), answer.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      return TRUE;
    }
    ++self->pending;
    auto* job = new Job{&self->pending,
                        &self->service,
                        webkit_script_message_reply_ref(reply),
                        JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))),
                        std::move(*read),
                        {}};
    g_thread_pool_push(job->message.kind == PageMessage::Kind::Calls ? self->calls : self->commands,
                       job, nullptr);
    return TRUE;
  }
};

PageBridge::PageBridge(cli::FrontEndService& service, GtkWindow* window)
    : impl_(std::make_unique<Impl>(service, window)) {
  // One thread for batches: they run one after another in the order they arrived. Commands get up
  // to four threads, so one that waits for the main loop does not hold up the others.
  impl_->calls = g_thread_pool_new(runJob, nullptr, 1, FALSE, nullptr);
  impl_->commands = g_thread_pool_new(runJob, nullptr, 4, FALSE, nullptr);
}

PageBridge::~PageBridge() {
  // The listener goes first, so that no new notice is queued for the page while the remaining jobs
  // are drained.
  impl_->service.setNoticeListener(nullptr);
  // Work already queued finishes and is answered; the main loop keeps turning meanwhile, because
  // a command (the reveal) may be waiting for it.
  while (impl_->pending > 0)
    g_main_context_iteration(nullptr, TRUE);
  // Waiting for the pools before the loop above had run could deadlock: a worker blocked in a
  // window operation needs the main loop, and the main loop would be blocked here.
  g_thread_pool_free(impl_->calls, FALSE, TRUE);
  g_thread_pool_free(impl_->commands, FALSE, TRUE);
}

// Call it before the page is loaded: the script is injected at document start, so a document that
// is already open would have no window.__KESTROVA__. It goes into the top frame only, not into
// embedded frames.
void PageBridge::install(WebKitWebView* view) {
  impl_->view = view;
  const auto changed = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    static_cast<Impl*>(data)->geometryChanged();
    // FALSE lets the event go on to GTK's other handlers, which need it to resize the window and
    // track its state.
    return FALSE;
  };
  g_signal_connect(impl_->window, "window-state-event", G_CALLBACK(changed), impl_.get());
  g_signal_connect(impl_->window, "configure-event", G_CALLBACK(changed), impl_.get());
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  // Connected before the handler name is registered, so a message cannot arrive while there is no
  // one to answer it.
  g_signal_connect(manager,
                   (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(Impl::received), impl_.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         nullptr);
  // A notice of the ready workspace: the page is told on the main loop and takes it with a call.
  impl_->service.setNoticeListener([view] {
    // The listener only queues work, so it does not depend on being called on the main loop. The
    // queued callback holds a reference to the view, released once it has run, which keeps the
    // view valid until then.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(data),
                                              "window.dispatchEvent(new Event('kestrova-notice'))",
                                              -1, nullptr, nullptr, nullptr, nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
  });
}

// Replaces an earlier observer; an empty function turns observing off. The observer runs on the
// main loop inside windowOperation, so a slow one delays the window.
void PageBridge::observeWindowOperations(std::function<void(const std::string&)> observer) {
  impl_->windowObserver = std::move(observer);
}

}  // namespace kestrova::shell
