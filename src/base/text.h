// SPDX-License-Identifier: GPL-3.0-or-later
// Text on UTF-8 bytes: Unicode's white space (trimming, splitting into
// fields), decoding, the columns a character takes on a terminal, and the
// system's words for an errno. Bytes that are not valid UTF-8 are never
// white space and never drawn.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Length in bytes of a white-space character that begins with `lead`, or 0
// when none does. Every non-ASCII one is two or three bytes long.
std::size_t whiteSpaceLengthFromLead(unsigned char lead);

// Whether `byte` can continue a multi-byte UTF-8 character.
inline bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length in bytes of the well-formed UTF-8 character at text[pos] (1 for
// ASCII), or 0 when the bytes there are not one.
std::size_t utf8SequenceAt(std::string_view text, std::size_t pos);

// The code point of the well-formed character of `len` bytes at text[pos].
char32_t decodeUtf8(std::string_view text, std::size_t pos, std::size_t len);

// Length in bytes of the white-space character starting at text[pos], or 0.
std::size_t whiteSpaceAt(std::string_view text, std::size_t pos);

std::string_view trimWhiteSpace(std::string_view text);

// Splits at runs of white space, ignoring white space at both ends.
std::vector<std::string_view> splitFields(std::string_view text);

// Columns one code point takes on a terminal: 0 (a combining mark), 1, 2
// (East Asian wide, emoji), or -1 for one that is not drawn (a control, a
// code point not assigned). The C library's widths in its UTF-8 locale,
// which terminals follow, whatever locale the process runs in.
int columnsOf(char32_t c);

// "strerror" as a std::string, thread-safe.
std::string systemReason(int err);
