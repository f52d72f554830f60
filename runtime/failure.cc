#include "runtime/failure.h"

#include <cstdio>

#include "runtime/os.h"
#include "runtime/text_file.h"

std::string FailureWords(int error, Place place) {
  char text[48];
  int n = std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X", error & 0xFF,
                        place.operation, place.site);
  return std::string(text, static_cast<size_t>(n));
}

std::string FailureReportText(int error, Place place) {
  return FailureWords(error, place) + ".\r\n";
}

int RunErrorReport(int error, Place place) {
  TextFile* out = StandardOutput();
  Flush(out);
  std::string report = FailureReportText(error, place);
  os::WriteAll(DescriptorOf(*out), report.data(), report.size());
  return error;
}
