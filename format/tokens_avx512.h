// The check of a safe layout (KeepsTokens, format/safe.h) of a line with no
// string, by AVX-512 where the machine has it: the byte compress of VBMI2
// packs the characters of each line's tokens together, so that one
// comparison of two registers tells whether the tokens are the same. Built
// for x86-64 only and chosen at run time (UsesAvx512TokenCheck); elsewhere,
// in the portable build and for every other line, format/safe.cc checks by
// masks alone, sharing no kernel with this one. The tests hold both to the
// rules written out plainly (reference/).
#pragma once

#include <cstddef>
#include <cstdint>

// Whether this machine runs SameTokensAvx512.
bool UsesAvx512TokenCheck();

enum class TokensAre : uint8_t {
  kDifferent,
  kSame,       // and the first one is in column 0 in both or in neither
  kSameMoved,  // but the first one is in column 0 in one of them only
};

// Splits x[0, nx) and y[0, ny), nx and ny at most 64, at their blanks
// (spaces and TABs), and compares the tokens. Both lie in padded records
// (runtime/bytes.h).
TokensAre SameTokensAvx512(const char* x, size_t nx, const char* y, size_t ny);
