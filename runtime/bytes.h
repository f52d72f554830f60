// Scanning and copying short runs of bytes in blocks of sixteen where the
// machine has SSE2 (every x86-64 does), by portable code elsewhere (and in
// the portable build, ZAROZUV_PORTABLE, which tests that code on x86-64).
//
// Padded records: the scans and copies read, and the copies write, whole
// blocks, up to kBlock bytes past the start of the last block they touch.
// A line's record (runtime/line.h) and every buffer that they work on hold
// that much room past their last byte, so that no scan needs to know where
// its record ends; what they read there is never used.
// Measured code: bench/run judges a change to it; the tests hold its users
// against the rules written out plainly (reference/).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "runtime/bits.h"

#if defined(__SSE2__) && !defined(ZAROZUV_PORTABLE)
#define ZAROZUV_SSE2 1
#include <emmintrin.h>
#else
#define ZAROZUV_SSE2 0
#endif

// The widest block read or written at once, and so the room a padded
// record holds past its last byte.
inline constexpr size_t kBlock = 64;

namespace bytes_internal {

#if ZAROZUV_SSE2
inline __m128i Load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store16(char* p, __m128i w) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), w);
}

// Runs block(i) over p[0, n), n > 0, sixteen bytes at a time, and returns
// the first marked offset, or n. The last block may reach past n.
template <typename Block>
inline size_t Scan(size_t n, Block block) {
  for (size_t i = 0;; i += 16) {
    unsigned marks = block(i);
    if (i + 16 >= n) {
      marks &= static_cast<unsigned>(BitsBelow(n - i));
      return marks != 0 ? i + static_cast<size_t>(std::countr_zero(marks)) : n;
    }
    if (marks != 0) return i + static_cast<size_t>(std::countr_zero(marks));
  }
}
#endif

// The offset of the first byte in p[0, n) that equals one of chars (kListed)
// or none of them (!kListed); n when there is none.
template <bool kListed, size_t K>
inline size_t FindFirst(const char* p, size_t n, const std::array<char, K>& chars) {
  if (n == 0) return 0;
#if ZAROZUV_SSE2
  __m128i wanted[K];
  for (size_t c = 0; c < K; ++c) wanted[c] = _mm_set1_epi8(chars[c]);
  return Scan(n, [&](size_t i) {
    __m128i w = Load16(p + i);
    __m128i hit = _mm_cmpeq_epi8(w, wanted[0]);
    for (size_t c = 1; c < K; ++c) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(w, wanted[c]));
    unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(hit));
    return kListed ? marks : ~marks & 0xFFFF;
  });
#else
  for (size_t i = 0; i < n; ++i) {
    bool listed = false;
    for (char c : chars) listed = listed || p[i] == c;
    if (listed == kListed) return i;
  }
  return n;
#endif
}

}  // namespace bytes_internal

// The offset of the first byte in p[0, n) that equals one of chars; n when
// there is none. p lies in a padded record.
template <size_t K>
inline size_t FindFirstOf(const char* p, size_t n, const std::array<char, K>& chars) {
  return bytes_internal::FindFirst<true>(p, n, chars);
}

// The offset of the first byte in p[0, n) that equals none of chars; n
// when there is none. p lies in a padded record.
template <size_t K>
inline size_t FindFirstNotOf(const char* p, size_t n, const std::array<char, K>& chars) {
  return bytes_internal::FindFirst<false>(p, n, chars);
}

// The offset of the first byte in p[0, n) that is not a space; n when there
// is none. p lies in a padded record.
inline size_t FindFirstNotSpace(const char* p, size_t n) {
  if (n == 0 || p[0] != ' ') return 0;
#if ZAROZUV_SSE2
  const __m128i spaces = _mm_set1_epi8(' ');
  return bytes_internal::Scan(n, [&](size_t i) {
    __m128i w = bytes_internal::Load16(p + i);
    return static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(w, spaces)) & 0xFFFF);
  });
#else
  size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  return i;
#endif
}

// The first offset in [0, n) at which p and q differ; n when they agree
// there. Both lie in padded records.
inline size_t FirstDifference(const char* p, const char* q, size_t n) {
  if (n == 0) return 0;
#if ZAROZUV_SSE2
  return bytes_internal::Scan(n, [&](size_t i) {
    __m128i same = _mm_cmpeq_epi8(bytes_internal::Load16(p + i), bytes_internal::Load16(q + i));
    return static_cast<unsigned>(~_mm_movemask_epi8(same) & 0xFFFF);
  });
#else
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return i;
  }
  return n;
#endif
}

// Masks of the bytes in p[0, n) that equal each of chars, bit i for p[i];
// n is at most kBlock and p lies in a padded record. Finding the characters
// of a line that need care at once, as bits, spares a scan and a branch for
// each of them; each block is loaded once for all of chars. Always inlined,
// as MaskOf: where a pass inlines more, GCC may leave them out of line in
// another (with the safe rules' read-ahead, format/pass2.cc, the default's
// pass 2 called MaskOf for every line, 11 M instructions more on a 10 MB
// source).
template <size_t K>
[[gnu::always_inline]] inline std::array<uint64_t, K> MasksOf(const char* p, size_t n,
                                                              const std::array<char, K>& chars) {
  static_assert(kBlock == 64, "a mask has a bit for each byte of a block");
  std::array<uint64_t, K> masks{};
#if ZAROZUV_SSE2
  for (int i = 0; i < 64; i += 16) {
    __m128i w = bytes_internal::Load16(p + i);
    for (size_t c = 0; c < K; ++c) {
      unsigned hits =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_set1_epi8(chars[c]))));
      masks[c] |= static_cast<uint64_t>(hits) << i;
    }
  }
  for (uint64_t& mask : masks) mask &= BitsBelow(n);
#else
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < K; ++c) masks[c] |= static_cast<uint64_t>(p[i] == chars[c]) << i;
  }
#endif
  return masks;
}

// For each group of characters, the mask of the bytes in p[0, n) that equal
// one of them, bit i for p[i]; n is at most kBlock and p lies in a padded
// record. Bit c of kGroups[g] puts kChars[c] in group g. Each block is
// loaded once and each character compared once, however many groups hold
// it; the groups are joined before their masks are taken. Only the sixteens
// that hold p[0, n) are loaded, one at a time: unrolled, the comparisons of
// all four outgrow the registers. Always inlined, so that a caller's unused
// groups go. Each sixteen's masks are cut to p[0, n) as they are taken:
// cut at the end, GCC paired the masks of a caller that keeps them in
// memory (format/safe.cc, FindStrings) into vector ANDs, and the loads of
// those pairs waited for the stores of their halves to reach the cache.
//
// Performance-critical; please benchmark (bench/run): lines average some 25
// characters, and taking all four sixteens of every line took --safe on a
// 10 MB source (callgrind) 497 M instructions, the sixteens that hold the
// line 447 M (the default's 273 M, which does not use it); on the 200 MB
// source, CR LF, --safe/default went from 1.46 to 1.45 (the medians of 7
// interleaved rounds), the loop's end, which the line's length decides,
// being mispredicted where the fixed four were not.
template <auto kChars, auto kGroups>
[[gnu::always_inline]] inline std::array<uint64_t, kGroups.size()> MasksOfGroups(const char* p,
                                                                                 size_t n) {
  static_assert(kBlock == 64, "a mask has a bit for each byte of a block");
  constexpr size_t K = kChars.size(), G = kGroups.size();
  std::array<uint64_t, G> masks{};
#if ZAROZUV_SSE2
  const uint64_t valid = BitsBelow(n);
#pragma GCC unroll 1
  for (size_t i = 0; i < n; i += 16) {
    __m128i w = bytes_internal::Load16(p + i);
    __m128i hits[K];
    for (size_t c = 0; c < K; ++c) hits[c] = _mm_cmpeq_epi8(w, _mm_set1_epi8(kChars[c]));
    for (size_t g = 0; g < G; ++g) {
      __m128i any = _mm_setzero_si128();
      for (size_t c = 0; c < K; ++c) {
        if ((kGroups[g] >> c) & 1) any = _mm_or_si128(any, hits[c]);
      }
      masks[g] |=
          (static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(any))) << i) & valid;
    }
  }
#else
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < K; ++c) {
      if (p[i] != kChars[c]) continue;
      for (size_t g = 0; g < G; ++g) masks[g] |= static_cast<uint64_t>((kGroups[g] >> c) & 1) << i;
    }
  }
#endif
  return masks;
}

// The mask of the bytes of the kBlock at p and at q, both in padded records,
// that are equal, bit i for offset i. Comparing two lines a block at a time
// spares a scan, and its branches, for each stretch of them.
inline uint64_t SameBytes(const char* p, const char* q) {
  static_assert(kBlock == 64, "a mask has a bit for each byte of a block");
  uint64_t same = 0;
#if ZAROZUV_SSE2
  for (int i = 0; i < 64; i += 16) {
    __m128i equal = _mm_cmpeq_epi8(bytes_internal::Load16(p + i), bytes_internal::Load16(q + i));
    same |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(equal))) << i;
  }
#else
  for (size_t i = 0; i < kBlock; ++i) same |= static_cast<uint64_t>(p[i] == q[i]) << i;
#endif
  return same;
}

// The mask of the bytes in p[0, n) that equal none of chars, bit i for
// p[i]; n is at most kBlock and p lies in a padded record.
template <size_t K>
inline uint64_t MaskOfNoneOf(const char* p, size_t n, const std::array<char, K>& chars) {
  static_assert(kBlock == 64, "a mask has a bit for each byte of a block");
  uint64_t listed = 0;
#if ZAROZUV_SSE2
  for (int i = 0; i < 64; i += 16) {
    __m128i w = bytes_internal::Load16(p + i);
    __m128i hit = _mm_cmpeq_epi8(w, _mm_set1_epi8(chars[0]));
    for (size_t c = 1; c < K; ++c)
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(w, _mm_set1_epi8(chars[c])));
    listed |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << i;
  }
#else
  for (size_t i = 0; i < n; ++i) {
    for (char c : chars) listed |= static_cast<uint64_t>(p[i] == c) << i;
  }
#endif
  return ~listed & BitsBelow(n);
}

[[gnu::always_inline]] inline uint64_t MaskOf(const char* p, size_t n, char c) {
  return MasksOf<1>(p, n, {c})[0];
}

// Copies n bytes between runs that do not overlap, exactly: for runs that
// do not lie in padded records. Lines are short: this is cheaper than a
// general copy, which may start slowly on them.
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

// Copies one block of kBlock bytes. Spelt out as block moves where SSE2
// is there: GCC may make a fixed 64-byte memcpy a string move, which
// starts slowly.
inline void CopyBlock(char* to, const char* from) {
#if ZAROZUV_SSE2
  using bytes_internal::Load16, bytes_internal::Store16;
  // Written out: GCC does not always unroll a loop of four here.
  __m128i a = Load16(from), b = Load16(from + 16), c = Load16(from + 32), d = Load16(from + 48);
  Store16(to, a);
  Store16(to + 16, b);
  Store16(to + 32, c);
  Store16(to + 48, d);
#else
  __builtin_memcpy(to, from, kBlock);
#endif
}

// A long run, where the general copy pays. Kept out of line: inlined into
// the layout, GCC 12 loses track of the run's length and warns of a
// negative size.
[[gnu::noinline]] inline void CopyLongRun(char* to, const char* from, size_t n) {
  __builtin_memcpy(to, from, n);
}

// Copies a run of n bytes from one padded record to another: a short run
// takes one block copy, and may change the bytes up to a block past it.
inline void CopyRun(char* to, const char* from, size_t n) {
  if (n <= kBlock) {
    CopyBlock(to, from);
  } else {
    CopyLongRun(to, from, n);
  }
}

// Copies at least the first n of 255 bytes, where all 255 may be read at
// from and written at to: in fixed blocks, one for the usual short line,
// all 255 bytes otherwise. Cheaper than finding out exactly how many bytes
// matter.
inline void CopyWithin255(char* to, const char* from, size_t n) {
  CopyBlock(to, from);
  if (n <= kBlock) return;
#if ZAROZUV_SSE2
  for (int i = 64; i < 240; i += 16)
    bytes_internal::Store16(to + i, bytes_internal::Load16(from + i));
  bytes_internal::Store16(to + 239, bytes_internal::Load16(from + 239));
#else
  __builtin_memcpy(to + kBlock, from + kBlock, 255 - kBlock);
#endif
}
