// Bounded text lines: at most kLineMax 8-bit characters, 1-based positions.
// A Line is a plain value in a fixed, padded record (runtime/bytes.h);
// appending past kLineMax drops the excess without notice (Append says
// whether it was kept).
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/bytes.h"

inline constexpr uint16_t kLineMax = 255;  // CopyWithin255 relies on it

inline constexpr char kTab = 0x09;
inline constexpr char kLf = 0x0A;
inline constexpr char kCr = 0x0D;
inline constexpr char kCtrlZ = 0x1A;
inline constexpr char kSpace = 0x20;
inline constexpr char kApostrophe = 0x27;
inline constexpr char kColon = 0x3A;
inline constexpr char kSemicolon = 0x3B;

struct Line {
  uint8_t length = 0;
  char chars[kLineMax + kBlock] = {};  // the characters, then room for a block
};

inline uint16_t Length(const Line& line) {
  return line.length;
}

// The character at 1-based position p; p must lie in 1..Length(line).
inline char CharAt(const Line& line, uint16_t p) {
  return line.chars[p - 1];
}

inline void Clear(Line* line) {
  line->length = 0;
}

// Returns false when the character was dropped because the line is full.
inline bool Append(Line* line, char c) {
  if (line->length == kLineMax) return false;
  line->chars[line->length++] = c;
  return true;
}

// Sets line to the first kLineMax characters of text, which lies in a
// record with at least kLineMax bytes to read (the passes build lines in
// such records).
void AssignCut(Line* line, std::string_view text);

// Whether text[0, n) loses no character other than a space when cut to
// kLineMax characters: spaces past the limit are no loss. The one place of
// that rule in the passes; the line reader applies it as it reads.
bool LosesNoTextPastCut(const char* text, size_t n);

// Maps a..z onto A..Z; every other value is returned unchanged.
inline char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The first position at or after p that is not a space; Length + 1 when
// there is none; p itself when p lies beyond the line.
inline uint16_t SkipBlanks(uint16_t p, const Line& line) {
  if (p > line.length) return p;
  return static_cast<uint16_t>(p + FindFirstNotSpace(line.chars + (p - 1), line.length - p + 1));
}
