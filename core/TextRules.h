#pragma once

#include <cstddef>
#include <string>

// The rules every text from outside meets before the program keeps it, and the two ways a
// kept text is made safe for what it is written into. A text that passes textFault is
// written unchanged by both; the others only ever meet texts kept before these rules held.
namespace GLOBAL {

// Longer texts than this are refused whatever their field; a few fields allow less or more.
constexpr std::size_t MAX_TEXT_LENGTH = 1024;
constexpr std::size_t MAX_HOST_LENGTH = 253;
constexpr std::size_t MAX_URL_LENGTH = 2048;

// The offset of the first byte that does not start a well-formed UTF-8 sequence; `size`
// when there is none.
std::size_t firstInvalidUtf8(const char* text, std::size_t size);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, no cut sequence.
bool isValidUtf8(const char* text, std::size_t size);

// The characters of `size` bytes at `text` as UTF-8: a well-formed sequence is one, and so is
// every byte that starts none.
std::size_t characterCount(const char* text, std::size_t size);
inline std::size_t characterCount(const std::string& text) { return characterCount(text.data(), text.size()); }

// Why `size` bytes at `text` cannot be kept as a setting's text, empty when they can:
// control characters (below 0x20, NUL, TAB and line ends included, and DEL) go to line-based
// peers and cannot all be stored in XML; invalid UTF-8 cannot be published as JSON; and a
// text is at most `maxLength` characters long (characterCount).
std::string textFault(const char* text, std::size_t size, std::size_t maxLength);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD (one per bad byte), so that
// it can be written into JSON.
std::string asValidUtf8(const std::string& text);

// `text` as XML 1.0 can hold it: valid UTF-8, and every character that is no XML character
// (control characters other than TAB and the line ends, U+FFFE, U+FFFF) replaced by U+FFFD.
std::string asXmlCharacters(const std::string& text);

// Whether the code point may stand in an XML 1.0 document, as a character or a reference.
bool isXmlCharacter(unsigned long codePoint);

// How much of a peer's text a log line carries.
constexpr std::size_t MAX_LOGGED_PEER_TEXT = 200;

// A text a peer sent (a key of its document, a message id, a command word, a line from the
// reader shell) as a log line may carry it: it never ends the line or starts one of its own,
// and never makes the line long. Line ends, TAB, the
// other control characters (C1 included), DEL, bytes that are no UTF-8 and the backslash are
// written as escapes ("\n", "\r", "\t", "\\", "\x1b"); past `maxBytes` of the text the rest is
// left out, and "... (<n> bytes)" says how long it was.
std::string peerTextForLog(const std::string& text, std::size_t maxBytes = MAX_LOGGED_PEER_TEXT);

}  // namespace GLOBAL
