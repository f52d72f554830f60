// How a pass tells that a line cannot be formatted without losing text. The
// pass stops at that line; the driver decides what becomes of the run.
#pragma once

#include <cstdint>

enum class Loss : uint8_t {
  kNone,
  kTooLong,           // past kLineMax characters as read, or once TABs are expanded
  kTooLongHoldingLf,  // the same, in a line that holds an LF (lines end with CR LF)
  kTooLongLaidOut,    // past kLineMax characters once laid out
  // By the safe rules: the laid-out line fails the check that only blanks
  // outside strings changed (ChangesOnlyBlanks, format/safe.h). It never should.
  kChangedBeyondBlanks,
};

struct Refusal {
  Loss loss = Loss::kNone;
  uint64_t line = 0;  // the 1-based number of that line
};
