// The label printer's command language: checking that it answers in its label language, and
// switching it there when it stays silent.
//
// The check writes the model query "~!T" CR LF and reads the reply (at most 256 bytes) within a
// window. The printer is ready when, at the first line feed, the whole reply is ASCII and, trimmed
// of white space, equals "model:xp-300b" in any case. Silence and a clean close before any byte
// mean the printer is not in its label language (network_label_mode_required); a reset or any
// other read error, or a close after part of a reply, is network_connection and never leads to a
// language switch; a non-ASCII reply, another model's name or 256 bytes without a line feed is
// network_model_required.
//
// Preparing connects and checks; when (and only when) the answer is
// network_label_mode_required it sends the language switch on a fresh connection and polls the
// restarting printer until it answers in label language, another model answers, or the restart
// window ends (network_printer_restarting). Not thread-safe per socket; the functions themselves
// are.
#pragma once

#include "host/printing/network_options.h"
#include "host/printing/printer_socket.h"

namespace kestrova::host {

// nullptr when the printer is ready; otherwise the failure's code.
const char* checkLabelMode(PrinterSocket& socket, Millis writeLimit, Millis window);

// A connection to a ready label printer; throws PrintingError with the failure's code.
PrinterSocket prepareLabelMode(const PrinterDialer& dialer, const NetworkEndpoint& endpoint,
                               const NetworkTimings& timings);

// The bytes the label printer is sent.
inline constexpr std::string_view kModelQuery = "~!T\r\n";
inline constexpr std::string_view kLabelLanguageSwitch("\x1f\x1b\x1f\x02\x20\x30\x0d\x0a", 8);

}  // namespace kestrova::host
