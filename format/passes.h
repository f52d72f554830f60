// Both passes over their files, the one path every form formats through:
// pass 1 reads the source to its end into the work file, the result takes
// over the source's buffer, pass 2 lays the work file out into the result,
// and, where asked, what follows the source's first Ctrl-Z is probed or
// kept after the result. The caller opens and makes the files, and decides
// what becomes of them.
#pragma once

#include <cstdint>

#include "format/refusal.h"
#include "format/rules.h"
#include "runtime/failure.h"
#include "runtime/text_file.h"

struct PassFiles {
  TextFile* source;   // open for reading
  TextFile* work;     // open for writing, empty (CreateForWriting or CreateSpilling)
  TextFile* result;   // open for writing, empty
  TextFile* console;  // the pass headers and the label survey, or null for none
};

struct PassesOptions {
  Rules rules = Rules::kDefault;
  // The command word's position as the report prints it, N (the command
  // word starts in column N, counted from 0, whatever the labels; the label
  // column is N - 1); 0: from the longest label (format/pass2.h).
  unsigned column = 0;
  // What becomes of the bytes from the first Ctrl-Z on, which are no text:
  // left out of the result, and with probe_ctrl_z told whether they are
  // more than Ctrl-Z padding (PassesResult's text_after_ctrl_z), read
  // through scratch (kTextBufferSize bytes); or with keep_ctrl_z kept after
  // the result as they are. A read there fails at ctrl_z_place.
  bool probe_ctrl_z = false;
  bool keep_ctrl_z = false;
  char* scratch = nullptr;
  Place ctrl_z_place = {0, 0};
};

struct PassesResult {
  uint64_t tab_count = 0;      // TABs expanded in the whole source
  uint16_t max_label_len = 0;  // the longest label that counts; 0 when none
  uint64_t trail_count = 0;    // trailing spaces removed in the whole file
  Refusal refusal;             // the line that would lose text, if any
  Failure failure;             // the file operation that failed, if any
  // Pass 1 failed because an unnamed work file could not be made (it has
  // no descriptor): the failure's error says why.
  bool no_work_file = false;
  // More than Ctrl-Z padding follows the first Ctrl-Z (probed only when
  // asked, and only when both passes kept every line).
  bool text_after_ctrl_z = false;

  bool ok() const { return refusal.loss == Loss::kNone && failure.error == 0; }
};

// Runs pass 1 and, when it kept every line, pass 2; stops at the first
// refused line or failed operation. Never ends the process.
PassesResult RunBothPasses(const PassFiles& files, const PassesOptions& options);
