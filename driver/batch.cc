#include "driver/batch.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// The backups that a group's files made, by name and by the file that
// each is: a later file of the group whose backup is one of them, under
// its name or under another spelling of it (a folder that folds case), is
// refused rather than replacing it.
class BackupsMade {
 public:
  // The file whose backup the backup of file i would replace; empty when
  // none.
  std::string Of(size_t i, const Plan& plan, const std::vector<std::string>& names) const {
    const Entry& backup = plan.backups[i];
    if (!Known(backup)) return {};
    const std::string folded = os::CaseFolded(backup.name);
    std::optional<os::FileStatus> now;  // of the backup's name, once asked
    bool exists = false;
    for (const Made& made : made_) {
      if (made.entry == backup) return made.by;
      // Another spelling of the same name in the same folder: one file
      // where the folder folds case.
      if (made.entry.folder == backup.folder && made.id.inode != 0 &&
          os::CaseFolded(made.entry.name) == folded) {
        if (!now) now = StatusOfNameItself(BackupName(names[i]), &exists);
        if (exists && now->id == made.id) return made.by;
      }
    }
    return {};
  }
  // File i changed and kept its backup.
  void Add(size_t i, const Plan& plan, const std::vector<std::string>& names) {
    bool exists = false;
    const os::FileStatus status = StatusOfNameItself(BackupName(names[i]), &exists);
    made_.push_back({plan.backups[i], exists ? status.id : os::FileId{}, names[i]});
  }

 private:
  static bool Known(const Entry& entry) { return entry.folder.inode != 0; }
  struct Made {
    Entry entry;
    os::FileId id;  // 0, 0 when it cannot be told
    std::string by;
  };
  std::vector<Made> made_;
};

size_t Root(std::vector<size_t>* parent, size_t i) {
  while ((*parent)[i] != i) i = (*parent)[i] = (*parent)[(*parent)[i]];
  return i;
}

Plan PlanInPlace(const std::vector<std::string>& names_given) {
  const size_t count = names_given.size();
  Plan plan;
  plan.again.assign(count, false);
  plan.backups.resize(count);
  std::vector<size_t> parent(count);
  for (size_t i = 0; i < count; ++i) parent[i] = i;
  auto join = [&](size_t a, size_t b) { parent[Root(&parent, a)] = Root(&parent, b); };
  std::map<Entry, size_t> names, backups;
  std::map<std::pair<uint64_t, uint64_t>, size_t> files;
  for (size_t i = 0; i < count; ++i) {
    const std::string& path = names_given[i];
    Entry entry;
    if (EntryOf(path, &entry)) {
      auto [at, added] = names.emplace(entry, i);
      if (!added) {
        plan.again[i] = true;
        continue;
      }
    }
    if (EntryOf(BackupName(path), &plan.backups[i])) {
      // Backups whose names differ only in case go in one group too: in a
      // folder that folds case they are one file.
      Entry folded = plan.backups[i];
      folded.name = os::CaseFolded(folded.name);
      auto [at, added] = backups.emplace(folded, i);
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
Plan PlanCheck(const std::vector<std::string>& names_given) {
  Plan plan;
  plan.again.assign(names_given.size(), false);
  plan.backups.resize(names_given.size());
  for (size_t i = 0; i < names_given.size(); ++i) plan.groups.push_back({i});
  return plan;
}

// The names of a --files0-from list: each ended by a NUL, the last one
// also by the end of the list.
std::vector<std::string> NamesOfList(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    const size_t end = list.find('\0');
    names.emplace_back(list.substr(0, end));
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
  }
  return names;
}

// Tells the outcomes in the order of the files: each one as soon as every
// file before it is told.
class Teller {
 public:
  // shown: each file's name as its messages give it.
  Teller(Form form, const std::vector<std::string>& shown)
      : form_(form), shown_(shown), outcomes_(shown.size()), done_(shown.size()) {}

  void Tell(size_t i, JobOutcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    outcomes_[i] = std::move(outcome);
    done_[i] = true;
    for (; told_ < done_.size() && done_[told_]; ++told_) {
      const JobOutcome& told = outcomes_[told_];
      if (!told.status.ok()) {
        problems_ = true;
        SayOnError(ProblemText(shown_[told_], told.status));
      } else if (told.changed) {
        changed_ = true;
        // A diff, or the name of the file.
        const bool written = form_ == Form::kDiff ? told.diff.WriteTo(os::kStandardOutput) == 0
                                                  : SayOnOutput(shown_[told_]);
        if (!written && !output_failed_) {
          output_failed_ = true;
          SayOnError("zarozuv: standard output cannot be written");
        }
      }
      outcomes_[told_] = JobOutcome();
    }
  }

  int ExitCode() const {
    if (problems_ || output_failed_) return kExitSomeFileFailed;
    return form_ != Form::kInPlace && changed_ ? kExitSomeFileWouldChange : kExitSuccess;
  }

 private:
  const Form form_;
  const std::vector<std::string>& shown_;
  std::mutex mutex_;
  std::vector<JobOutcome> outcomes_;
  std::vector<bool> done_;
  size_t told_ = 0;
  bool problems_ = false, changed_ = false, output_failed_ = false;
};

}  // namespace

int RunBatch(const Options& options) {
  os::InstallHeldSignalHandling();
  // The names: given, or from a list, where an entry's messages name it by
  // the list and its place there (LIST:N).
  std::vector<std::string> names = options.files, shown = options.files;
  if (!options.files0_from.empty()) {
    std::string list;
    if (int error = os::ReadWhole(options.files0_from, &list); error != 0) {
      SayOnError(ProblemText(options.files0_from, WithError(Problem::kNotOpenable, error)));
      return kExitSomeFileFailed;
    }
    names = shown = NamesOfList(list);
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i].empty()) shown[i] = options.files0_from + ":" + std::to_string(i + 1);
    }
  }
  JobSettings settings;
  settings.mode = options.form == Form::kInPlace ? JobMode::kInPlace
                  : options.form == Form::kDiff  ? JobMode::kDiff
                                                 : JobMode::kCheck;
  settings.no_backup = options.no_backup;
  settings.temp_folder = os::TemporaryFolder();
  const Plan plan = settings.mode == JobMode::kInPlace ? PlanInPlace(names) : PlanCheck(names);
  Settings file_settings(options);

  Teller teller(options.form, shown);
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Each thread formats with a record and buffers of its own.
    auto files = std::make_unique<JobFiles>();
    for (size_t g; (g = next.fetch_add(1)) < plan.groups.size();) {
      // The backups made so far in this group, and for which file.
      BackupsMade taken;
      for (size_t i : plan.groups[g]) {
        JobOutcome outcome;
        JobSettings these = settings;
        if (names[i].empty()) {
          outcome.status = StatusOf(Problem::kEmptyName);
        } else if (!plan.again[i]) {
          outcome.status = file_settings.RulesFor(names[i], &these.rules);
        }
        if (outcome.status.ok() && !plan.again[i]) {
          if (!settings.no_backup) these.backup_taken_by = taken.Of(i, plan, names);
          outcome = FormatFile(files.get(), names[i], these);
          // A replace stopped halfway has made the backup too.
          const bool made_backup =
              outcome.changed || outcome.status.problem == Problem::kReplaceStopped;
          if (made_backup && !settings.no_backup) taken.Add(i, plan, names);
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
