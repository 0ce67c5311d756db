// Decoding outside bytes into text, with the error texts the commands report.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::host {

// A response body as UTF-8 text: decoded with the character set named by the Content-Type value
// (UTF-8 when none is named or the name is unknown; a byte-order mark overrides the name), every
// invalid sequence replaced by U+FFFD.
std::string decodeResponseText(std::string_view body, std::string_view contentType);

// UTF-8 with every maximal invalid subsequence replaced by U+FFFD.
std::string utf8WithReplacement(std::string_view bytes);

// nullopt for valid UTF-8; otherwise why not, e.g. "invalid utf-8 sequence of 1 bytes from index
// 3" or "incomplete utf-8 byte sequence from index 7".
std::optional<std::string> utf8ErrorText(std::string_view bytes);

// Why a text is not strict standard Base64 (call it when base64Decode refused the text), e.g.
// "Invalid symbol 33, offset 3.".
std::string base64ErrorText(std::string_view text);

}  // namespace kestrova::host
