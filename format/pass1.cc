#include "format/pass1.h"

#include <bit>
#include <cstring>

#include "format/label.h"
#include "format/safe.h"
#include "runtime/bits.h"
#include "runtime/failure.h"
#include "runtime/sites.h"
#include "runtime/text_file.h"

size_t CleanText(const Line& source, char* text, uint64_t* tab_count, int* label) {
  // Built unbounded, for the caller to cut: the first kLineMax characters
  // are the same as when appending stops at the limit, since every step
  // depends only on the length so far.
  //
  // Only a TAB moves the text behind it; a colon that follows a colon before
  // the first semicolon becomes a space in its place. Both kinds of stop are
  // found as bit masks, 64 characters at a time, and the text between stops
  // is copied in runs. The first block's masks also give the label survey.
  // Measured code: bench/run judges a change to it.
  size_t n = 0;
  const char* const s = source.chars;
  const size_t length = Length(source);
  size_t from = 0;            // the first character not yet copied
  bool in_code = true;        // no semicolon met yet
  uint64_t colon_before = 0;  // 1 when the chunk follows a colon in the code
  uint64_t tabs = 0;
  *label = kNoLabel;
  auto clean_block = [&](size_t base) {
    size_t count = length - base < kBlock ? length - base : kBlock;
    auto [tab, colon, semicolon, space] =
        MasksOf<4>(s + base, count, {kTab, kColon, kSemicolon, kSpace});
    if (base == 0) {
      *label = SurveyBlock(tab, space, colon, semicolon, BitsBelow(count), length <= kBlock);
    }
    // The code part ends before the first semicolon.
    uint64_t code = in_code ? BitsBelowLowest(semicolon) : 0;
    in_code = in_code && semicolon == 0;
    uint64_t colons = colon & code;
    uint64_t spaced = colons & (colons << 1 | colon_before);
    colon_before = colons >> 63;
    for (uint64_t stops = tab | spaced; stops != 0; stops = WithoutLowestBit(stops)) {
      size_t at = base + static_cast<size_t>(std::countr_zero(stops));
      CopyRun(text + n, s + from, at - from);
      n += at - from;
      static_assert(kTabStop == 8, "a TAB's spaces are one store of 8");
      std::memcpy(text + n, "        ", 8);  // the excess is overwritten
      bool is_tab = (tab >> (at - base)) & 1;
      tabs += is_tab;
      n = is_tab ? (n + kTabStop) & ~(kTabStop - 1) : n + 1;
      from = at + 1;
    }
  };
  // Nearly every line is one block, which needs none of the state that
  // carries from block to block.
  if (length <= kBlock) {
    clean_block(0);
  } else {
    for (size_t base = 0; base < length; base += kBlock) clean_block(base);
  }
  CopyRun(text + n, s + from, length - from);
  n += length - from;
  *tab_count += tabs;
  return n;
}

namespace {

static_assert(kCleanRoom <= kLineRoom);

bool HoldsLf(const Line& line) {
  return std::memchr(line.chars, kLf, Length(line)) != nullptr;
}

template <Rules kRules>
Pass1Result Pass1(TextFile* source, TextFile* work, TextFile* console) {
  Pass1Result result;
  auto failed = [&result](int error, Place place) {
    result.failure = FailureAt(error, place);
    return error != 0;
  };
  auto say = [console](std::initializer_list<Piece> pieces) {
    return console == nullptr ? 0 : WriteLine(console, pieces);
  };
  if (failed(say({"Pass: 1  --  Stripping {TAB} characters and analysing text"}),
             {kOpWrite, kSitePass1Header}) ||
      failed(say({}), {kOpWrite, kSitePass1HeaderEnd})) {
    return result;
  }

  Line read, cleaned;
  uint64_t line_number = 0;
  [[maybe_unused]] LoneCrLines lone_cr_lines;
  for (;;) {
    bool at_end = false;
    if (failed(AtEnd(source, &at_end), {kOpAtEnd, kSitePass1AtEnd})) return result;
    if (at_end) break;
    if (failed(ReadLine(source, &read), {kOpRead, kSitePass1Read})) return result;
    ++line_number;

    // The cleaned line is built where the work file buffers it.
    char* text = LineRoom(work);
    int label = kNoLabel;
    size_t n = 0;
    bool kept = false;
    const LineCut cut = CutOfLastLine(*source);
    [[maybe_unused]] SafeCleaned safe;
    bool lone_cr = false;
    if constexpr (kRules == Rules::kSafe) {
      if (EndsOrFollowsLoneCr(&lone_cr_lines, *source, &lone_cr)) [[unlikely]] {
        // As read, uncounted; spaces past kLineMax would be lost text.
        n = Length(read);
        CopyWithin255(text, read.chars, n);
        kept = cut == LineCut::kNone;
      } else {
        safe = CleanSafeText(read, text, &result.tab_count, result.max_label_len);
        n = safe.length;
        kept = SafeLosesNoTextPastCut(safe, cut, text);
      }
    } else {
      n = CleanText(read, text, &result.tab_count, &label);
      kept = !LostText(cut) && LosesNoTextPastCut(text, n);
    }
    if (!kept) {
      // Cutting the line would lose code; refuse before anything is changed.
      result.refusal.loss = cut == LineCut::kLostTextHoldingLf || HoldsLf(read)
                                ? Loss::kTooLongHoldingLf
                                : Loss::kTooLong;
      result.refusal.line = line_number;
      return result;
    }
    const size_t length = n < kLineMax ? n : kLineMax;

    if constexpr (kRules == Rules::kSafe) {
      if (safe.label > result.max_label_len) {
        result.max_label_len = static_cast<uint16_t>(safe.label);
        Line name = LabelName(read, safe.label_start, result.max_label_len);
        if (failed(say({"Label: \"", name, "\", length=", result.max_label_len}),
                   {kOpWrite, kSitePass1Label})) {
          return result;
        }
      }
    } else if (label == kUndecided || label > result.max_label_len) {
      // Rare: the survey's plain rule decides, or finds the new longest
      // label again to show it.
      AssignCut(&cleaned, std::string_view(text, length));
      uint16_t start = 0, label_length = 0;
      if (SurveyLabel(cleaned, &start, &label_length) && label_length > result.max_label_len) {
        result.max_label_len = label_length;
        Line name = LabelName(cleaned, start, label_length);
        if (failed(say({"Label: \"", name, "\", length=", result.max_label_len}),
                   {kOpWrite, kSitePass1Label})) {
          return result;
        }
      }
    }
    // The first line has shown how the source's lines end, or is its last.
    if (line_number == 1) SetLineEnds(work, LineEndsOf(*source));
    if (failed(EndBuiltLine(work, length, lone_cr), {kOpWrite, kSitePass1Write})) return result;
  }
  return result;
}

}  // namespace

Pass1Result RunPass1(TextFile* source, TextFile* work, TextFile* console, Rules rules) {
  return rules == Rules::kSafe ? Pass1<Rules::kSafe>(source, work, console)
                               : Pass1<Rules::kDefault>(source, work, console);
}
