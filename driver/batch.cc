#include "driver/batch.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "driver/finishing.h"
#include "driver/job.h"
#include "runtime/os.h"
#include "runtime/text_file.h"

namespace {

// A file's place in the batch: its folder's identity and its own name, the
// same for every way of naming it.
struct Entry {
  os::FileId folder;
  std::string name;
  bool operator<(const Entry& other) const {
    return std::tie(folder.device, folder.inode, name) <
           std::tie(other.folder.device, other.folder.inode, other.name);
  }
};

std::string LastPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EntryOf(const std::string& path, const std::string& name, Entry* entry) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  bool exists = false;
  if (os::IdentityOfName(folder.c_str(), &entry->folder, &exists) != 0 || !exists) return false;
  entry->name = name;
  return true;
}

// What in-place runs of the files would do to each other: a file named
// twice is formatted once (skip), and of two files whose backups would
// share a name, the later one is refused, so that its backup does not
// replace the other's. Index i of the result is the earlier file that file
// i collides with, or -1.
void FindCollisions(const Options& options, std::vector<bool>* skip, std::vector<int>* shares) {
  std::map<Entry, size_t> files, backups;
  for (size_t i = 0; i < options.files.size(); ++i) {
    const std::string& path = options.files[i];
    Entry file;
    if (!EntryOf(path, LastPart(path), &file)) continue;
    if (!files.emplace(file, i).second) {
      (*skip)[i] = true;
      continue;
    }
    if (options.no_backup) continue;
    Entry backup;
    if (!EntryOf(path, LastPart(BackupName(path)), &backup)) continue;
    auto [at, added] = backups.emplace(backup, i);
    if (!added) (*shares)[i] = static_cast<int>(at->second);
  }
}

// Tells the outcomes in the order of the files: each one as soon as every
// file before it is told.
class Teller {
 public:
  explicit Teller(const Options& options)
      : options_(options), outcomes_(options.files.size()), done_(options.files.size()) {}

  void Tell(size_t i, JobOutcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    outcomes_[i] = std::move(outcome);
    done_[i] = true;
    for (; told_ < done_.size() && done_[told_]; ++told_) {
      const JobOutcome& told = outcomes_[told_];
      const std::string& name = options_.files[told_];
      if (told.problem != Problem::kNone) {
        problems_ = true;
        std::string line = "zarozuv: " + ProblemText(name, told) + "\n";
        os::WriteAll(os::kStandardError, line.data(), line.size());
      } else if (told.changed) {
        changed_ = true;
        std::string line = name + "\n";
        if (os::WriteAll(os::kStandardOutput, line.data(), line.size()) != 0 && !output_failed_) {
          output_failed_ = true;
          const char message[] = "zarozuv: standard output cannot be written\n";
          os::WriteAll(os::kStandardError, message, sizeof message - 1);
        }
      }
    }
  }

  int ExitCode() const {
    if (problems_ || output_failed_) return 2;
    return options_.form == Form::kCheck && changed_ ? 1 : 0;
  }

 private:
  const Options& options_;
  std::mutex mutex_;
  std::vector<JobOutcome> outcomes_;
  std::vector<bool> done_;
  size_t told_ = 0;
  bool problems_ = false, changed_ = false, output_failed_ = false;
};

}  // namespace

int RunBatch(const Options& options) {
  os::InstallHeldSignalHandling();
  const size_t count = options.files.size();
  JobSettings settings;
  settings.mode = options.form == Form::kCheck ? JobMode::kCheck : JobMode::kInPlace;
  settings.no_backup = options.no_backup;
  settings.rules = options.safe ? Rules::kSafe : Rules::kDefault;
  settings.temp_folder = TemporaryFolder();

  std::vector<bool> skip(count, false);
  std::vector<int> shares(count, -1);
  if (settings.mode == JobMode::kInPlace) FindCollisions(options, &skip, &shares);

  Teller teller(options);
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Each thread formats with a record and buffers of its own.
    auto state = std::make_unique<RunState>();
    auto scratch = std::make_unique<char[]>(kTextBufferSize);
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      JobOutcome outcome;
      if (shares[i] >= 0) {
        outcome.problem = Problem::kSharedBackup;
        outcome.other = options.files[static_cast<size_t>(shares[i])];
      } else if (!skip[i]) {
        outcome = FormatFile(state.get(), scratch.get(), options.files[i], settings);
      }
      teller.Tell(i, std::move(outcome));
    }
  };
  unsigned jobs = options.jobs != 0 ? options.jobs : os::OnlineProcessors();
  size_t threads = jobs < count ? jobs : count;
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  return teller.ExitCode();
}
