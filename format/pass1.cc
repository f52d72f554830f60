#include "format/pass1.h"

#include <cstring>

#include "driver/run.h"
#include "format/scan.h"
#include "runtime/failure.h"
#include "runtime/text_file.h"

bool CleanLine(const Line& source, Line* cleaned, uint64_t* tab_count) {
  // Built unbounded, then cut: the first kLineMax characters are the same as
  // when appending stops at the limit, since every step depends only on the
  // length so far. A TAB adds at most 8 characters for one.
  char text[kLineMax * 8 + 16];
  size_t n = 0;
  const char* p = source.chars;
  const char* const end = p + Length(source);
  uint64_t tabs = 0;
  bool in_code = true;  // no semicolon met yet
  while (p < end) {
    // Copy the run up to the next character that needs care.
    size_t left = static_cast<size_t>(end - p);
    size_t readable = static_cast<size_t>(source.chars + kLineMax - p);
    size_t run = in_code ? FindFirstOf(p, left, readable, kTab, kColon, kSemicolon)
                         : FindFirstOf(p, left, readable, kTab, kTab, kTab);
    CopyRun(text + n, p, run, readable, sizeof text - n);
    n += run;
    p += run;
    if (p == end) break;
    char c = *p++;
    if (c == kTab) {
      ++tabs;
      std::memcpy(text + n, "        ", 8);  // one store; the excess is overwritten
      n += 8 - n % 8;
      continue;
    }
    text[n++] = c;
    if (c == kSemicolon) {
      in_code = false;
    } else {
      // A run of colons becomes one colon and spaces: later text keeps its column.
      for (; p < end && *p == kColon; ++p) text[n++] = kSpace;
    }
  }
  *tab_count += tabs;
  return AssignCut(cleaned, std::string_view(text, n));
}

bool SurveyLabel(const Line& cleaned, uint16_t* start, uint16_t* length) {
  uint16_t first = SkipBlanks(1, cleaned);
  const char* word = cleaned.chars + (first - 1);
  size_t left = Length(cleaned) + 1u - first;
  size_t stop = FindFirstOf(word, left, kLineMax + 1u - first, kColon, kSpace, kSemicolon);
  if (stop == left || word[stop] != kColon) return false;
  *start = first;
  *length = static_cast<uint16_t>(stop);
  return true;
}

Line LabelName(const Line& cleaned, uint16_t start, uint16_t length) {
  Line name;
  for (uint16_t i = 0; i < length; ++i) Append(&name, UpperAscii(CharAt(cleaned, start + i)));
  return name;
}

namespace {

bool HoldsLf(const Line& line) {
  return std::memchr(line.chars, kLf, Length(line)) != nullptr;
}

}  // namespace

void RunPass1(RunState* state) {
  TextFile* out = StandardOutput();
  Check(WriteLine(out, {"Pass: 1  --  Stripping {TAB} characters and analysing text"}),
        {kOpWrite, 0x3101});
  Check(WriteLine(out, {}), {kOpWrite, 0x3102});
  state->MaxLabelLen = 0;
  state->TabCount = 0;

  Line source, cleaned;
  uint64_t line_number = 0;
  for (;;) {
    bool at_end = false;
    Check(AtEnd(&state->InputFile, &at_end), {kOpAtEnd, 0x3103});
    if (at_end) break;
    Check(ReadLine(&state->InputFile, &source), {kOpRead, 0x3104});
    ++line_number;

    bool kept = CleanLine(source, &cleaned, &state->TabCount);
    if (state->InputFile.cut_text || !kept) {
      // Cutting the line would lose code; refuse before anything is changed.
      if (state->InputFile.cut_lf || HoldsLf(source)) {
        AbandonRun(state, {"Error in line ", line_number,
                           " : longer than 255 characters (lines must end with CR LF)"});
      }
      AbandonRun(state, {"Error in line ", line_number, " : longer than 255 characters"});
    }

    uint16_t start = 0, length = 0;
    if (SurveyLabel(cleaned, &start, &length) && length > state->MaxLabelLen) {
      state->MaxLabelLen = length;
      Line name = LabelName(cleaned, start, length);
      Check(WriteLine(out, {"Label: \"", name, "\", length=", state->MaxLabelLen}),
            {kOpWrite, 0x3105});
    }
    Check(WriteLine(&state->WorkFile, cleaned), {kOpWrite, 0x3106});
  }
}
