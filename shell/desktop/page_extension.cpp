// The window's web process extension: gives the application's own pages (kestrova:// in the top
// frame) a function window.__kestrovaChannel(text) → Promise<text>, which sends the text over the
// page channel of the window process (page_channel.h) and resolves with its answer. The window
// passes the channel's socket path and token as the extension's initialisation data ("(ss)").
//
// Everything here runs on the web process's main thread: requests are written from the page's
// script, answers are read by a main-loop watch on the socket. One request is on the wire at a
// time (the others wait here in order), so neither side ever blocks writing while the other
// writes. When the channel is lost, waiting and later requests are rejected; the page then
// reports the calls as failed.
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "shell/desktop/page_frames.h"

namespace {

using kestrova::shell::PageFrame;
using kestrova::shell::PageFrameBuffer;

constexpr const char* kChannelProperty = "__kestrovaChannel";

struct Waiting {
  uint32_t id = 0;
  std::string request;
  JSCValue* resolve = nullptr;
  JSCValue* reject = nullptr;
};

struct Channel {
  int fd = -1;
  guint watch = 0;  // the main-loop watch on fd
  bool lost = false;
  uint32_t lastId = 0;
  bool onWire = false;          // the front of `waiting` has been sent
  std::deque<Waiting> waiting;  // in order of the requests
  PageFrameBuffer received;
};

Channel channel;

void settle(Waiting& waiting, JSCValue* callback, const char* text) {
  JSCValue* result = jsc_value_function_call(callback, G_TYPE_STRING, text, G_TYPE_NONE);
  if (result != nullptr)
    g_object_unref(result);
  g_object_unref(waiting.resolve);
  g_object_unref(waiting.reject);
}

void loseChannel() {
  channel.lost = true;
  // The watch goes before the descriptor, whose number the process may give to another file.
  if (channel.watch != 0)
    g_source_remove(channel.watch);
  channel.watch = 0;
  if (channel.fd >= 0)
    ::close(channel.fd);
  channel.fd = -1;
  while (!channel.waiting.empty()) {
    Waiting waiting = std::move(channel.waiting.front());
    channel.waiting.pop_front();
    settle(waiting, waiting.reject, "The window's channel closed");
  }
}

void sendNext() {
  if (channel.onWire || channel.waiting.empty() || channel.lost)
    return;
  const Waiting& next = channel.waiting.front();
  // The socket blocks while writing: the window's side reads every request whole before it
  // answers, so this never waits on the window's answer.
  const int flags = ::fcntl(channel.fd, F_GETFL);
  ::fcntl(channel.fd, F_SETFL, flags & ~O_NONBLOCK);
  const bool sent = kestrova::shell::writePageFrame(channel.fd, {next.id, next.request});
  ::fcntl(channel.fd, F_SETFL, flags | O_NONBLOCK);
  if (!sent)
    return loseChannel();
  channel.onWire = true;
}

gboolean readable(gint, GIOCondition, gpointer) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(channel.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      channel.received.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    loseChannel();  // closed, or failed
    return G_SOURCE_REMOVE;
  }
  bool overLimit = false;
  while (std::optional<PageFrame> answer = channel.received.next(overLimit)) {
    if (channel.waiting.empty() || !channel.onWire || channel.waiting.front().id != answer->id) {
      loseChannel();  // an answer nobody asked for
      return G_SOURCE_REMOVE;
    }
    Waiting waiting = std::move(channel.waiting.front());
    channel.waiting.pop_front();
    channel.onWire = false;
    settle(waiting, waiting.resolve, answer->payload.c_str());
    sendNext();
    if (channel.lost)
      return G_SOURCE_REMOVE;
  }
  if (overLimit) {
    loseChannel();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// send(text, resolve, reject), wrapped in a promise by the page-side function below.
void send(const char* text, JSCValue* resolve, JSCValue* reject, gpointer) {
  Waiting waiting{++channel.lastId, text != nullptr ? text : "", JSC_VALUE(g_object_ref(resolve)),
                  JSC_VALUE(g_object_ref(reject))};
  if (channel.lost)
    return settle(waiting, waiting.reject, "The window's channel closed");
  channel.waiting.push_back(std::move(waiting));
  sendNext();
}

bool isOwnPage(WebKitWebPage* page) {
  const char* uri = webkit_web_page_get_uri(page);
  return uri != nullptr && std::strncmp(uri, "kestrova://", 11) == 0;
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                         gpointer) {
  if (channel.lost || !webkit_frame_is_main_frame(frame) || !isOwnPage(page))
    return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* sender =
      jsc_value_new_function(context, nullptr, G_CALLBACK(send), nullptr, nullptr, G_TYPE_NONE, 3,
                             G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* wrap =
      jsc_context_evaluate(context,
                           "(send) => (text) => new Promise((resolve, reject) =>"
                           " send(String(text), resolve, (message) => reject(new Error(message))))",
                           -1);
  JSCValue* function = jsc_value_function_call(wrap, JSC_TYPE_VALUE, sender, G_TYPE_NONE);
  JSCValue* global = jsc_context_get_global_object(context);
  // Configurable, so that the page's bridge script can take it away from later scripts.
  jsc_value_object_define_property_data(global, kChannelProperty, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                        function);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(wrap);
  g_object_unref(sender);
  g_object_unref(context);
}

bool connectChannel(const char* path, const char* token) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !kestrova::shell::writePageFrame(fd, {0, token})) {
    if (fd >= 0)
      ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  channel.fd = fd;
  channel.watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                readable, nullptr);
  return true;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* data) {
  if (data == nullptr || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE("(ss)")))
    return;
  const char* path = nullptr;
  const char* token = nullptr;
  g_variant_get(const_cast<GVariant*>(data), "(&s&s)", &path, &token);
  if (!connectChannel(path, token))
    return;  // the pages keep their script messages
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(windowObjectCleared), nullptr);
}
