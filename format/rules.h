// Which rules a run formats by.
#pragma once

#include <cstdint>

enum class Rules : uint8_t {
  kDefault,  // the MOX assembler's (format/pass1.h, format/pass2.h, format/label.h)
  kSafe,     // --safe: only blanks outside strings change (format/safe.h)
};
