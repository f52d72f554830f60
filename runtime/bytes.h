// Scanning and copying short runs of bytes in blocks of sixteen where the
// machine has SSE2 (every x86-64 does), one byte at a time elsewhere. The
// scans look at p[0, n) and may read, but never use, bytes up to
// p[readable): a line's record or a scratch buffer is read in whole blocks,
// so that the end of a run is found without a branch for every byte.
// Measured code: bench/run judges a change to it; the tests hold its users
// against the rules written out plainly (runtime/plain_text.h,
// format/plain_format.h).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The offset of the lowest set bit of mask; 63 when none below bit 63 is
// set, which callers that look at a mask of 0 must not use. Unlike
// std::countr_zero it needs no test for 0 (the x86-64 base instruction
// set has no TZCNT), which GCC makes a branch that mispredicts where a
// line's characters decide.
inline int LowestBit(uint64_t mask) {
  return std::countr_zero(mask | uint64_t{1} << 63);
}

namespace bytes_internal {

#if defined(__SSE2__)
// The first set bit of marks for the block at offset i, within [i, n); n
// when there is none.
inline size_t FirstMark(unsigned marks, size_t i, size_t n) {
  if (n - i < 16) marks &= (1u << (n - i)) - 1;
  return marks != 0 ? i + static_cast<size_t>(std::countr_zero(marks)) : n;
}

// Runs block(i) over p[0, n) and returns the first marked offset, or n.
template <typename Block>
inline size_t Scan(size_t n, size_t readable, Block block) {
  size_t i = 0;
  for (; i + 16 <= readable; i += 16) {
    unsigned marks = block(i);
    if (i + 16 >= n) return FirstMark(marks, i, n);
    if (marks != 0) return i + static_cast<size_t>(std::countr_zero(marks));
  }
  // Fewer than sixteen readable bytes are left: the last block, shifted.
  size_t last = readable - 16;
  return FirstMark(block(last) >> (i - last), i, n);
}
#endif

}  // namespace bytes_internal

// The offset of the first byte in p[0, n) that equals a, b or c; n when
// there is none. p[0, readable) may be read, readable >= n.
inline size_t FindFirstOf(const char* p, size_t n, size_t readable, char a, char b, char c) {
  if (n == 0) return 0;
#if defined(__SSE2__)
  if (readable >= 16) {
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    return bytes_internal::Scan(n, readable, [&](size_t i) {
      __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, va), _mm_cmpeq_epi8(w, vb)),
                                 _mm_cmpeq_epi8(w, vc));
      return static_cast<unsigned>(_mm_movemask_epi8(hit));
    });
  }
#endif
  (void)readable;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == a || p[i] == b || p[i] == c) return i;
  }
  return n;
}

// The offset of the first byte in p[0, n) that is not a space; n when there
// is none. p[0, readable) may be read, readable >= n.
inline size_t FindFirstNotSpace(const char* p, size_t n, size_t readable) {
  if (n == 0 || p[0] != ' ') return 0;
#if defined(__SSE2__)
  if (readable >= 16) {
    const __m128i spaces = _mm_set1_epi8(' ');
    return bytes_internal::Scan(n, readable, [&](size_t i) {
      __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      return static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(w, spaces)) & 0xFFFF);
    });
  }
#endif
  (void)readable;
  size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  return i;
}

// Masks of the bytes in p[0, n) that equal each of chars, bit i for p[i];
// n is at most 64. p[0, readable) may be read, readable >= n. Finding the
// characters of a line that need care at once, as bits, spares a scan and a
// branch for each of them; each block is loaded once for all of chars.
template <size_t K>
inline std::array<uint64_t, K> MasksOf(const char* p, size_t n, size_t readable,
                                       const std::array<char, K>& chars) {
  std::array<uint64_t, K> masks{};
#if defined(__SSE2__)
  if (readable >= 64) {
    for (int i = 0; i < 64; i += 16) {
      __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      for (size_t c = 0; c < K; ++c) {
        unsigned hits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_set1_epi8(chars[c]))));
        masks[c] |= static_cast<uint64_t>(hits) << i;
      }
    }
    if (n < 64) {
      for (uint64_t& mask : masks) mask &= (uint64_t{1} << n) - 1;
    }
    return masks;
  }
#endif
  (void)readable;
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < K; ++c) masks[c] |= static_cast<uint64_t>(p[i] == chars[c]) << i;
  }
  return masks;
}

inline uint64_t MaskOf(const char* p, size_t n, size_t readable, char c) {
  return MasksOf<1>(p, n, readable, {c})[0];
}

// Copies n bytes between runs that do not overlap. Lines are short: this is
// cheaper than a general copy, which may start slowly on them.
inline void CopyBytes(char* to, const char* from, size_t n) {
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16) __builtin_memcpy(to + i, from + i, 16);
    __builtin_memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    __builtin_memcpy(to, from, 8);
    __builtin_memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    __builtin_memcpy(to, from, 4);
    __builtin_memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// Copies K blocks of 16 bytes. Spelt out as block moves: GCC may make a
// fixed 64-byte memcpy a string move, which starts slowly.
template <int K>
inline void CopyBlocks(char* to, const char* from) {
  static_assert(K == 1 || K == 4);
#if defined(__SSE2__)
  auto load = [from](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)); };
  auto store = [to](int i, __m128i w) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), w); };
  if constexpr (K == 1) {
    store(0, load(0));
  } else {
    // Written out: GCC does not always unroll a loop of four here.
    __m128i a = load(0), b = load(16), c = load(32), d = load(48);
    store(0, a);
    store(16, b);
    store(32, c);
    store(48, d);
  }
#else
  __builtin_memcpy(to, from, 16 * K);
#endif
}

// A long run, where the general copy pays. Kept out of line: inlined into
// the layout, GCC 12 loses track of the run's length and warns of a
// negative size.
[[gnu::noinline]] inline void CopyLongRun(char* to, const char* from, size_t n) {
  __builtin_memcpy(to, from, n);
}

// Copies a run inside a larger record: when a block of 16 or 64
// bytes may be read at from and written at to, a short run takes one or
// four block copies.
inline void CopyRun(char* to, const char* from, size_t n, size_t readable, size_t writable) {
  size_t room = readable < writable ? readable : writable;
  if (n <= 64 && room >= 64) {
    CopyBlocks<4>(to, from);
  } else if (n <= 16 && room >= 16) {
    CopyBlocks<1>(to, from);
  } else {
    CopyLongRun(to, from, n);
  }
}

// Copies the first n of 255 bytes, where all 255 may be read at from and
// written at to: in fixed blocks, four for the usual short line, all of them
// otherwise. Cheaper than finding out exactly how many bytes matter.
inline void CopyWithin255(char* to, const char* from, size_t n) {
#if defined(__SSE2__)
  auto block = [&](int i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  };
  for (int i = 0; i < 64; i += 16) block(i);
  if (n > 64) {
    for (int i = 64; i < 240; i += 16) block(i);
    block(239);
  }
#else
  __builtin_memcpy(to, from, n);
#endif
}
