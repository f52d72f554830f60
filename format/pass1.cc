#include "format/pass1.h"

#include <cstring>

#include "driver/run.h"
#include "runtime/failure.h"
#include "runtime/text_file.h"

bool CleanLine(const Line& source, Line* cleaned, uint64_t* tab_count) {
  Clear(cleaned);
  bool kept = true;
  bool in_code = true;  // no semicolon met yet
  uint16_t length = Length(source);
  for (uint16_t i = 1; i <= length; ++i) {
    char c = CharAt(source, i);
    if (c == kTab) {
      ++*tab_count;
      // Spaces that do not fit are no loss: trailing spaces go anyway.
      AppendRepeated(cleaned, kSpace, 8 - Length(*cleaned) % 8);
      continue;
    }
    kept &= Append(cleaned, c);
    if (c == kColon && in_code) {
      while (i < length && CharAt(source, i + 1) == kColon) {
        ++i;
        Append(cleaned, kSpace);
      }
    } else if (c == kSemicolon) {
      in_code = false;
    }
  }
  return kept;
}

bool SurveyLabel(const Line& cleaned, uint16_t* length, Line* name) {
  Clear(name);
  uint16_t j = 0;
  for (uint16_t i = SkipBlanks(1, cleaned); i <= Length(cleaned); ++i) {
    char c = CharAt(cleaned, i);
    if (c == kSemicolon || c == kSpace) return false;
    if (c == kColon) {
      *length = j;
      return true;
    }
    ++j;
    Append(name, UpperAscii(c));
  }
  return false;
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

  Line source, cleaned, name;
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

    uint16_t length = 0;
    if (SurveyLabel(cleaned, &length, &name) && length > state->MaxLabelLen) {
      state->MaxLabelLen = length;
      Check(WriteLine(out, {"Label: \"", name, "\", length=", state->MaxLabelLen}),
            {kOpWrite, 0x3105});
    }
    Check(WriteLine(&state->WorkFile, {cleaned}), {kOpWrite, 0x3106});
  }
}
