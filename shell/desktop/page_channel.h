// The page's direct line to the business calls: a Unix socket that the window's web process
// connects to through its extension (page_extension.cpp), so a call and its answer pass between
// the two processes without waiting for a turn of the window's main loop, which the page's script
// messages need twice per call.
//
// The socket lives in a new folder of its own (mode 0700) under the user's runtime folder (or the
// temporary folder), and a client is served only when it runs as the same user (checked with the
// socket's peer credentials) and its first frame is the channel's random token, which the window
// hands to its web process only. Frames are those of page_frames.h. The client's first frame
// (id 0) carries the token; every later frame a request, answered by one frame with the same id,
// in the order received. A frame over the limit, a wrong token or a foreign user closes the
// connection.
//
// Thread safety: the channel accepts and serves on threads of its own; `answer` is called from
// them, one request at a time per connection. The destructor stops accepting, closes every
// connection, waits for a request being answered to finish, and removes the socket and its folder.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::shell {

class PageChannel {
 public:
  using Answer = std::function<std::string(const std::string& request)>;

  // Listens at once; throws std::runtime_error when no socket can be made.
  explicit PageChannel(Answer answer);
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  const std::string& socketPath() const { return socketPath_; }
  const std::string& token() const { return token_; }
  // True once a client has presented the token (the window's probe reports it).
  bool clientAccepted() const { return clientAccepted_; }

 private:
  void acceptLoop();
  void serve(int connection);

  Answer answer_;
  std::string folder_;
  std::string socketPath_;
  std::string token_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> clientAccepted_{false};
  std::mutex connectionsMutex_;
  std::vector<int> connections_;
  std::vector<std::thread> servers_;
  std::thread acceptor_;
};

}  // namespace kestrova::shell
