#include "format/pass2.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "format/label.h"
#include "format/layout.h"
#include "format/safe.h"
#include "runtime/bits.h"
#include "runtime/failure.h"
#include "runtime/sites.h"
#include "runtime/text_file.h"

uint16_t LabelColumnFor(uint16_t max_label_len) {
  uint16_t m = max_label_len + 1;
  return m < 8 ? 8 : m;
}

namespace {

static_assert(kLayOutRoom <= kLineRoom);

// The layout's label (format/label.h) from i up to its colon, or nothing
// when colon is the line's length. Chosen as arithmetic, with no branch on
// it: which lines have labels follows no pattern.
size_t LabelRun(size_t colon, size_t i, size_t length) {
  return (colon - i + 1) & AllOnesIf<size_t>(colon < length);
}

// The fields of a line by the default rules, for LayOut (format/layout.h).
//
// For a line shorter than kBlock the characters that matter are found at
// once as bit masks; a longer line is scanned. Measured code: bench/run
// judges a change to it.
class BlockFields {
 public:
  static constexpr bool NotLaidOut() { return false; }
  static constexpr bool OpenAtEnd() { return false; }
  explicit BlockFields(const Line& line) : length_(Length(line)) {
    const char* s = line.chars;
    auto [space, semicolon, colon, apostrophe] =
        MasksOf<4>(s, length_, {kSpace, kSemicolon, kColon, kApostrophe});
    nonblank_ = ~space & BitsBelow(length_);
    colon_ = colon;
    apostrophe_ = apostrophe;
    semicolon_ = semicolon;
    word_stop_ = space | semicolon;
  }
  size_t NonBlank(size_t i) const { return First(nonblank_, i); }
  size_t LabelLength(size_t i) const {
    return LabelRun(LayoutLabelColonInBlock(colon_, apostrophe_, semicolon_, i, length_), i,
                    length_);
  }
  size_t WordEnd(size_t i) const { return First(word_stop_, i); }
  // The number of spaces at the end of the line.
  size_t TrailingBlanks() const {
    return nonblank_ == 0 ? length_
                          : length_ - 64 + static_cast<size_t>(std::countl_zero(nonblank_));
  }

 private:
  // Chosen as arithmetic: what a line holds follows no pattern.
  size_t First(uint64_t mask, size_t i) const { return FirstBitFrom(mask, i, length_); }
  size_t length_;
  uint64_t nonblank_, colon_, apostrophe_, semicolon_, word_stop_;
};

class ScannedFields {
 public:
  static constexpr bool NotLaidOut() { return false; }
  static constexpr bool OpenAtEnd() { return false; }
  explicit ScannedFields(const Line& line) : line_(line), length_(Length(line)) {}
  size_t NonBlank(size_t i) const { return SkipBlanks(static_cast<uint16_t>(i + 1), line_) - 1; }
  size_t LabelLength(size_t i) const { return LabelRun(LayoutLabelColon(line_, i), i, length_); }
  size_t WordEnd(size_t i) const {
    return i + FindFirstOf<2>(line_.chars + i, length_ - i, {kSpace, kSemicolon});
  }
  size_t TrailingBlanks() const {
    size_t n = length_;
    while (n > 0 && line_.chars[n - 1] == kSpace) --n;
    return length_ - n;
  }

 private:
  const Line& line_;
  size_t length_;
};

}  // namespace

bool LayOutText(const Line& line, uint16_t label_column, char* text, size_t* length,
                uint64_t* trail_count) {
  const size_t m = label_column < kLineMax ? label_column : kLineMax;
  if (Length(line) < kBlock) return LayOut(line, BlockFields(line), m, text, length, trail_count);
  return LayOut(line, ScannedFields(line), m, text, length, trail_count);
}

namespace {

template <Rules kRules>
Pass2Result Pass2(TextFile* work, TextFile* result, TextFile* console, uint16_t label_column) {
  Pass2Result pass;
  auto failed = [&pass](int error, Place place) {
    pass.failure = FailureAt(error, place);
    return error != 0;
  };
  auto say = [console](std::initializer_list<Piece> pieces) {
    return console == nullptr ? 0 : WriteLine(console, pieces);
  };
  if (failed(CloseToReadBack(work), {kOpClose, kSitePass2Close})) return pass;
  // Read back with the line ends it was written with, never decided anew: a
  // line of a CR LF source may hold an LF.
  if (failed(OpenForReading(work, LineEndsOf(*work)), {kOpOpenRead, kSitePass2Open})) return pass;
  SetLineEnds(result, LineEndsOf(*work));

  pass.label_column = label_column;
  if (failed(say({}), {kOpWrite, kSitePass2HeaderStart}) ||
      failed(say({"-- First ASM command position is set to ",
                  static_cast<uint16_t>(pass.label_column + 1)}),
             {kOpWrite, kSitePass2Column}) ||
      failed(say({}), {kOpWrite, kSitePass2HeaderGap}) ||
      failed(say({"Pass: 2 -- Formatting text ..."}), {kOpWrite, kSitePass2Header})) {
    return pass;
  }

  if constexpr (kRules == Rules::kSafe) {
    // Each line is checked once the next has been read (LayOutSafeText),
    // into the other of two lines; what reading it met is told when the
    // loop comes to that line, as if it had been read there.
    //
    // Performance-critical; please benchmark (bench/run): with the check
    // right after the layout, --safe on the 200 MB source, CR LF, took
    // 1.207 s (the median of 11 interleaved rounds; 0.997 s of user time),
    // 1.48 of the default's time; with the next line read in between,
    // 1.169 s (0.954 s), 1.44, though 447 M instructions on a 10 MB source
    // (callgrind) became 459 M.
    Line lines[2];
    ReadAhead ahead{work, &lines[0]};
    ReadNextLine(&ahead);
    LoneCrLines lone_cr_lines;
    for (uint64_t line_number = 1;; ++line_number) {
      if (failed(ahead.at_end_error, {kOpAtEnd, kSitePass2AtEnd})) return pass;
      if (ahead.at_end) break;
      if (failed(ahead.read_error, {kOpRead, kSitePass2Read})) return pass;
      const Line& line = *ahead.line;
      ahead.line = ahead.line == &lines[0] ? &lines[1] : &lines[0];
      // The laid-out line is built where the result file buffers it.
      char* text = LineRoom(result);
      size_t length = 0;
      Loss loss = Loss::kNone;
      bool lone_cr = false;
      if (EndsOrFollowsLoneCr(&lone_cr_lines, *work, &lone_cr)) [[unlikely]] {
        length = Length(line);
        CopyWithin255(text, line.chars, length);
        ReadNextLine(&ahead);
      } else {
        loss = LayOutSafeText(line, pass.label_column, text, &length, &pass.trail_count, &ahead);
      }
      if (loss != Loss::kNone) {
        pass.refusal.loss = loss;
        pass.refusal.line = line_number;
        return pass;
      }
      if (failed(EndBuiltLine(result, length, lone_cr), {kOpWrite, kSitePass2Write})) return pass;
    }
    return pass;
  }

  Line line;
  uint64_t line_number = 0;
  for (;;) {
    bool at_end = false;
    if (failed(AtEnd(work, &at_end), {kOpAtEnd, kSitePass2AtEnd})) return pass;
    if (at_end) break;
    if (failed(ReadLine(work, &line), {kOpRead, kSitePass2Read})) return pass;
    ++line_number;
    // The laid-out line is built where the result file buffers it.
    char* text = LineRoom(result);
    size_t length = 0;
    if (!LayOutText(line, pass.label_column, text, &length, &pass.trail_count)) {
      pass.refusal.loss = Loss::kTooLongLaidOut;
      pass.refusal.line = line_number;
      return pass;
    }
    if (failed(EndBuiltLine(result, length), {kOpWrite, kSitePass2Write})) return pass;
  }
  return pass;
}

}  // namespace

Pass2Result RunPass2(TextFile* work, TextFile* result, TextFile* console, uint16_t label_column,
                     Rules rules) {
  return rules == Rules::kSafe ? Pass2<Rules::kSafe>(work, result, console, label_column)
                               : Pass2<Rules::kDefault>(work, result, console, label_column);
}
