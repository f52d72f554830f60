#include "format/tokens_avx512.h"

#if defined(__x86_64__) && !defined(ZAROZUV_PORTABLE)

#include <immintrin.h>

#define ZAROZUV_AVX512 [[gnu::target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")]]

namespace {

// The characters of the tokens of the n characters in w: no blank.
ZAROZUV_AVX512 inline uint64_t TokenCharacters(__m512i w, size_t n) {
  const uint64_t blank = _mm512_cmpeq_epi8_mask(w, _mm512_set1_epi8(' ')) |
                         _mm512_cmpeq_epi8_mask(w, _mm512_set1_epi8('\t'));
  return ~blank & _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(n));
}

}  // namespace

bool UsesAvx512TokenCheck() {
  static const bool uses = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f")) &&
                           __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
  return uses;
}

// performance-critical; please benchmark (bench/run): with the check by
// masks the safe rules took 1.48 of the default's time on the large CR LF
// source, with this one 1.39; the check still costs some 10 ns a line, half
// of what the safe rules add.
ZAROZUV_AVX512 TokensAre SameTokensAvx512(const char* x, size_t nx, const char* y, size_t ny) {
  const __m512i xw = _mm512_loadu_si512(x), yw = _mm512_loadu_si512(y);
  const uint64_t xt = TokenCharacters(xw, nx), yt = TokenCharacters(yw, ny);
  // The characters packed, zeros past them, which are alike when there are
  // as many in both lines; then the first character of each token among
  // the packed ones.
  const uint64_t differ = _mm512_cmpneq_epi8_mask(_mm512_maskz_compress_epi8(xt, xw),
                                                  _mm512_maskz_compress_epi8(yt, yw));
  const uint64_t x_starts = _pext_u64(xt & ~(xt << 1), xt);
  const uint64_t y_starts = _pext_u64(yt & ~(yt << 1), yt);
  if ((differ != 0) | (x_starts != y_starts) | (_mm_popcnt_u64(xt) != _mm_popcnt_u64(yt))) {
    return TokensAre::kDifferent;
  }
  return ((xt ^ yt) & 1) != 0 ? TokensAre::kSameMoved : TokensAre::kSame;
}

#else

bool UsesAvx512TokenCheck() {
  return false;
}

TokensAre SameTokensAvx512(const char*, size_t, const char*, size_t) {
  return TokensAre::kDifferent;
}

#endif
