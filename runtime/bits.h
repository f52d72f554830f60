// Bit tricks over the masks of a block of up to 64 characters, bit i for
// the character at offset i. Each says what it gives for a mask of 0. They
// let the scans choose by arithmetic where a branch would follow what a
// line holds, which follows no pattern.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// The lowest set bit alone; 0 for 0.
inline uint64_t LowestBitOf(uint64_t mask) {
  return mask & (0 - mask);
}

// The bits below the lowest set bit; all 64 for 0.
inline uint64_t BitsBelowLowest(uint64_t mask) {
  return LowestBitOf(mask) - 1;
}

// The lowest set bit and all above it; 0 for 0.
inline uint64_t BitsFromLowest(uint64_t mask) {
  return 0 - LowestBitOf(mask);
}

// The mask less its lowest set bit; 0 for 0.
inline uint64_t WithoutLowestBit(uint64_t mask) {
  return mask & (mask - 1);
}

// The offset of the lowest set bit; 63 for 0, the same as for a mask whose
// only set bit is bit 63, so a caller that may pass 0 must not need to tell
// the two apart. Unlike std::countr_zero it needs no test for 0 (the x86-64
// base instruction set has no TZCNT), which GCC makes a branch that
// mispredicts where a line's characters decide.
inline int LowestBitIndex(uint64_t mask) {
  return std::countr_zero(mask | uint64_t{1} << 63);
}

// Bits 0 to n - 1; 0 for n = 0, all 64 for n of 64 or more.
inline uint64_t BitsBelow(size_t n) {
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// Bits i to 63; 0 for i of 64 or more.
inline uint64_t BitsFrom(size_t i) {
  return i >= 64 ? 0 : ~uint64_t{0} << i;
}

// Bit i alone; i below 64.
inline uint64_t BitAt(size_t i) {
  return uint64_t{1} << i;
}

// bit, a single set bit or 0, and all bits above it; 0 for 0.
inline uint64_t BitsFromBit(uint64_t bit) {
  return 0 - bit;
}

// The offset of the first set bit of mask at or after from; end when there
// is none. from <= end < 64. As arithmetic, with no test for 0: the bit at
// end stands for the end (std::countr_zero would test, see LowestBitIndex).
inline size_t FirstBitFrom(uint64_t mask, size_t from, size_t end) {
  return static_cast<size_t>(__builtin_ctzll((mask & ~uint64_t{0} << from) | BitAt(end)));
}

// The same over blocks of masks, bit i of mask(b) for offset 64 b + i, for
// a line of more than one block: end when no block has a set bit at or
// after from.
template <typename Mask>
inline size_t FirstBitFrom(size_t blocks, size_t from, size_t end, Mask mask) {
  for (size_t b = from / 64; b < blocks; ++b) {
    const uint64_t m = mask(b) & (b == from / 64 ? BitsFrom(from % 64) : ~uint64_t{0});
    if (m != 0) return b * 64 + static_cast<size_t>(std::countr_zero(m));
  }
  return end;
}

// All bits set when condition holds, none otherwise: `value & AllOnesIf(c)`
// is value or 0 with no branch.
template <typename T>
inline T AllOnesIf(bool condition) {
  return T{0} - static_cast<T>(condition);
}
