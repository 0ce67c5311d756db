// The window's web process extension: gives the application's own pages (kestrova:// in the top
// frame) a function window.__kestrovaChannel(text, onAnswer, onFailure), which sends the text over
// the page channel of the window process (page_channel.h) and later calls onAnswer(answer text),
// or onFailure(reason text) when the channel is lost. Each request gets exactly one of the two. The
// window passes the channel's socket path and token as the extension's initialisation data
// ("(ss)").
//
// Everything here runs on the web process's main thread. One request is on the wire at a time (the
// others wait here in order), so neither side ever blocks writing while the other writes. After
// sending, the extension waits a moment (kQuickAnswer) for the answer: a cheap read is answered
// well within it, and its callback then runs inside the page's own script run, without the
// two turns of the main loop that an answer read by the main-loop watch costs before the page's
// script sees it. A slower answer is read by the watch, so a long call never holds the page. So
// that quick answers in a row cannot starve the main loop either (painting, input), the quick wait
// is skipped once they have kept the page's script running for kQuickStreak without a turn of it.
// When the channel is lost, waiting and later requests get onFailure; the page then reports the
// calls as failed.
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "shell/desktop/page_frames.h"

namespace {

using kestrova::shell::PageFrame;
using kestrova::shell::PageFrameBuffer;

using Clock = std::chrono::steady_clock;

constexpr const char* kChannelProperty = "__kestrovaChannel";
// How long the page's script waits for an answer before leaving it to the main-loop watch.
constexpr auto kQuickAnswer = std::chrono::milliseconds(1);
// How long quick answers may keep the page's script running before the main loop gets a turn.
constexpr auto kQuickStreak = std::chrono::milliseconds(8);

struct Waiting {
  uint32_t id = 0;
  std::string request;
  JSCValue* onAnswer = nullptr;
  JSCValue* onFailure = nullptr;
};

struct Channel {
  int fd = -1;
  guint watch = 0;  // the main-loop watch on fd
  bool lost = false;
  uint32_t lastId = 0;
  bool onWire = false;          // the front of `waiting` has been sent
  std::deque<Waiting> waiting;  // in order of the requests
  PageFrameBuffer received;
  // When the current run of quick answers began; reset by the next turn of the main loop.
  std::optional<Clock::time_point> quickSince;
};

Channel channel;

void settle(Waiting& waiting, JSCValue* callback, const char* text) {
  JSCValue* result = jsc_value_function_call(callback, G_TYPE_STRING, text, G_TYPE_NONE);
  if (result != nullptr)
    g_object_unref(result);
  g_object_unref(waiting.onAnswer);
  g_object_unref(waiting.onFailure);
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
    settle(waiting, waiting.onFailure, "The window's channel closed");
  }
}

bool sendFront() {
  const Waiting& next = channel.waiting.front();
  // The socket blocks while writing: the window's side reads every request whole before it
  // answers, so this never waits on the window's answer.
  if (!kestrova::shell::writePageFrame(channel.fd, {next.id, next.request}))
    return false;
  channel.onWire = true;
  return true;
}

// Reads what the socket holds without waiting and settles every whole answer in it. False when the
// channel was lost (closed, failed, or sent an answer nobody asked for).
bool receiveAvailable() {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(channel.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      channel.received.append(buffer, static_cast<size_t>(got));
      if (static_cast<size_t>(got) < sizeof buffer)
        break;  // drained: saves the call that would answer "nothing more"
      continue;
    }
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    loseChannel();
    return false;
  }
  bool overLimit = false;
  while (std::optional<PageFrame> answer = channel.received.next(overLimit)) {
    if (channel.waiting.empty() || !channel.onWire || channel.waiting.front().id != answer->id) {
      loseChannel();
      return false;
    }
    Waiting waiting = std::move(channel.waiting.front());
    channel.waiting.pop_front();
    channel.onWire = false;
    settle(waiting, waiting.onAnswer, answer->payload.c_str());
  }
  if (overLimit) {
    loseChannel();
    return false;
  }
  return true;
}

// Waits up to kQuickAnswer for the answer on the wire; true when it came and was settled.
bool answeredQuickly() {
  const Clock::time_point now = Clock::now();
  if (!channel.quickSince) {
    channel.quickSince = now;
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer) {
          channel.quickSince.reset();
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  } else if (now - *channel.quickSince > kQuickStreak) {
    return false;
  }
  const Clock::time_point deadline = now + kQuickAnswer;
  while (channel.onWire && !channel.lost) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
      return false;
    pollfd ready{channel.fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR)
      continue;
    if (polled <= 0)
      return false;
    if (!receiveAvailable())
      return false;
  }
  return !channel.lost;
}

// Sends the waiting requests one after the other for as long as their answers come quickly; the
// rest go on from the watch.
void sendWaiting() {
  while (!channel.lost && !channel.onWire && !channel.waiting.empty()) {
    if (!sendFront())
      return loseChannel();
    if (!answeredQuickly())
      return;
  }
}

gboolean readable(gint, GIOCondition, gpointer) {
  if (!receiveAvailable())
    return G_SOURCE_REMOVE;
  sendWaiting();
  return channel.lost ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// window.__kestrovaChannel(text, onAnswer, onFailure).
void send(const char* text, JSCValue* onAnswer, JSCValue* onFailure, gpointer) {
  if (!jsc_value_is_function(onAnswer) || !jsc_value_is_function(onFailure)) {
    jsc_context_throw(jsc_value_get_context(onAnswer), "The channel needs two callbacks");
    return;
  }
  Waiting waiting{++channel.lastId, text != nullptr ? text : "", JSC_VALUE(g_object_ref(onAnswer)),
                  JSC_VALUE(g_object_ref(onFailure))};
  if (channel.lost)
    return settle(waiting, waiting.onFailure, "The window's channel closed");
  channel.waiting.push_back(std::move(waiting));
  sendWaiting();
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
  JSCValue* global = jsc_context_get_global_object(context);
  // Configurable, so that the page's bridge script can take it away from later scripts.
  jsc_value_object_define_property_data(global, kChannelProperty, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                        sender);
  g_object_unref(global);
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
