#include "format/safe.h"

#include <array>
#include <bit>
#include <concepts>
#include <cstring>
#include <type_traits>

#include "format/label.h"
#include "format/layout.h"
#include "format/mnemonics.h"
#include "runtime/bits.h"
#include "runtime/bytes.h"

namespace {

constexpr char kQuote = '"';
constexpr char kBackslash = '\\';
constexpr char kStar = '*';
constexpr std::array<char, 2> kBlanks = {kSpace, kTab};

constexpr std::array<bool, 256> kNameCharacters = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.' || c == '$' || c == '?' || c == '@';
  }
  return table;
}();

bool IsNameCharacter(char c) {
  return kNameCharacters[static_cast<unsigned char>(c)];
}

bool IsNameShaped(const char* word, size_t n) {
  if (n == 0 || (word[0] >= '0' && word[0] <= '9')) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!IsNameCharacter(word[i])) return false;
  }
  return true;
}

// The apostrophe at p is that of AF'.
bool IsAfApostrophe(const char* s, size_t p) {
  return p >= 2 && UpperAscii(s[p - 2]) == 'A' && UpperAscii(s[p - 1]) == 'F' &&
         (p == 2 || !IsNameCharacter(s[p - 3]));
}

bool IsBlank(char c) {
  return (c == kSpace) | (c == kTab);
}

constexpr size_t kLineBlocks = (kLineMax + kBlock - 1) / kBlock;

// The strings of a line whose code part holds a quote, found one quote or
// semicolon at a time over blocks of masks: marks them in quoted (zero on
// entry) and returns where the comment starts, the line's length when it
// has none; *open tells whether a string runs to the end of the line.
// kEscapes: whether a backslash in an apostrophe string takes the next byte
// with it (in a double-quoted string it always does); *escaped tells whether
// one did.
template <bool kEscapes>
size_t FindStringsReading(const char* s, size_t length, const uint64_t* apostrophe,
                          const uint64_t* quote, const uint64_t* semicolon,
                          const uint64_t* backslash, uint64_t* quoted, bool* open, bool* escaped) {
  const size_t blocks = (length + kBlock - 1) / kBlock;
  auto mark = [&](size_t from, size_t to) {
    for (size_t i = from; i < to;) {
      size_t b = i / kBlock;
      size_t end = to < (b + 1) * kBlock ? to : (b + 1) * kBlock;
      quoted[b] |= BitsBelow(end - b * kBlock) & BitsFrom(i % kBlock);
      i = end;
    }
  };
  *open = false;
  for (size_t i = 0;;) {
    size_t p = FirstBitFrom(blocks, i, length,
                            [&](size_t b) { return apostrophe[b] | quote[b] | semicolon[b]; });
    if (p == length || s[p] == kSemicolon) return p;
    if (s[p] == kApostrophe && IsAfApostrophe(s, p)) {
      i = p + 1;
      continue;
    }
    const bool apostrophes = s[p] == kApostrophe;
    const uint64_t* closing = apostrophes ? apostrophe : quote;
    const bool escapes = kEscapes || !apostrophes;
    size_t e = p;
    do {
      e = FirstBitFrom(blocks, e + 1, length, [&](size_t b) {
        return closing[b] | (backslash[b] & AllOnesIf<uint64_t>(escapes));
      });
      *escaped = *escaped || (apostrophes && e < length && s[e] == kBackslash);
    } while (e < length && s[e] == kBackslash && ++e < length);  // it takes the next byte
    if (e >= length) {
      mark(p, length);
      *open = true;
      return length;
    }
    mark(p, e + 1);
    i = e + 1;
  }
}

// The same over the first n characters of a line (at most a block) that
// hold no backslash, as nearly every line with strings does, by their masks
// alone: each string runs from the first quote left to the next quote of
// its kind, or to the end. Past a block, only a comment's semicolon found
// there decides.
size_t FindStringsInBlock(const char* s, size_t n, uint64_t apostrophe, uint64_t quote,
                          uint64_t semicolon, uint64_t* quoted, bool* open) {
  uint64_t left = apostrophe | quote | semicolon;  // from the last string's end on
  *open = false;
  for (;;) {
    const uint64_t first = LowestBitOf(left);  // 0: none
    if ((first & (apostrophe | quote)) == 0) {
      // The comment's semicolon, or the end.
      return first == 0 ? n : static_cast<size_t>(LowestBitIndex(first));
    }
    const bool apostrophes = (first & apostrophe) != 0;
    if (apostrophes && IsAfApostrophe(s, static_cast<size_t>(LowestBitIndex(first)))) {
      left ^= first;
      continue;
    }
    const uint64_t closing =
        LowestBitOf((apostrophes ? apostrophe : quote) & ~(first | (first - 1)));
    if (closing == 0) {
      *quoted |= BitsFromBit(first) & BitsBelow(n);
      *open = true;
      return n;
    }
    *quoted |= (closing << 1) - first;  // from first to closing, both in
    left &= BitsFromBit(closing << 1);
  }
}

// The strings of a line as FindStringsReading finds them with escapes in
// every string; *one_string tells that a backslash in an apostrophe string
// decides them: read as a byte of its own, as some assemblers read it there,
// it gives other strings or another comment, and the line is read as one
// string open to its end: kept whole. quoted holds a mask for each of the
// line's blocks.
//
// Performance-critical; please benchmark (bench/run): with every line
// searched one quote at a time over blocks of masks, the 27,605 lines with
// strings of a 10 MB source took 23.9 M instructions here (callgrind), in
// both passes, and --safe 67.4 M on them (459 M on the whole source); with
// the first block searched by its masks (FindStringsInBlock) where it
// holds no backslash, 14.0 M here and 57.9 M (449 M), and --safe on 100 MB
// of those lines 0.533 s before, 0.503 s (the medians of 7 rounds).
[[gnu::noinline]] size_t FindStrings(const char* s, size_t length, uint64_t* quoted, bool* open,
                                     bool* one_string) {
  static constexpr std::array<char, 4> kChars = {kApostrophe, kQuote, kSemicolon, kBackslash};
  static constexpr std::array<unsigned, 4> kGroups = {1, 2, 4, 8};  // each alone
  const size_t blocks = (length + kBlock - 1) / kBlock;
  uint64_t apostrophe[kLineBlocks], quote[kLineBlocks], semicolon[kLineBlocks];
  uint64_t backslash[kLineBlocks];
  auto masks_of = [&](size_t b) {
    const size_t count = length - b * kBlock;
    auto masks = MasksOfGroups<kChars, kGroups>(s + b * kBlock, count < kBlock ? count : kBlock);
    apostrophe[b] = masks[0];
    quote[b] = masks[1];
    semicolon[b] = masks[2];
    backslash[b] = masks[3];
  };
  masks_of(0);
  *one_string = false;
  if (backslash[0] == 0) [[likely]] {
    const size_t n = length < kBlock ? length : kBlock;
    const size_t at = FindStringsInBlock(s, n, apostrophe[0], quote[0], semicolon[0], quoted, open);
    if ((length <= kBlock) | (at < n)) [[likely]]
      return at == n ? length : at;
    quoted[0] = 0;
  }
  for (size_t b = 1; b < blocks; ++b) masks_of(b);
  bool escaped = false;
  const size_t comment = FindStringsReading<true>(s, length, apostrophe, quote, semicolon,
                                                  backslash, quoted, open, &escaped);
  if (escaped) [[unlikely]] {
    uint64_t plain[kLineBlocks] = {};
    bool plain_open = false, unused = false;
    const size_t plain_comment = FindStringsReading<false>(s, length, apostrophe, quote, semicolon,
                                                           backslash, plain, &plain_open, &unused);
    *one_string = plain_comment != comment || plain_open != *open ||
                  std::memcmp(plain, quoted, blocks * sizeof(uint64_t)) != 0;
  }
  return comment;
}

// The masks the rules start from, of one block of a line: blanks, TABs,
// semicolons, quotes, and where the first word's label run stops (a blank,
// quote, semicolon or colon).
struct BlockMasks {
  uint64_t blank, tab, semicolon, quote, label_stop;
};

// A group of the characters chars, as MasksOfGroups (runtime/bytes.h)
// takes it: bit c for chars[c], for each of members. Only for constants: a
// member that is not among chars reads past them, which no constant may.
template <size_t K>
constexpr unsigned GroupOf(const std::array<char, K>& chars, std::initializer_list<char> members) {
  unsigned group = 0;
  for (char member : members) {
    size_t c = 0;
    while (chars[c] != member) ++c;
    group |= 1u << c;
  }
  return group;
}

// The characters a source line's masks are taken of, and their groups:
// blanks, TABs, semicolons, quotes of both kinds, colons.
constexpr std::array<char, 6> kSourceChars = {kSpace,     kTab,        kColon,
                                              kSemicolon, kApostrophe, kQuote};
constexpr std::array<unsigned, 5> kSourceGroups = {
    GroupOf(kSourceChars, {kSpace, kTab}), GroupOf(kSourceChars, {kTab}),
    GroupOf(kSourceChars, {kSemicolon}), GroupOf(kSourceChars, {kApostrophe, kQuote}),
    GroupOf(kSourceChars, {kColon})};

BlockMasks MasksOfBlock(const char* p, size_t n) {
  auto [blank, tab, semicolon, quote, colon] = MasksOfGroups<kSourceChars, kSourceGroups>(p, n);
  return {blank, tab, semicolon, quote, blank | semicolon | quote | colon};
}

// What the rules read off a line, as masks of its characters; its searches
// return an offset, and the line's length when they find nothing. A line
// shorter than a block (kBlocks 1; PlainBlock serves those with no string)
// holds its masks by value and chooses by arithmetic; any other is searched
// block by block.
template <size_t kBlocks>
class LineScan {
 public:
  explicit LineScan(const Line& line)
      : LineScan(line, MasksOfBlock(line.chars, Length(line) < kBlock ? Length(line) : kBlock)) {}
  // With the masks of the line's first block, found already (PlainBlock).
  LineScan(const Line& line, const BlockMasks& first)
      : length_(Length(line)), blocks_(kBlocks == 1 ? 1 : (length_ + kBlock - 1) / kBlock) {
    bool comment = false;  // the comment's semicolon has been found
    bool quotes = false;   // a quote lies in front of it
    for (size_t b = 0; b < blocks_; ++b) {
      const size_t count = length_ - b * kBlock;
      const BlockMasks masks =
          b == 0 ? first : MasksOfBlock(line.chars + b * kBlock, count < kBlock ? count : kBlock);
      nonblank_[b] = ~masks.blank & BitsBelow(count);
      nonspace_[b] = nonblank_[b] | masks.tab;
      tab_[b] = masks.tab;
      label_stop_[b] = masks.label_stop;
      quoted_[b] = 0;
      const uint64_t semicolon = LowestBitOf(masks.semicolon) & AllOnesIf<uint64_t>(!comment);
      quotes = quotes || (!comment && (masks.quote & (semicolon - 1)) != 0);
      comment = comment || semicolon != 0;
      word_stop_[b] = masks.blank | semicolon;
    }
    // Most lines hold no quote in front of the comment, and so no string.
    if (quotes) [[unlikely]] {
      // Found aside: a line of one block keeps its masks out of memory.
      uint64_t quoted[kLineBlocks] = {};
      bool open = false, one_string = false;
      const size_t at = FindStrings(line.chars, length_, quoted, &open, &one_string);
      open_ = open;
      for (size_t b = 0; b < blocks_; ++b) {
        quoted_[b] = quoted[b];
        word_stop_[b] = ~nonblank_[b] & BitsBelow(length_ - b * kBlock) & ~quoted[b];
      }
      if (at < length_) word_stop_[at / kBlock] |= BitAt(at % kBlock);
      if (one_string) [[unlikely]] {
        // Read as one string open to its end: nothing in it changes.
        one_string_ = open_ = true;
        for (size_t b = 0; b < blocks_; ++b) {
          quoted_[b] = BitsBelow(length_ - b * kBlock);
          word_stop_[b] = 0;
        }
      }
    }
  }
  // A line read as one string (FindStrings): kept whole, not laid out,
  // nothing in it changes.
  bool IsOneString() const { return one_string_; }
  size_t Blocks() const { return blocks_; }
  uint64_t TabStops(size_t b) const { return tab_[b] & ~quoted_[b]; }
  bool Open() const { return open_; }
  size_t NonBlank(size_t from) const { return First(nonblank_, from); }
  size_t WordEnd(size_t from) const { return First(word_stop_, from); }
  size_t LabelStop(size_t from) const { return First(label_stop_, from); }
  size_t Quoted(size_t from) const { return First(quoted_, from); }
  // The masks themselves, of a line of one block.
  uint64_t NonBlankMask() const requires(kBlocks == 1) { return nonblank_[0]; }
  uint64_t QuotedMask() const requires(kBlocks == 1) { return quoted_[0]; }
  size_t BlanksBefore(size_t to) const { return EndOfLast(nonblank_, to); }
  size_t TrailingSpaces() const { return length_ - EndOfLast(nonspace_, length_); }

 private:
  using Masks = uint64_t[kBlocks];
  size_t First(const Masks& masks, size_t from) const {
    // A line of one block is shorter than a block, and from never passes
    // its length.
    if constexpr (kBlocks == 1) return FirstBitFrom(masks[0], from, length_);
    return FirstBitFrom(blocks_, from, length_, [&masks](size_t b) { return masks[b]; });
  }
  // Just past the last set bit below to; 0 when there is none.
  size_t EndOfLast(const Masks& masks, size_t to) const {
    if constexpr (kBlocks == 1) {
      return kBlock - static_cast<size_t>(std::countl_zero(masks[0] & ((uint64_t{1} << to) - 1)));
    }
    for (size_t b = (to + kBlock - 1) / kBlock; b-- > 0;) {
      uint64_t m = masks[b] & BitsBelow(to - b * kBlock);
      if (m != 0) return b * kBlock + kBlock - static_cast<size_t>(std::countl_zero(m));
    }
    return 0;
  }
  size_t length_, blocks_;
  Masks nonblank_, nonspace_, tab_, word_stop_, label_stop_, quoted_;
  bool open_ = false;
  bool one_string_ = false;
};
using OneBlock = LineScan<1>;
using ManyBlocks = LineScan<kLineBlocks>;

// A line shorter than a block with no quote in front of its comment, and so
// no string, as nearly every line is: its masks, found in one go, only those
// its rules read. kSource: a source line (pass 1), whose TABs are blanks to
// expand; otherwise a cleaned line (pass 2), which then holds no TAB, since
// pass 1 keeps TABs only in strings. Its searches find a bit at the line's
// length when they find nothing else. HoldsStrings tells when the line needs
// a LineScan instead.
template <bool kSource>
class PlainBlock {
 public:
  [[gnu::always_inline]] explicit PlainBlock(const Line& line) : length_(Length(line)) {
    uint64_t blank = 0, tab = 0, semicolon = 0, quote = 0, colon = 0;
    if constexpr (kSource) {
      auto masks = MasksOfGroups<kSourceChars, kSourceGroups>(line.chars, length_);
      blank = masks[0], tab = masks[1], semicolon = masks[2], quote = masks[3], colon = masks[4];
    } else {
      // Blanks (spaces alone), semicolons, quotes of both kinds, colons.
      static constexpr std::array<char, 5> kChars = {kSpace, kColon, kSemicolon, kApostrophe,
                                                     kQuote};
      static constexpr std::array<unsigned, 4> kGroups = {
          GroupOf(kChars, {kSpace}), GroupOf(kChars, {kSemicolon}),
          GroupOf(kChars, {kApostrophe, kQuote}), GroupOf(kChars, {kColon})};
      auto masks = MasksOfGroups<kChars, kGroups>(line.chars, length_);
      blank = masks[0], semicolon = masks[1], quote = masks[2], colon = masks[3];
    }
    const uint64_t comment = LowestBitOf(semicolon);  // 0: none
    strings_ = (quote & (comment - 1)) != 0;
    nonblank_ = ~blank & (BitAt(length_) - 1);
    tab_ = tab;
    colon_ = colon;
    word_stop_ = blank | comment;
    label_stop_ = blank | semicolon | quote | colon;
    if constexpr (kSource) masks_ = {blank, tab, semicolon, quote, label_stop_};
  }
  bool HoldsStrings() const { return strings_; }
  // The masks, for a LineScan of a line that holds strings.
  const BlockMasks& Masks() const requires(kSource) { return masks_; }
  size_t Blocks() const { return 1; }
  uint64_t TabStops(size_t) const { return tab_; }
  bool Open() const { return false; }
  bool IsOneString() const { return false; }
  size_t NonBlank(size_t from) const { return First(nonblank_, from); }
  size_t WordEnd(size_t from) const { return First(word_stop_, from); }
  size_t LabelStop(size_t from) const { return First(label_stop_, from); }
  size_t Quoted(size_t) const { return length_; }
  uint64_t NonBlankMask() const { return nonblank_; }
  uint64_t QuotedMask() const { return 0; }
  size_t BlanksBefore(size_t to) const {
    return kBlock - static_cast<size_t>(std::countl_zero(nonblank_ & ((uint64_t{1} << to) - 1)));
  }
  size_t TrailingSpaces() const requires(!kSource) {
    return length_ - (kBlock - static_cast<size_t>(std::countl_zero(nonblank_)));
  }
  // ColonMasks, for LabelEnd.
  bool ColonAt(size_t at) const { return (colon_ >> at) & 1; }
  size_t AfterColons(size_t from) const { return First(~colon_, from); }

 private:
  size_t First(uint64_t mask, size_t from) const { return FirstBitFrom(mask, from, length_); }
  size_t length_;
  uint64_t nonblank_, tab_, colon_, word_stop_, label_stop_;
  bool strings_;
  BlockMasks masks_{};  // of a source line
};

// A view of a line (PlainBlock) that holds its colons as a mask, which
// LabelEnd reads: whether at is a colon, and the first character at or
// after from that is none. A LineScan has LabelEnd read the characters.
template <typename View>
concept ColonMasks = requires(const View& view, size_t at) {
  { view.ColonAt(at) } -> std::same_as<bool>;
  { view.AfterColons(at) } -> std::same_as<size_t>;
};

// The first word of a line that is laid out, whose first non-blank
// character k is no semicolon and whose first character is no `*`, as the
// label rule reads it: the run from k up to a blank, quote, semicolon or
// colon, whether that is a colon, where the colons that follow it end, and
// the first word of a line that starts with it (k is 0; else k).
struct FirstWord {
  size_t run;         // the run's length
  bool colon;         // a colon label, unless the run is a mnemonic
  size_t colons_end;  // where the colons end
  size_t field;       // where the first word ends, or k
};

// Where the label field of such a line ends: after the colons of a colon
// label, else where its first word ends.
[[gnu::always_inline]] inline size_t FieldEnd(const FirstWord& word, bool colon_label) {
  return word.field + ((word.colons_end - word.field) & AllOnesIf<size_t>(colon_label));
}

// Chosen as arithmetic: which lines have labels follows no pattern. The
// characters read past the line's end lie in its padded record, and what
// they hold does not count.
template <typename View>
[[gnu::always_inline]] inline FirstWord FirstWordOf(const char* s, size_t length, const View& view,
                                                    size_t k) {
  const size_t stop = view.LabelStop(k);
  FirstWord word{stop - k, false, 0, 0};
  if constexpr (ColonMasks<View>) {
    word.colon = view.ColonAt(stop) & (s[k] != kStar);
    word.colons_end = view.AfterColons(stop);
  } else {
    word.colon = (stop < length) & (s[stop] == kColon) & (s[k] != kStar);
    word.colons_end = stop + 1;
    while ((word.colons_end < length) & (s[word.colons_end] == kColon)) ++word.colons_end;  // rare
  }
  word.field = k + ((view.WordEnd(0) - k) & AllOnesIf<size_t>(k == 0));
  return word;
}

// The label field of such a line: the end of a colon label from k (a
// colon behind a run that is no mnemonic, format/mnemonics.h, and all the
// colons that follow, whatever follows them), or of the first word of a
// line that starts with it; k when there is none. *colon_label tells which
// where k is not 0. In column 0 a mnemonic whose colons end the first word
// ends the label field where its colons would end a colon label, and is
// not looked up: *colon_label may then tell a colon label.
//
// Performance-critical; please benchmark (bench/run): looked up for every
// line, the mnemonics took the safe rules on the large source from 1.47 of
// the default's time to 1.60; looked up only for a run that may be one,
// and not in column 0 as above, 1.48 (60 MB of it, the least of 11 runs).
template <typename View>
[[gnu::always_inline]] inline size_t LabelEnd(const char* s, size_t length, const View& view,
                                              size_t k, bool* colon_label) {
  const FirstWord word = FirstWordOf(s, length, view, k);
  *colon_label = word.colon;
  if (word.colon & MayBeMnemonic(word.run) & ((k != 0) | (word.colons_end != word.field))) {
    *colon_label = !IsMnemonic(s + k, word.run);
  }
  return FieldEnd(word, *colon_label);
}

template <typename View>
SafeCleaned CleanIn(const Line& source, const View& view, char* text, uint64_t* tab_count,
                    int longer_than) {
  const char* s = source.chars;
  const size_t length = Length(source);
  SafeCleaned cleaned;
  cleaned.open = view.Open();
  size_t n = 0;
  size_t from = 0;  // the first character not yet copied
  uint64_t tabs = 0;
  for (size_t b = 0; b < view.Blocks(); ++b) {
    for (uint64_t stops = view.TabStops(b); stops != 0; stops = WithoutLowestBit(stops)) {
      size_t at = b * kBlock + static_cast<size_t>(std::countr_zero(stops));
      CopyRun(text + n, s + from, at - from);
      n += at - from;
      static_assert(kTabStop == 8, "a TAB's spaces are one store of 8");
      std::memcpy(text + n, "        ", 8);  // the excess is overwritten
      n = (n + kTabStop) & ~(kTabStop - 1);
      from = at + 1;
      ++tabs;
    }
  }
  CopyRun(text + n, s + from, length - from);
  cleaned.length = n + length - from;
  *tab_count += tabs;

  // The survey, as arithmetic but for a name in column 0, which is rare. A
  // label has no TAB outside strings: the source line shows it as the
  // cleaned line does.
  const size_t k = view.NonBlank(0);
  const bool laid_out = (k < length) & (s[0] != kStar) & (s[k] != kSemicolon) & !view.IsOneString();
  const FirstWord word = FirstWordOf(s, length, view, k);
  const bool colon_label = word.colon;  // but for a mnemonic, below
  const size_t end = FieldEnd(word, colon_label);
  const bool name = laid_out && !colon_label && k == 0 && IsNameShaped(s, end);
  // The colon label less one colon, the name, or kNoLabel (-1).
  const int counts = static_cast<int>(end - k) - static_cast<int>(colon_label);
  cleaned.label = ((counts + 1) & AllOnesIf<int>((laid_out & colon_label) | name)) - 1;
  cleaned.label_start = static_cast<uint16_t>(k + 1);
  // A mnemonic with a colon is no label, and its first word, which holds
  // the colon, no name: looked up only for a label longer than longer_than,
  // which is rare.
  if (cleaned.label > longer_than && colon_label) [[unlikely]] {
    if (MayBeMnemonic(word.run) && IsMnemonic(s + k, word.run)) cleaned.label = kNoLabel;
  }
  return cleaned;
}

// The check of a layout, as the rule says: both lines from a token on are
// alike up to a difference, which must lie in a blank run outside strings
// that each line has there; the line's trailing blanks may go unless they
// lie in a string. Where the lines are alike, their strings are too: the
// rules read blanks outside strings alike wherever they are.
template <typename View>
bool ChangesOnlyBlanksIn(const Line& line, const View& view, const char* laid_out, size_t length) {
  const char* x = line.chars;
  const size_t nx = Length(line);
  // A line read as one string is kept whole, its blanks and all.
  if (view.IsOneString()) return length == nx && std::memcmp(x, laid_out, nx) == 0;
  size_t i = view.NonBlank(0);
  size_t j = FindFirstNotOf(laid_out, length, kBlanks);
  if (i == nx) return j == length;
  if ((i == 0) != (j == 0)) {
    // Only a colon label moves, and only to column 0.
    bool colon_label = false;
    LabelEnd(x, nx, view, i, &colon_label);
    if (j != 0 || !colon_label) return false;
  }
  for (;;) {
    const size_t from = i;
    size_t same = FirstDifference(x + i, laid_out + j, nx - i < length - j ? nx - i : length - j);
    i += same;
    j += same;
    if (i == nx && j == length) return true;
    size_t run = view.BlanksBefore(i);
    if (run < from) run = from;  // where the blanks in front of i begin
    size_t x_next = view.NonBlank(i);
    size_t y_next = j + FindFirstNotOf(laid_out + j, length - j, kBlanks);
    if (x_next == nx || y_next == length) {
      // Only blanks are left, which must lie in no string, in either line:
      // blanks past a string open to the end belong to it.
      return x_next == nx && y_next == length && !view.Open() && view.Quoted(run) >= nx;
    }
    if (x_next == run || y_next == j - (i - run) || view.Quoted(run) < x_next) return false;
    i = x_next;
    j = y_next;
  }
}

// The same for a line of one block: by masks when the lines allow. A line
// with no string gives a layout with the same tokens none either: whether
// a quote opens one depends only on the characters in front of it within
// its token and on a semicolon in front of it, alike in the two (in front
// of a token lies a blank or the line's start, no name character, in both).
template <typename View>
bool ChangesOnlyBlanksInBlock(const Line& line, const View& view, const char* laid_out,
                              size_t length) {
  const char* x = line.chars;
  const size_t nx = Length(line);
  if ((length + 1 < kBlock) & (nx + 1 < kBlock) & (view.QuotedMask() == 0)) {
    // No strings, and both lines well within a block, as most are: by masks
    // alone, with no branch but one for each stretch. The characters that
    // are no blank pair up in order, and last a mark put past a blank after
    // each line's end: from a pair on, while the lines have blanks at the
    // same places, their other characters must be the same; where the
    // blanks part, the character before must be a blank in both. The marks
    // are reached in the same stretch only when the tokens are the same.
    // A cleaned line with no string holds no TAB, and so does its layout:
    // a TAB there is no blank, and the check fails on it.
    uint64_t ys = 0;
    if constexpr (std::is_same_v<View, PlainBlock<false>>) {
      ys = ~MaskOf(laid_out, length, kSpace) & BitsBelow(length);
    } else {
      ys = MaskOfNoneOf(laid_out, length, kBlanks);
    }
    const uint64_t xs = view.NonBlankMask();
    const uint64_t x_marked = xs | BitAt(nx + 1), y_marked = ys | BitAt(length + 1);
    // The marks: neither mask is 0.
    const size_t i = static_cast<size_t>(LowestBitIndex(x_marked));
    const size_t j = static_cast<size_t>(LowestBitIndex(y_marked));
    // The first token in column 0 in both or in neither, but for a colon
    // label moved there.
    uint64_t bad = 0;
    if ((xs != 0) & ((i == 0) != (j == 0))) [[unlikely]] {
      bool colon_label = false;
      LabelEnd(x, nx, view, i, &colon_label);
      bad = AllOnesIf<uint64_t>(!((j == 0) & colon_label));
    }
    uint64_t x_left = x_marked, y_left = y_marked;
    do {
      const size_t a = static_cast<size_t>(LowestBitIndex(x_left));
      const size_t b = static_cast<size_t>(LowestBitIndex(y_left));
      const uint64_t sx = x_marked >> a;
      const uint64_t parting = LowestBitOf(sx ^ (y_marked >> b));  // 0: none
      bad |= ~SameBytes(x + a, laid_out + b) & (xs >> a) & (parting - 1);
      bad |= sx & (parting >> 1);
      x_left &= BitsFromBit(parting << a);
      y_left &= BitsFromBit(parting << b);
    } while ((x_left != 0) & (y_left != 0));
    return (bad | x_left | y_left) == 0;
  }
  return ChangesOnlyBlanksIn(line, view, laid_out, length);
}

// The check at blank runs, by the view's kind.
template <typename View>
bool ChangesOnlyBlanksAtBlanks(const Line& line, const View& view, const char* laid_out,
                               size_t length) {
  if constexpr (std::is_same_v<View, ManyBlocks>) {
    return ChangesOnlyBlanksIn(line, view, laid_out, length);
  } else {
    return ChangesOnlyBlanksInBlock(line, view, laid_out, length);
  }
}

// Runs check(line, view) with the view a line needs, any line (a source
// line's TABs are blanks).
template <typename Check>
bool WithView(const Line& line, Check check) {
  if (Length(line) < kBlock) {
    const PlainBlock<true> plain(line);
    if (!plain.HoldsStrings()) [[likely]]
      return check(plain);
    return check(OneBlock(line, plain.Masks()));
  }
  return check(ManyBlocks(line));
}

// The colon label of s[0, n) by the rule of LabelEnd, read character by
// character: whether there is one, and then where it starts and ends.
bool ColonLabelOf(const char* s, size_t n, size_t* from, size_t* to) {
  size_t k = 0;
  while (k < n && IsBlank(s[k])) ++k;
  size_t stop = k;
  while (stop < n && !IsBlank(s[stop]) && s[stop] != kApostrophe && s[stop] != kQuote &&
         s[stop] != kSemicolon && s[stop] != kColon) {
    ++stop;
  }
  if (stop == n || s[stop] != kColon || s[k] == kStar || IsMnemonic(s + k, stop - k)) return false;
  size_t after = stop;
  while (after < n && s[after] == kColon) ++after;
  *from = k;
  *to = after;
  return true;
}

// What follows a colon label ending at to, as a line that starts with a
// blank: its tokens at blank runs are those of s after the label.
Line RestAfter(const char* s, size_t n, size_t to) {
  Line rest;
  size_t r = 0;
  if (to < n && !IsBlank(s[to])) rest.chars[r++] = kSpace;
  std::memcpy(rest.chars + r, s + to, n - to);
  rest.length = static_cast<uint8_t>(r + n - to);
  return rest;
}

// A colon label's colons end its token, which the check at blank runs does
// not read: where that fails and a colon label goes on past its colons
// (READLP1:CALL), the labels are compared, and what follows them at blank
// runs. Rare, out of line. A line read as one string has no label.
[[gnu::noinline]] bool LabelsAndRestsMatch(const Line& line, bool one_string, const char* laid_out,
                                           size_t length) {
  const char* x = line.chars;
  const size_t nx = Length(line);
  size_t xk = 0, xe = 0, yk = 0, ye = 0;
  if (one_string || !ColonLabelOf(x, nx, &xk, &xe) || !ColonLabelOf(laid_out, length, &yk, &ye)) {
    return false;
  }
  const bool goes_on = (xe < nx && !IsBlank(x[xe])) || (ye < length && !IsBlank(laid_out[ye]));
  if (!goes_on || xe - xk != ye - yk || std::memcmp(x + xk, laid_out + yk, xe - xk) != 0) {
    return false;
  }
  if (xk == 0 && yk != 0) return false;  // only a colon label moves, and only to column 0
  const Line x_rest = RestAfter(x, nx, xe), y_rest = RestAfter(laid_out, length, ye);
  return WithView(x_rest, [&](const auto& view) {
    return ChangesOnlyBlanksAtBlanks(x_rest, view, y_rest.chars, Length(y_rest));
  });
}

// The check of a layout (ChangesOnlyBlanks) by a view of the line.
template <typename View>
bool ChangesOnlyBlanksBy(const Line& line, const View& view, const char* laid_out, size_t length) {
  return ChangesOnlyBlanksAtBlanks(line, view, laid_out, length) ||
         LabelsAndRestsMatch(line, view.IsOneString(), laid_out, length);
}

// The fields by the safe rules, for LayOut (format/layout.h).
template <typename View>
struct Fields {
  const char* s;
  size_t length;
  const View& view;
  size_t NonBlank(size_t i) const { return view.NonBlank(i); }
  size_t LabelLength(size_t k) const {
    bool colon_label = false;
    return LabelEnd(s, length, view, k, &colon_label) - k;
  }
  size_t WordEnd(size_t i) const { return view.WordEnd(i); }
  size_t TrailingBlanks() const { return view.Open() ? 0 : view.TrailingSpaces(); }
  // A line starting with `*`, or one string.
  bool NotLaidOut() const { return s[0] == kStar || view.IsOneString(); }
  bool OpenAtEnd() const { return view.Open(); }
};

template <typename View>
Loss LayOutIn(const Line& line, const View& view, size_t m, char* text, size_t* length,
              uint64_t* trail_count, ReadAhead* ahead) {
  if (!LayOut(line, Fields<View>{line.chars, Length(line), view}, m, text, length, trail_count)) {
    return Loss::kTooLongLaidOut;
  }
  if (ahead != nullptr) ReadNextLine(ahead);
  return ChangesOnlyBlanksBy(line, view, text, *length) ? Loss::kNone : Loss::kChangedBeyondBlanks;
}

}  // namespace

SafeCleaned CleanSafeText(const Line& source, char* text, uint64_t* tab_count, int longer_than) {
  if (Length(source) < kBlock) {
    const PlainBlock<true> plain(source);
    if (!plain.HoldsStrings()) [[likely]]
      return CleanIn(source, plain, text, tab_count, longer_than);
    return CleanIn(source, OneBlock(source, plain.Masks()), text, tab_count, longer_than);
  }
  return CleanIn(source, ManyBlocks(source), text, tab_count, longer_than);
}

bool SafeLosesNoTextPastCut(const SafeCleaned& cleaned, LineCut cut, const char* text) {
  if (LostText(cut) || !LosesNoTextPastCut(text, cleaned.length)) return false;
  return !cleaned.open || (cut == LineCut::kNone && cleaned.length <= kLineMax);
}

Loss LayOutSafeText(const Line& line, uint16_t label_column, char* text, size_t* length,
                    uint64_t* trail_count, ReadAhead* ahead) {
  const size_t m = label_column < kLineMax ? label_column : kLineMax;
  if (Length(line) < kBlock) {
    const PlainBlock<false> plain(line);
    if (!plain.HoldsStrings()) [[likely]]
      return LayOutIn(line, plain, m, text, length, trail_count, ahead);
    return LayOutIn(line, OneBlock(line), m, text, length, trail_count, ahead);
  }
  return LayOutIn(line, ManyBlocks(line), m, text, length, trail_count, ahead);
}

bool ChangesOnlyBlanks(const Line& line, const char* laid_out, size_t length) {
  return WithView(
      line, [&](const auto& view) { return ChangesOnlyBlanksBy(line, view, laid_out, length); });
}
