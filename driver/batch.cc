#include "driver/batch.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "driver/job.h"
#include "driver/messages.h"
#include "driver/names.h"
#include "driver/say.h"
#include "runtime/exit_status.h"
#include "runtime/os.h"
#include "runtime/text_file.h"

namespace {

// How in-place runs of the files are shared out. Files that could meet
// (names of one file, links to one file, files whose backups share a name)
// form a group, formatted one after another in the order given by one
// thread; a file named twice is formatted once.
struct Plan {
  std::vector<std::vector<size_t>> groups;  // each in the order given
  std::vector<bool> again;                  // named before, by another spelling
  std::vector<Entry> backups;               // of each file; folder 0 when unknown
};

size_t Root(std::vector<size_t>* parent, size_t i) {
  while ((*parent)[i] != i) i = (*parent)[i] = (*parent)[(*parent)[i]];
  return i;
}

Plan PlanInPlace(const Options& options) {
  const size_t count = options.files.size();
  Plan plan;
  plan.again.assign(count, false);
  plan.backups.resize(count);
  std::vector<size_t> parent(count);
  for (size_t i = 0; i < count; ++i) parent[i] = i;
  auto join = [&](size_t a, size_t b) { parent[Root(&parent, a)] = Root(&parent, b); };
  std::map<Entry, size_t> names, backups;
  std::map<std::pair<uint64_t, uint64_t>, size_t> files;
  for (size_t i = 0; i < count; ++i) {
    const std::string& path = options.files[i];
    Entry entry;
    if (EntryOf(path, &entry)) {
      auto [at, added] = names.emplace(entry, i);
      if (!added) {
        plan.again[i] = true;
        continue;
      }
    }
    if (EntryOf(BackupName(path), &plan.backups[i])) {
      auto [at, added] = backups.emplace(plan.backups[i], i);
      if (!added) join(i, at->second);
    }
    os::FileStatus status;
    bool exists = false;
    if (os::StatusOfName(path.c_str(), true, &status, &exists) == 0 && exists) {
      auto [at, added] = files.emplace(std::pair(status.id.device, status.id.inode), i);
      if (!added) join(i, at->second);
    }
  }
  std::map<size_t, size_t> group_of_root;
  for (size_t i = 0; i < count; ++i) {
    auto [at, added] = group_of_root.emplace(Root(&parent, i), plan.groups.size());
    if (added) plan.groups.emplace_back();
    plan.groups[at->second].push_back(i);
  }
  return plan;
}

// Every file a group of its own: a check changes nothing, so no two files
// can meet.
Plan PlanCheck(const Options& options) {
  Plan plan;
  plan.again.assign(options.files.size(), false);
  plan.backups.resize(options.files.size());
  for (size_t i = 0; i < options.files.size(); ++i) plan.groups.push_back({i});
  return plan;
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
      if (!told.status.ok()) {
        problems_ = true;
        SayOnError("zarozuv: " + ProblemText(name, told.status));
      } else if (told.changed) {
        changed_ = true;
        if (!SayOnOutput(name) && !output_failed_) {
          output_failed_ = true;
          SayOnError("zarozuv: standard output cannot be written");
        }
      }
    }
  }

  int ExitCode() const {
    if (problems_ || output_failed_) return kExitSomeFileFailed;
    return options_.form == Form::kCheck && changed_ ? kExitSomeFileWouldChange : kExitSuccess;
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
  JobSettings settings;
  settings.mode = options.form == Form::kCheck ? JobMode::kCheck : JobMode::kInPlace;
  settings.no_backup = options.no_backup;
  settings.rules = options.rules;
  settings.temp_folder = os::TemporaryFolder();
  const Plan plan = settings.mode == JobMode::kInPlace ? PlanInPlace(options) : PlanCheck(options);

  Teller teller(options);
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Each thread formats with a record and buffers of its own.
    auto files = std::make_unique<JobFiles>();
    for (size_t g; (g = next.fetch_add(1)) < plan.groups.size();) {
      // The backups made so far in this group, and for which file.
      std::map<Entry, std::string> taken;
      for (size_t i : plan.groups[g]) {
        JobOutcome outcome;
        if (!plan.again[i]) {
          JobSettings these = settings;
          auto at = taken.find(plan.backups[i]);
          if (at != taken.end()) these.backup_taken_by = at->second;
          outcome = FormatFile(files.get(), options.files[i], these);
          const bool known = plan.backups[i].folder.inode != 0;
          if (outcome.changed && !settings.no_backup && known) {
            taken.emplace(plan.backups[i], options.files[i]);
          }
        }
        teller.Tell(i, std::move(outcome));
      }
    }
  };
  const unsigned jobs = options.jobs != 0 ? options.jobs : os::OnlineProcessors();
  const size_t threads = jobs < plan.groups.size() ? jobs : plan.groups.size();
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) {
    // Where no more threads can be had, those there are do the work.
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& thread : pool) thread.join();
  return teller.ExitCode();
}
