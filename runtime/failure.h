// The single failure report that ends a run when a checked operation fails.
#pragma once

#include <cstdint>
#include <string>

// Where a run failed: the operation and the call site, printed as two groups
// of four hex digits. Both are fixed numbers in the source, so a report reads
// the same from build to build.
//
// A site's high byte names the phase of the run: 0x21 start-up, 0x31 pass 1,
// 0x32 pass 2, 0x22 finishing, 0x23 abandoning a run, 0x24 a file of the
// forms that format without work files of their own names. Its low byte
// numbers the checked calls of that phase from 0x01 up, in the order of the
// source as they were first written; a new call takes the next free number
// wherever it stands, so that no report changes. Every site is named once,
// in runtime/sites.h. A helper called from several places (ReplaceByRename)
// takes the site of its caller, and its operation codes tell its calls
// apart.
struct Place {
  uint16_t operation;
  uint16_t site;
};

// Operation codes of the place.
enum Operation : uint16_t {
  kOpOpenRead = 0x0001,
  kOpRead = 0x0004,
  kOpAtEnd = 0x0005,
  kOpWrite = 0x0006,
  kOpClose = 0x0007,
  kOpDelete = 0x0008,
  kOpRename = 0x0009,
  kOpAttributes = 0x000A,
  kOpLock = 0x000B,
};

// A checked call that failed, as a pass returns it to its caller instead of
// ending the run: error 0 when none did.
struct Failure {
  int error = 0;
  Place place = {0, 0};
};

// The failure of a call that returned error at place, or none for 0.
inline Failure FailureAt(int error, Place place) {
  return error == 0 ? Failure{} : Failure{error, place};
}

// "Runtime error NNN at XXXX:YYYY": the failure report's words, without the
// "." and line end that end its line.
std::string FailureWords(int error, Place place);
// The report: those words, ".", CR LF.
std::string FailureReportText(int error, Place place);

// Flushes standard output and writes the report there; nothing is cleaned
// up. Returns the exit code that ends the run: error.
int RunErrorReport(int error, Place place);
