// A fake network printer for tests and benchmarks: a TCP listener (on loopback, or on an address
// inside a network namespace a test made) that speaks like the two network printer models and
// records every byte it receives, one record per connection.
//
// The decoders turn what was received back into paper: ESC/POS raster bands into receipt images,
// TSPL BITMAP jobs into label images, so that a test compares dots with the artifact it rendered
// rather than bytes with a copy of the encoder. Faults (silence on connect, on reading or on
// replying, a dropped or reset connection) are behaviours of the fake.
//
// Thread-safe: one thread serves connections one after another, as a printer does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/printer_images.h"

namespace kestrova::testing {

class FakePrinter {
 public:
  enum class Language {
    Receipt,        // takes ESC/POS until the host closes its sending side, then closes
    Label,          // TSPL; answers the model query with `modelReply`
    WrongLanguage,  // silent to the model query until it receives the language switch
  };
  enum class Fault {
    None,
    SilentConnect,  // never accepts: connecting hangs
    StopReading,    // reads `faultAfter` bytes, then reads nothing more and stays connected
    DropAfter,      // reads `faultAfter` bytes, then resets the connection
    SilentReply,    // reads everything and never answers the model query
    ResetOnQuery,   // resets the connection when the model query arrives
    CloseOnQuery,   // closes cleanly, without a byte, when the model query arrives
  };
  struct Behaviour {
    Language language = Language::Receipt;
    Fault fault = Fault::None;
    size_t faultAfter = 0;
    std::string modelReply = "MODEL:XP-300B\r\n";
    // After the language switch, this many connections are closed at once (the restart).
    int restartConnections = 2;
    // With SilentReply: how many model queries are answered before the silence (-1: none).
    int answeredQueries = -1;
  };

  // Listens on address:port (host byte order; port 0 picks one). Throws std::runtime_error.
  explicit FakePrinter(Behaviour behaviour, uint32_t address = 0x7F000001, uint16_t port = 0);
  ~FakePrinter();
  FakePrinter(const FakePrinter&) = delete;
  FakePrinter& operator=(const FakePrinter&) = delete;

  uint32_t address() const { return address_; }
  uint16_t port() const { return port_; }

  // The bytes of each connection so far, in the order they were accepted.
  std::vector<std::string> connections() const;
  // Every connection's bytes one after another.
  std::string received() const;
  bool switched() const { return switched_.load(); }
  // Waits until at least n connections have ended (or the timeout passed); returns whether they
  // did.
  bool waitForConnections(size_t n, std::chrono::milliseconds timeout) const;

 private:
  void serve();
  void handle(int fd);
  // Answers the model queries found in the label language stream from `offset`; returns false
  // when the connection is to end at once (reset or closed by the fault).
  bool answerLabelStream(int fd, const std::string& stream, size_t& offset);

  Behaviour behaviour_;
  uint32_t address_;
  uint16_t port_ = 0;
  int listener_ = -1;
  int filler_ = -1;  // fills the accept queue of a listener that never accepts
  std::atomic<bool> stopping_{false};
  std::atomic<bool> switched_{false};
  int restartsLeft_ = 0;
  int answered_ = 0;
  mutable std::mutex lock_;
  mutable std::condition_variable ended_;
  std::vector<std::string> connections_;
  size_t endedConnections_ = 0;
  std::thread server_;
};

// One receipt as an ESC/POS printer would print it.
struct DecodedReceipt {
  bool initialised = false;        // began with ESC @
  int alignment = -1;              // ESC a n
  std::string text;                // printable bytes and line feeds outside graphics
  std::vector<uint32_t> bandRows;  // rows of each GS v 0 band
  uint32_t bytesPerRow = 0;
  DotImage image;
  int feedLines = 0;  // ESC d n
  int cut = -1;       // GS V m
};

// The receipts in an ESC/POS byte stream, each ended by its cut. Throws std::runtime_error on a
// byte sequence this decoder does not know.
std::vector<DecodedReceipt> decodeEscPos(const std::string& bytes);

// One TSPL job: its command lines (model queries left out) and its BITMAP.
struct DecodedLabel {
  std::vector<std::string> commands;  // lines before BITMAP, without CR LF
  std::string bitmapHeader;           // "BITMAP x,y,width,height,mode"
  uint32_t bytesPerRow = 0;
  DotImage image;
  std::vector<std::string> after;  // lines after the bitmap, up to and with PRINT
};

// The jobs in a TSPL stream, each ended by its PRINT line. Throws std::runtime_error.
std::vector<DecodedLabel> decodeTspl(const std::string& bytes);

}  // namespace kestrova::testing
