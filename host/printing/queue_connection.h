// How an installed printer queue is connected, from what the spooler knows of it.
//
// Kinds: "network" (socket, IPP, LPD, HTTP and SMB devices, shared queues of other machines,
// service-discovered printers), "usb", "bluetooth", "other" (file, parallel and serial devices and
// other local outputs) and "unknown" (classes that pool several printers, and anything else).
// `address` is given when known: the host (IPv6 in brackets) plus ":" and the port when the
// device names one from 1 to 65535. Thread-safe (pure function).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::host {

struct QueueConnection {
  std::string kind;
  std::optional<std::string> address;

  bool operator==(const QueueConnection&) const = default;
};

// deviceUri: the queue's device URI (empty when the spooler gives none); remote: the queue is a
// shared queue of another machine (its printer URI then names that machine); poolOfPrinters: the
// queue is a class of several printers.
QueueConnection queueConnection(std::string_view deviceUri, bool remote, bool poolOfPrinters,
                                std::string_view printerUri = {});

}  // namespace kestrova::host
