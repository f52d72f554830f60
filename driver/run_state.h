// The run-wide record: created by start-up, read and filled by each phase in
// turn. The three files belong to it.
#pragma once

#include <cstdint>
#include <string>

#include "format/rules.h"
#include "runtime/os.h"
#include "runtime/text_file.h"

inline constexpr const char kResultFileName[] = "ZAROZUV.TM1";
inline constexpr const char kWorkFileName[] = "ZAROZUV.TMP";

struct RunState {
  std::string Argument1;  // the source; empty when not given
  std::string Argument2;  // the result name; empty when not given

  TextFile InputFile;
  TextFile WorkFile;
  TextFile ResultFile;
  std::string TargetName;  // Argument2 when given, else Argument1
  // No out_file, or one that names the source's own directory entry: the
  // source is replaced and keeps a backup.
  bool InPlace = false;
  Rules LayoutRules = Rules::kDefault;  // --safe or the settings: Rules::kSafe
  unsigned CommandColumn = 0;           // --column or the settings; 0: from the labels
  bool SourceIsRegular = false;         // not a device or a FIFO
  os::FileStatus Source;                // the source as it was opened
  // Locks on the source, on an existing out_file and on an existing backup,
  // taken at start-up or before the file is replaced and held until the
  // process ends; -1 when none is held.
  int SourceLock = -1;
  int TargetLock = -1;
  int BackupLock = -1;

  // Counters wide enough never to wrap on a real file.
  uint64_t TabCount = 0;
  uint16_t MaxLabelLen = 0;
  uint64_t TrailCount = 0;
};
