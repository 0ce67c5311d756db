// The page channel on a real socket: a client that presents the token is answered in order, by
// request id; a wrong token or an oversized frame closes the connection unanswered; the socket's
// folder is private and is gone with the channel, even while a client stays connected.
#include "shell/desktop/page_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "shell/desktop/page_frames.h"

namespace kestrova::shell {
namespace {

// One connection to the channel's socket, opened in the constructor and closed in the destructor.
// A failed connect is kept in connected_ rather than thrown, so tests assert connected() before
// they send.
class Client {
 public:
  explicit Client(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most size minus one bytes are copied, so the path stays
    // null-terminated; a longer path would be cut short.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    connected_ = fd_ >= 0 &&
                 ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool send(uint32_t id, const std::string& text) { return writePageFrame(fd_, {id, text}); }
  std::optional<PageFrame> receive() { return readPageFrame(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

PageChannel::Answer echo() {
  return [](const std::string& request) { return "answer to " + request; };
}

TEST(PageChannelTest, ATokenHolderIsAnsweredInOrderByRequestId) {
  PageChannel channel(echo());
  struct stat folder {};
  // The folder under test is the socket's parent; masking with 0777 drops the file type bits and
  // leaves the permissions, here owner only.
  ASSERT_EQ(::stat(std::filesystem::path(channel.socketPath()).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(channel.token().size(), 64u);

  Client client(channel.socketPath());
  ASSERT_TRUE(client.connected());
  // The token travels as frame 0 and gets no reply of its own: the first frame received below
  // carries id 7.
  ASSERT_TRUE(client.send(0, channel.token()));
  // Both requests go out before either answer is read, so the replies must keep both their order
  // and their ids.
  ASSERT_TRUE(client.send(7, "first"));
  ASSERT_TRUE(client.send(8, std::string(100000, 'x')));
  const std::optional<PageFrame> first = client.receive();
  const std::optional<PageFrame> second = client.receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, 7u);
  EXPECT_EQ(first->payload, "answer to first");
  EXPECT_EQ(second->id, 8u);
  EXPECT_EQ(second->payload, "answer to " + std::string(100000, 'x'));
  EXPECT_TRUE(channel.clientAccepted());
}

TEST(PageChannelTest, AWrongTokenOrAnOversizedFrameClosesTheConnectionUnanswered) {
  // Declared before the channel, whose handler holds a reference to it, so it is destroyed after
  // the channel.
  int answered = 0;
  PageChannel channel([&answered](const std::string&) {
    ++answered;
    return std::string("answer");
  });
  struct Case {
    const char* name;
    std::function<void(Client&)> send;
  };
  const std::string token = channel.token();
  for (const Case& sent : std::vector<Case>{
           {"wrong token",
            [&](Client& c) {
              // Same length as the 64-character token, so the content and not the size has to be
              // refused.
              c.send(0, std::string(64, '0'));
              c.send(1, "x");
            }},
           {"token with a request id",
            [&](Client& c) {
              // The token is right but arrives under id 5 instead of 0, which must not count as
              // presenting it.
              c.send(5, token);
              c.send(6, "x");
            }},
           {"no token", [&](Client& c) { c.send(1, "x"); }},
           {"oversized frame after the token",
            [&](Client& c) {
              c.send(0, token);
              // Only eight header bytes are sent with no payload after them, so the channel has to
              // refuse on the header alone. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
              const char header[8] = {0x7f, 0, 0, 0, 0, 0, 0, 1};
              (void)::send(c.fd(), header, sizeof header, MSG_NOSIGNAL);
            }},
       }) {
    SCOPED_TRACE(sent.name);
    // Each case opens a new connection to the same channel, which must therefore keep accepting
    // after it has dropped a client.
    Client client(channel.socketPath());
    ASSERT_TRUE(client.connected());
    sent.send(client);
    EXPECT_FALSE(client.receive()) << "the connection should close without an answer";
  }
  EXPECT_EQ(answered, 0);
}

TEST(PageChannelTest, ClosingWithAClientConnectedRemovesTheSocketAndItsFolder) {
  std::string path;
  // Lives outside the block so that the connection is still open when the channel is destroyed.
  std::optional<Client> client;
  {
    PageChannel channel(echo());
    path = channel.socketPath();
    client.emplace(path);
    ASSERT_TRUE(client->connected());
    ASSERT_TRUE(client->send(0, channel.token()));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path()));
  EXPECT_FALSE(client->receive());
}

}  // namespace
}  // namespace kestrova::shell
