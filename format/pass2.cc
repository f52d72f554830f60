#include "format/pass2.h"

#include <string_view>

#include "driver/run.h"
#include "format/scan.h"
#include "runtime/failure.h"
#include "runtime/text_file.h"

uint16_t LabelColumnFor(uint16_t max_label_len) {
  uint16_t m = max_label_len + 1;
  return m < 8 ? 8 : m;
}

namespace {

// Spaces up to column, or one space when the text already reaches it, so
// that two fields never touch. Spaces that do not fit are no loss.
void PadTo(Line* out, uint16_t column) {
  uint16_t length = Length(*out);
  AppendRepeated(out, kSpace, length < column ? column - length : 1);
}

bool OnlySpaces(std::string_view text) {
  return text.find_first_not_of(kSpace) == std::string_view::npos;
}

}  // namespace

bool LayOutLine(const Line& line, uint16_t label_column, Line* out, uint64_t* trail_count) {
  const uint16_t m = label_column;
  bool kept = true;
  Clear(out);
  uint16_t k = 1;
  if (RestIsBlankOrComment(1, line)) {
    *out = line;
    k = Length(line) + 1;
  } else {
    k = SkipBlanks(1, line);
    if (HasLabel(k, line)) {
      // The label moves to the left margin, through its first colon.
      uint16_t colon = k;
      while (CharAt(line, colon) != kColon) ++colon;
      Append(out, Text(line).substr(k - 1, colon - k + 1));
      k = colon + 1;
    }
    if (!RestIsBlankOrComment(k, line)) {
      k = SkipBlanks(k, line);
      PadTo(out, m + 1);
      while (!RestIsBlankOrComment(k, line) && CharAt(line, k) != kSpace) {
        kept &= Append(out, CharAt(line, k));
        ++k;
      }
      if (!RestIsBlankOrComment(k, line)) {
        k = SkipBlanks(k, line);
        PadTo(out, m + 9);
      }
    }
    if (k <= Length(line)) {
      std::string_view tail = Text(line).substr(k - 1);
      size_t room = kLineMax - Length(*out);
      if (tail.size() > room && !OnlySpaces(tail.substr(room))) kept = false;
      AppendTail(k, line, out);
    }
  }
  while (Length(*out) > 0 && CharAt(*out, Length(*out)) == kSpace) {
    DeleteLast(out);
    ++*trail_count;
  }
  return kept;
}

void RunPass2(RunState* state) {
  Check(CloseFile(&state->WorkFile), {kOpClose, 0x3201});
  Check(OpenForReading(&state->WorkFile), {kOpOpenRead, 0x3202});
  state->LabelColumn = LabelColumnFor(state->MaxLabelLen);

  TextFile* console = StandardOutput();
  Check(WriteLine(console, {}), {kOpWrite, 0x3203});
  Check(WriteLine(console, {"-- First ASM command position is set to ",
                            static_cast<uint16_t>(state->LabelColumn + 1)}),
        {kOpWrite, 0x3204});
  Check(WriteLine(console, {}), {kOpWrite, 0x3205});
  Check(WriteLine(console, {"Pass: 2 -- Formatting text ..."}), {kOpWrite, 0x3206});
  state->TrailCount = 0;

  Line line, out;
  uint64_t line_number = 0;
  for (;;) {
    bool at_end = false;
    Check(AtEnd(&state->WorkFile, &at_end), {kOpAtEnd, 0x3207});
    if (at_end) break;
    Check(ReadLine(&state->WorkFile, &line), {kOpRead, 0x3208});
    ++line_number;
    if (!LayOutLine(line, state->LabelColumn, &out, &state->TrailCount)) {
      AbandonRun(state,
                 {"Error in line ", line_number, " : longer than 255 characters once laid out"});
    }
    Check(WriteLine(&state->ResultFile, {out}), {kOpWrite, 0x3209});
  }
}
