#include "driver/diff.h"

#include <cstring>
#include <deque>
#include <utility>

#include "runtime/os.h"

namespace {

constexpr size_t kSpoolInMemory = 1 << 20;
constexpr int kContext = 3;  // lines of context around each change, as diff -u
constexpr size_t kLongChange = 1 << 20;
constexpr char kNoNewline[] = "\n\\ No newline at end of file\n";

}  // namespace

Spool::Spool(Spool&& other) noexcept
    : folder_(std::move(other.folder_)),
      text_(std::move(other.text_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0)) {}

Spool& Spool::operator=(Spool&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) os::Close(fd_);
    folder_ = std::move(other.folder_);
    text_ = std::move(other.text_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Spool::~Spool() {
  if (fd_ >= 0) os::Close(fd_);
}

int Spool::Append(std::string_view text) {
  size_ += text.size();
  text_.append(text);
  if (text_.size() < kSpoolInMemory || folder_.empty()) return 0;
  if (fd_ < 0) {
    bool linkable = false;
    if (int error = os::CreateUnnamed(folder_.c_str(), &fd_, &linkable); error != 0) return error;
  }
  int error = os::WriteAll(fd_, text_.data(), text_.size());
  text_.clear();
  return error;
}

template <typename Take>
int Spool::ForEachBlock(Take take) const {
  if (fd_ < 0) return 0;
  int error = os::Rewind(fd_);
  char block[1 << 16];
  for (size_t got = 1; error == 0 && got > 0;) {
    error = os::Read(fd_, block, sizeof block, &got);
    if (error == 0) error = take(block, got);
  }
  return error;
}

int Spool::AppendSpool(Spool* other) {
  int error = other->ForEachBlock(
      [&](const char* block, size_t size) { return Append(std::string_view(block, size)); });
  if (error == 0) error = Append(other->text_);
  *other = Spool(other->folder_);
  return error;
}

int Spool::WriteTo(int fd) const {
  int error =
      ForEachBlock([&](const char* block, size_t size) { return os::WriteAll(fd, block, size); });
  return error != 0 ? error : os::WriteAll(fd, text_.data(), text_.size());
}

namespace {

// The lines of one file as the diff pairs them, read from its start: the
// lines of its text, each with its line end (CR LF ends: up to a CR and an
// LF right after it; LF ends: up to an LF), up to the first Ctrl-Z; then,
// from the Ctrl-Z on, lines ended by LF.
class PairedLines {
 public:
  PairedLines(int fd, LineEnds line_ends, char* buffer, size_t size)
      : fd_(fd), crlf_(line_ends == LineEnds::kCrLf), buffer_(buffer), size_(size) {}

  // The next line into *line; *got false at the end of the file.
  int Next(std::string* line, bool* got) {
    line->clear();
    for (;;) {
      if (start_ == end_) {
        size_t read = 0;
        if (int error = os::ReadAt(fd_, buffer_, size_, offset_, &read); error != 0) return error;
        offset_ += read;
        start_ = 0;
        end_ = read;
        if (read == 0) {
          *got = !line->empty();
          return 0;
        }
      }
      const char* p = buffer_ + start_;
      const size_t n = end_ - start_;
      if (cr_taken_) {
        // A CR ended the line; an LF right after it goes with it.
        cr_taken_ = false;
        if (p[0] == kLf) {
          line->push_back(kLf);
          ++start_;
        }
        *got = true;
        return 0;
      }
      size_t i = 0;
      if (!in_tail_) {
        const char ends = crlf_ ? kCr : kLf;
        while (i < n && p[i] != ends && p[i] != kCtrlZ) ++i;
        if (i < n && p[i] == kCtrlZ) {
          // The text ends here: the line before the Ctrl-Z, if any, is one.
          line->append(p, i);
          start_ += i;
          in_tail_ = true;
          if (!line->empty()) {
            *got = true;
            return 0;
          }
          continue;
        }
      } else {
        while (i < n && p[i] != kLf) ++i;
      }
      if (i == n) {
        line->append(p, n);
        start_ = end_;
        continue;
      }
      line->append(p, i + 1);
      start_ += i + 1;
      if (!in_tail_ && crlf_) {
        cr_taken_ = true;
        continue;
      }
      *got = true;
      return 0;
    }
  }

 private:
  int fd_;
  bool crlf_;
  char* buffer_;
  size_t size_;
  uint64_t offset_ = 0;
  size_t start_ = 0, end_ = 0;
  bool in_tail_ = false;
  bool cr_taken_ = false;
};

bool EndsWithLf(const std::string& text) {
  return !text.empty() && text.back() == kLf;
}

// The lines of a unified diff, grouped into hunks with kContext lines of
// context, over runs of the two files that either are the same or
// differ.
class Hunks {
 public:
  Hunks(const std::string& name, Spool* out, const std::string& folder)
      : name_(name), out_(out), body_(folder) {}

  int Same(const std::string& run) {
    if (int error = PutChanges(); error != 0) return error;
    for (const std::string& line : LinesOf(run)) {
      if (in_hunk_) {
        pending_.push_back(line);
        if (pending_.size() == 2 * kContext + 1) {
          for (int i = 0; i < kContext; ++i) {
            if (int error = AddContext(pending_.front()); error != 0) return error;
            pending_.pop_front();
          }
          if (int error = EndHunk(); error != 0) return error;
          pending_.pop_front();
          before_ = std::move(pending_);
          pending_.clear();
        }
      } else {
        before_.push_back(line);
        if (before_.size() > kContext) before_.pop_front();
      }
      ++old_line_;
      ++new_line_;
    }
    return 0;
  }

  int Differ(const std::string& old_run, const std::string& new_run) {
    if (!in_hunk_) {
      in_hunk_ = true;
      old_start_ = old_line_ - before_.size();
      new_start_ = new_line_ - before_.size();
      old_count_ = new_count_ = 0;
      for (const std::string& line : before_) {
        if (int error = AddContext(line); error != 0) return error;
      }
      before_.clear();
    }
    for (const std::string& line : pending_) {
      if (int error = AddContext(line); error != 0) return error;
    }
    pending_.clear();
    // Lines that go and lines that come, each group whole, as diff -u
    // prints a change.
    for (const std::string& line : LinesOf(old_run)) {
      removed_ += Marked('-', line);
      ++old_count_;
      ++old_line_;
    }
    for (const std::string& line : LinesOf(new_run)) {
      added_ += Marked('+', line);
      ++new_count_;
      ++new_line_;
    }
    if (removed_.size() + added_.size() >= kLongChange) return PutChanges();
    return 0;
  }

  int End() {
    if (!in_hunk_) return 0;
    if (int error = PutChanges(); error != 0) return error;
    for (size_t i = 0; i < pending_.size() && i < kContext; ++i) {
      if (int error = AddContext(pending_[i]); error != 0) return error;
    }
    return EndHunk();
  }

 private:
  static std::deque<std::string> LinesOf(const std::string& run) {
    std::deque<std::string> lines;
    size_t from = 0;
    while (from < run.size()) {
      size_t end = run.find(kLf, from);
      end = end == std::string::npos ? run.size() : end + 1;
      lines.emplace_back(run, from, end - from);
      from = end;
    }
    return lines;
  }

  // A line of the diff: its mark, the line, and where the line has no
  // line end, a note of it on a line of its own.
  static std::string Marked(char mark, const std::string& line) {
    std::string text(1, mark);
    text += line;
    if (!EndsWithLf(line)) text += kNoNewline;
    return text;
  }

  // A line that both files have.
  int AddContext(const std::string& line) {
    ++old_count_;
    ++new_count_;
    return body_.Append(Marked(' ', line));
  }

  // The lines of the change so far: all that go, then all that come. A
  // long change goes out in parts, each its lines that go and then those
  // that come, which patch reads alike.
  int PutChanges() {
    int error = body_.Append(removed_);
    if (error == 0) error = body_.Append(added_);
    removed_.clear();
    added_.clear();
    return error;
  }

  static std::string Range(uint64_t start, uint64_t count) {
    // A range of no lines names the line before it, as diff -u does.
    std::string text = std::to_string(count == 0 ? start : start + 1);
    if (count != 1) text += "," + std::to_string(count);
    return text;
  }

  int EndHunk() {
    in_hunk_ = false;
    std::string header;
    if (!started_) {
      started_ = true;
      header = "--- a/" + name_ + "\n+++ b/" + name_ + "\n";
    }
    header +=
        "@@ -" + Range(old_start_, old_count_) + " +" + Range(new_start_, new_count_) + " @@\n";
    if (int error = out_->Append(header); error != 0) return error;
    return out_->AppendSpool(&body_);
  }

  const std::string name_;
  Spool* out_;
  std::string removed_, added_;  // the change being made: its lines, marked
  Spool body_;                   // the lines of the hunk being made
  bool started_ = false;
  bool in_hunk_ = false;
  std::deque<std::string> before_;        // the same lines before a hunk, at most kContext
  std::deque<std::string> pending_;       // the same lines since the hunk's last change
  uint64_t old_line_ = 0, new_line_ = 0;  // lines of each file passed so far
  uint64_t old_start_ = 0, new_start_ = 0, old_count_ = 0, new_count_ = 0;
};

}  // namespace

int MakeDiff(const std::string& name, int source, int result, LineEnds line_ends, char* scratch,
             Spool* diff) {
  const size_t half = kTextBufferSize / 2;
  PairedLines old_lines(source, line_ends, scratch, half),
      new_lines(result, line_ends, scratch + half, half);
  Hunks hunks(name.starts_with("./") ? name.substr(2) : name, diff, diff->folder());
  // A run of paired lines ends where both lines end in an LF, as the lines
  // of a patch do, or where both files end.
  std::string old_run, new_run, old_line, new_line;
  for (;;) {
    bool old_got = false, new_got = false;
    if (int error = old_lines.Next(&old_line, &old_got); error != 0) return error;
    if (int error = new_lines.Next(&new_line, &new_got); error != 0) return error;
    if (!old_got && !new_got && old_run.empty() && new_run.empty()) break;
    old_run += old_line;
    new_run += new_line;
    const bool at_end = !old_got && !new_got;
    const bool whole = (EndsWithLf(old_run) || !old_got) && (EndsWithLf(new_run) || !new_got);
    if (!whole && !at_end) continue;
    const int error = old_run == new_run ? hunks.Same(old_run) : hunks.Differ(old_run, new_run);
    if (error != 0) return error;
    old_run.clear();
    new_run.clear();
    if (at_end) break;
  }
  return hunks.End();
}
