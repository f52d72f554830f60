/*
 * Splits a text held in memory at the line end that its first CR or LF decides, then looks for the
 * first overlong line; writing joins lines again.
 */
#include "runtime/plain_text.h"

PlainText PlainRead(std::string_view bytes) {
  PlainText text;
  std::string_view all = bytes.substr(0, bytes.find(kCtrlZ));
  size_t first_end = all.find_first_of("\r\n");
  if (first_end != std::string_view::npos && all[first_end] == kLf) {
    text.line_ends = LineEnds::kLfOnly;
  }
  // The other character alone ends nothing and stays in the line: "a\nb\r\n" gives "a" and "b\r".
  const char stop = text.line_ends == LineEnds::kLfOnly ? kLf : kCr;
  std::string line;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != stop) {
      line += all[i];
      continue;
    }
    text.lines.push_back(line);
    line.clear();
    if (stop == kCr && i + 1 < all.size() && all[i + 1] == kLf) ++i;
  }
  // A final line end starts no further line: "a\r\n" gives one line, "a\r\nb" two.
  if (!line.empty()) text.lines.push_back(line);
  for (size_t i = 0; i < text.lines.size(); ++i) {
    const std::string& whole = text.lines[i];
    if (whole.size() > kLineMax && whole.find_first_not_of(kSpace, kLineMax) != std::string::npos) {
      text.lost_line = i + 1;
      break;
    }
  }
  return text;
}

std::string PlainWrite(const std::vector<std::string>& lines, LineEnds line_ends) {
  std::string bytes;
  // Undecided line ends are written as CR LF.
  for (const std::string& line : lines) bytes += line + (line_ends == LineEnds::kLfOnly ? "\n" : "\r\n");
  return bytes;
}
