// The run-wide record: created by start-up, read and filled by each phase in
// turn. The three files belong to it.
#pragma once

#include <cstdint>
#include <string>

#include "format/rules.h"
#include "runtime/text_file.h"

inline constexpr const char kResultFileName[] = "ZAROZUV.TM1";
inline constexpr const char kWorkFileName[] = "ZAROZUV.TMP";

struct RunState {
  std::string Argument1;  // the source; empty when not given
  std::string Argument2;  // the result name; empty when not given

  TextFile InputFile;
  TextFile WorkFile;
  TextFile ResultFile;
  std::string TargetName;        // Argument2 when given, else Argument1
  Rules LayoutRules = Rules::kDefault;  // --safe: Rules::kSafe
  bool SourceIsRegular = false;  // not a device or a FIFO
  // Locks on the source and on an existing out_file, taken at start-up and
  // held until the process ends; -1 when none is held.
  int SourceLock = -1;
  int TargetLock = -1;

  // Counters wide enough never to wrap on a real file.
  uint64_t TabCount = 0;
  uint16_t MaxLabelLen = 0;
  uint16_t LabelColumn = 0;
  uint64_t TrailCount = 0;
};
