#include "model/root.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <iterator>
#include <ctime>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "concurrency/pipeline.h"
#include "error.h"
#include "io/file.h"
#include "io/interrupt.h"
#include "io/lock.h"
#include "model/template.h"
#include "service/file_manager.h"
#include "service/output.h"

namespace quillmora {

namespace {

// The templates of the project that share their id with another, by that id
// (the id is the CRC-32 of the path: different paths may have the same one).
using SharedIds = std::unordered_map<std::string, std::vector<std::string>>;

SharedIds shared_template_ids(const std::vector<std::string>& found) {
  std::unordered_map<std::string, const std::string*> first;
  first.reserve(found.size());
  SharedIds shared;
  for (const std::string& path : found) {
    const auto [it, added] = first.try_emplace(template_id(path), &path);
    if (added) continue;
    auto& paths = shared[it->first];
    if (paths.empty()) paths.push_back(*it->second);
    paths.push_back(path);
  }
  return shared;
}

[[noreturn]] void fail_shared_id(const std::string& path, const std::string& other, const std::string& id) {
  throw Failure("the templates \"" + path + "\" and \"" + other + "\" have the same id " + id +
                ", so their css and js files would be the same files: rename one of them");
}

}  // namespace

void Root::check_distinct_outputs(const Outputs& outputs) const {
  const std::vector<io::StagedFile>& staged = outputs.staged;
  // What an output is, for the message.
  const auto describe = [&](std::size_t i) -> std::string {
    if (i == 0) return "the stylesheet " + config.css_file;
    if (i == 1) return "the cache file " + cache_path;
    const std::string& path = outputs.compiled[outputs.owners[i]].path;
    const bool last_of_template = i + 1 == staged.size() || outputs.owners[i + 1] != outputs.owners[i];
    const std::string what = last_of_template                       ? "the compiled copy"
                             : staged[i].target.ends_with(".css") ? "the css file"
                                                                  : "the js file";
    return what + " of " + config.in_directory + "/" + path + " (" + staged[i].target + ")";
  };
  std::unordered_map<std::string, std::size_t> seen;
  seen.reserve(staged.size());
  for (std::size_t i = 0; i < staged.size(); ++i) {
    const std::string& target = i == 0 ? config.css_file : i == 1 ? cache_path : staged[i].target;
    const auto [it, added] = seen.try_emplace(io::collapse_path(target), i);
    if (!added) {
      throw Failure("two outputs of this run are the same file: " + describe(it->second) + " and " + describe(i));
    }
  }
}

// The templates of one run on their way through the pipeline: compiled on
// any worker, given class ids one at a time in template order, finished and
// queued for writing on any worker, collected in template order.
class Root::TemplateBuild {
 public:
  TemplateBuild(Root& root, const std::vector<std::string>& paths, const std::vector<std::string>& found,
                Outputs& outputs, io::Journal& journal)
      : root_(root),
        paths_(paths),
        outputs_(outputs),
        context_{root.config, root.time},
        // Ids are handed out in template order, so one slow template holds
        // up the ones after it: sixteen templates per thread in flight keep
        // every thread busy meanwhile, and memory stays bounded whatever the
        // number of templates.
        window_(std::size_t{root.threads} * 16),
        slots_(window_),
        found_(found),
        worker_memos_(root.threads, WorkerRuleMemo(memo_)),
        // A few writers create the files beside the workers that compile:
        // more threads creating files in one directory would only wait for
        // each other.
        stager_(std::max(1u, root.threads / 4), &journal, /*find_obstacles=*/true) {}

  void run() {
    const PipelineSteps steps{
        .first = [this](std::size_t i, unsigned worker) { compile(i, worker); },
        .serial = [this](std::size_t i, unsigned) { assign(i); },
        .last = [this](std::size_t i, unsigned) { finish_and_queue(i); },
        .collect = [this](std::size_t i, unsigned) { collect(i); },
    };
    root_.classes.start_run();
    std::exception_ptr failure;
    try {
      run_pipeline(paths_.size(), root_.threads, window_, steps);
    } catch (...) {
      failure = std::current_exception();
    }
    root_.classes.end_run();
    // An interrupt ends the run at once: the stager drops what it has not
    // written and removes the files not taken.
    if (io::interrupted()) {
      io::keep_until_exit(std::move(slots_));
      io::throw_if_interrupted();
    }
    // The files are taken in template order, so that a file of an earlier
    // template that could not be written is the failure reported.
    for (const io::Stager::Ticket ticket : tickets_) outputs_.staged.push_back(stager_.take(ticket));
    outputs_.obstacles = stager_.obstacles();
    if (failure) std::rethrow_exception(failure);
    check_shared_ids();
  }

 private:
  // One template in flight. Its text is freed as soon as its outputs are
  // queued for writing; what the collect step needs is kept aside.
  struct Slot {
    std::optional<Template> t;
    std::vector<io::Stager::Ticket> tickets;
    std::string path;
    IdList classes;  // the template's ids in the form the cache keeps them
    CodeFiles code;
    bool css_unbalanced = false;
    bool gone = false;
  };

  Slot& slot(std::size_t i) { return slots_[i % window_]; }

  void compile(std::size_t i, unsigned worker) {
    io::throw_if_interrupted();
    Slot& s = slot(i);
    s.t.emplace(root_.config, paths_[i]);
    compile_rules(*s.t, context_, &worker_memos_[worker]);
  }

  void assign(std::size_t i) {
    Template& t = *slot(i).t;
    if (!t.gone) assign_classes(t, root_.classes);
  }

  void finish_and_queue(std::size_t i) {
    Slot& s = slot(i);
    Template& t = *s.t;
    s.tickets.clear();
    s.gone = t.gone;
    if (!t.gone) {
      finish(t, context_);
      s.code = {!t.dedicated.css.empty(), !t.dedicated.js.empty()};
      stage_outputs(t, stager_, s.tickets);
      s.classes = IdList(t.classes_ids);
      s.css_unbalanced = t.dedicated.css_unbalanced;
    }
    s.path = std::move(t.path);
    s.t.reset();
  }

  void collect(std::size_t i) {
    Slot& s = slot(i);
    // Deleted since the walk: as if the walk had not found it.
    if (s.gone) {
      outputs_.gone.push_back(std::move(s.path));
      return;
    }
    // Told, not failed: the rest of the template is compiled.
    if (s.css_unbalanced) {
      std::fprintf(stderr, "%s\n",
                   diagnostic("warning: " + root_.config.in_directory + "/" + s.path +
                              ": the braces of its <style mora> code do not balance, so it gives no css")
                       .c_str());
    }
    if (s.code.any()) code_writers_.push_back(outputs_.compiled.size());
    tickets_.insert(tickets_.end(), s.tickets.begin(), s.tickets.end());
    outputs_.owners.insert(outputs_.owners.end(), s.tickets.size(),
                           static_cast<std::uint32_t>(outputs_.compiled.size()));
    root_.classes.record_template(s.path, std::move(s.classes));
    outputs_.compiled.push_back({std::move(s.path), s.code});
  }

  // Two templates whose paths have the same CRC-32 share their id, and with
  // it the names of their css and js files: the run ends when both would
  // write one of those files. Looked into only when a template of the run
  // writes a code file; a template of such a pair that is up to date has its
  // source read to see what it would write.
  void check_shared_ids() {
    if (code_writers_.empty()) return;
    const SharedIds by_id = shared_template_ids(found_);
    if (by_id.empty()) return;
    std::unordered_map<std::string_view, CodeFiles> compiled;
    std::unordered_set<std::string_view> gone(outputs_.gone.begin(), outputs_.gone.end());
    for (const Compiled& c : outputs_.compiled) compiled.emplace(c.path, c.code);
    for (const std::size_t index : code_writers_) {
      const Compiled& writer = outputs_.compiled[index];
      const std::string id = template_id(writer.path);
      const auto group = by_id.find(id);
      if (group == by_id.end()) continue;
      for (const std::string& other : group->second) {
        if (other == writer.path || gone.contains(other)) continue;
        const auto known = compiled.find(other);
        const CodeFiles other_code = known != compiled.end() ? known->second : code_files_of(other);
        if (writer.code.overlap(other_code)) fail_shared_id(writer.path, other, id);
      }
    }
  }

  // The code files that compiling the template `path` would write; none when
  // it is gone.
  CodeFiles code_files_of(const std::string& path) const {
    Template t(root_.config, path);
    compile_rules(t, context_, nullptr);
    if (t.gone) return {};
    // The class ids do not matter here, only whether code is left.
    ClassRegistry scratch;
    assign_classes(t, scratch);
    finish(t, context_);
    return {!t.dedicated.css.empty(), !t.dedicated.js.empty()};
  }

  Root& root_;
  const std::vector<std::string>& paths_;
  Outputs& outputs_;
  const CompileContext context_;
  const std::size_t window_;
  std::vector<Slot> slots_;
  std::vector<io::Stager::Ticket> tickets_;  // every template's files, in template order
  const std::vector<std::string>& found_;  // every template of the project
  std::vector<std::size_t> code_writers_;  // the compiled templates (by index) that write code files
  RuleMemo memo_;
  std::vector<WorkerRuleMemo> worker_memos_;
  io::Stager stager_;
};

Root::Root(Config c)
    : config(std::move(c)), cache_path(config.out_directory + "/.quillmora-cache.json"), threads(build_threads()) {}

bool Root::load_cache() {
  CacheRecord& cache = classes.cache;
  cache_stamp_ = io::stamp(cache_path);
  if (!io::is_file(cache_path)) {
    cache = CacheRecord::fresh();
    return false;
  }
  const std::string text = io::read_bytes(cache_path);
  std::string cause;
  std::optional<CacheRecord> record = parse_cache_json(text, cause);
  if (!record) {
    // One line whatever the damaged key held: diagnostic() masks control characters.
    std::fprintf(stderr, "%s\n",
                 diagnostic("warning: " + cache_path + " is damaged (" + cause + "); every template is compiled again")
                     .c_str());
    cache = CacheRecord::fresh();
    return false;
  }
  cache = std::move(*record);
  return true;
}

io::OutputFolders Root::output_folders() const {
  return {config.out_directory,
          {config.css_directory, config.js_directory, io::parent_directory(config.css_file),
           io::parent_directory(cache_path)}};
}

std::vector<std::string> Root::run() {
  // Held until the commit is done: a second run waits here, then sees this
  // run's copies as up to date. A run that finds nothing to compile writes
  // nothing, so where the lock file cannot be created (a read-only output
  // folder) it goes on without it.
  const std::string folder = io::parent_directory(cache_path);
  const io::FileLock lock = io::FileLock::unless_read_only(folder + "/.quillmora-lock");
  io::throw_if_interrupted();
  const std::string journal_path = folder + "/.quillmora-journal";
  // What a stopped run left goes first. Where it cannot (a deployed site
  // whose folder nobody may write), a run with nothing to compile does
  // without, and one that must write fails.
  std::string leftovers;
  if (lock.held()) leftovers = io::recover_journal(journal_path, output_folders()).failure;
  std::vector<std::string> found = get_templates_paths(config.in_directory, config.extensions, config.exclude);
  std::vector<std::string> modified = get_changed_templates_paths(config.in_directory, config.out_directory, found);
  if (modified.empty()) return modified;
  lock.require();
  if (!leftovers.empty()) throw Failure(leftovers);

  // Another process (a manual run beside a watch) may have handed out ids
  // since this one last read or wrote the cache file: read it again.
  if (cache_loaded_ && io::stamp(cache_path) != cache_stamp_) cache_loaded_ = false;

  // The state to return to when the run fails: a cache read by this run is
  // simply read again by the next one; a cache that lived before is copied.
  const bool loading = !cache_loaded_;
  CacheRecord before;
  if (!loading) before = classes.cache;
  const std::string time_before = time;

  // Removed once every temporary file of the run is gone, whatever happens.
  io::Journal journal(journal_path);
  journal.open();
  std::vector<std::string> paths;
  try {
    std::vector<bool> up_to_date;
    if (loading && !load_cache()) {
      paths = found;
      const std::unordered_set<std::string_view> changed(modified.begin(), modified.end());
      up_to_date.reserve(paths.size());
      for (const std::string& p : paths) up_to_date.push_back(changed.count(p) == 0);
    } else {
      paths = std::move(modified);
      up_to_date.assign(paths.size(), false);
    }
    cache_loaded_ = true;
    paths = build(paths, up_to_date, found, journal);
  } catch (...) {
    // Nothing was committed: the cache in memory goes back too.
    if (io::interrupted()) io::keep_until_exit(std::move(classes.cache));
    if (loading) {
      classes.cache = CacheRecord::fresh();
      cache_loaded_ = false;
    } else {
      classes.cache = std::move(before);
    }
    time = time_before;
    throw;
  }
  return paths;
}

std::vector<std::string> Root::build(const std::vector<std::string>& paths, const std::vector<bool>& up_to_date,
                                     std::vector<std::string>& found, io::Journal& journal) {
  const std::string time_before = time;
  time = std::to_string(static_cast<long long>(std::time(nullptr)));
  Outputs outputs;
  try {
    compile_templates(paths, found, outputs, journal);
    // Every template was gone by the time it was read: nothing to write.
    if (outputs.compiled.empty()) {
      time = time_before;
      return {};
    }
    check_distinct_outputs(outputs);
    io::throw_if_interrupted();
    // Templates deleted since the walk are not found: the save step drops
    // those that stay gone.
    if (!outputs.gone.empty()) {
      const std::unordered_set<std::string_view> gone(outputs.gone.begin(), outputs.gone.end());
      std::erase_if(found, [&gone](const std::string& path) { return gone.contains(path); });
    }
    const std::vector<std::string> vanished = optimize_cache(found);
    io::Stager stager(0, &journal);
    std::vector<io::StagedFile>& staged = outputs.staged;
    staged[0] = stager.take(stager.stage(config.css_file, stylesheet_text(classes.cache.styles)));
    staged[1] = stager.stage_now(cache_path, [this](const io::Sink& sink) { write_cache_json(classes.cache, sink); });

    io::CommitPlan plan;
    // Copies that must count as older than their templates once the new
    // cache is in place, even if a kill stops the commit half-way: in a full
    // rebuild, copies that were up to date (the new cache may hand their ids
    // to other declarations until they are replaced); and copies of vanished
    // templates (their ids are gone, so a template that comes back must be
    // compiled again).
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (up_to_date[i]) plan.outdated.push_back(config.out_directory + "/" + paths[i]);
    }
    for (const std::string& path : vanished) plan.outdated.push_back(config.out_directory + "/" + path);
    // Asked only when something stands in the way of an output.
    std::once_flag sets_made;
    std::unordered_set<std::string_view> vanished_set;
    std::unordered_set<std::string_view> found_set;
    plan.gives_way = [&](const std::string& path) {
      std::call_once(sets_made, [&] {
        vanished_set.insert(vanished.begin(), vanished.end());
        found_set.insert(found.begin(), found.end());
      });
      return gives_way(path, vanished_set, found_set);
    };
    plan.group_ends = commit_groups(outputs);
    plan.threads = threads;
    plan.journal = &journal;
    plan.obstacles = std::move(outputs.obstacles);
    io::commit_staged(staged, plan);
  } catch (...) {
    io::discard_staged(outputs.staged, &journal);
    throw;
  }
  // Every output is in place: the record in memory is the one on disk.
  cache_stamp_ = io::stamp(cache_path);
  std::vector<std::string> compiled;
  compiled.reserve(outputs.compiled.size());
  for (Compiled& c : outputs.compiled) compiled.push_back(std::move(c.path));
  return compiled;
}

std::vector<std::size_t> Root::commit_groups(Outputs& outputs) {
  // The stylesheet, then the cache file: every output after them uses only
  // ids that both define. Then every css and js file, and only then the
  // copies that include them: a copy in place is never without its code
  // files, and a copy not yet in place is older than its template, so the
  // next run compiles it again.
  std::vector<io::StagedFile>& staged = outputs.staged;
  std::vector<io::StagedFile> copies;
  copies.reserve(outputs.compiled.size());
  std::size_t code_end = 2;
  for (std::size_t i = 2; i < staged.size(); ++i) {
    const bool copy = i + 1 == staged.size() || outputs.owners[i + 1] != outputs.owners[i];
    if (copy) {
      copies.push_back(std::move(staged[i]));
    } else {
      if (code_end != i) staged[code_end] = std::move(staged[i]);
      ++code_end;
    }
  }
  staged.resize(code_end);
  std::move(copies.begin(), copies.end(), std::back_inserter(staged));
  outputs.owners.clear();  // no longer in step with the files
  return {1, 2, code_end, staged.size()};
}

void Root::compile_templates(const std::vector<std::string>& paths, const std::vector<std::string>& found,
                             Outputs& outputs, io::Journal& journal) {
  TemplateBuild build(*this, paths, found, outputs, journal);
  build.run();
}

bool Root::gives_way(const std::string& path, const std::unordered_set<std::string_view>& vanished,
                     const std::unordered_set<std::string_view>& found) const {
  const std::string prefix = config.out_directory + "/";
  if (!path.starts_with(prefix)) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  const std::string_view copy = std::string_view(path).substr(prefix.size());
  if (S_ISREG(st.st_mode)) {
    if (found.contains(copy)) return false;
    return vanished.contains(copy) || (st.st_mtim.tv_sec == 0 && st.st_mtim.tv_nsec == 0);
  }
  if (!S_ISDIR(st.st_mode)) return false;
  // A folder: everything in it must give way (a temporary file of a run
  // too); an empty one holds nothing of the user's.
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool all = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || io::is_temp_name(name)) continue;
    if (!gives_way(path + "/" + entry->d_name, vanished, found)) {
      all = false;
      break;
    }
  }
  ::closedir(dir);
  return all;
}

std::vector<std::string> Root::optimize_cache(const std::vector<std::string>& found_paths) {
  std::vector<std::string> vanished;
  CacheRecord& cache = classes.cache;
  // Templates whose source is gone leave the cache; the map is rebuilt
  // rather than erased from one key at a time (each erase moves the rest).
  // The run's walk of the template tree (directory listings, no stat per
  // file) vouches for most of them; only the others are tested one by one.
  auto& templates = cache.templates;
  const std::unordered_set<std::string_view> found(found_paths.begin(), found_paths.end());
  // Templates compiled without any class keep an empty list until here.
  std::vector<char> keep;
  keep.reserve(templates.size());
  bool keep_all = true;
  for (const auto& entry : templates) {
    const bool present = found.count(entry.first) != 0 || io::is_file(config.in_directory + "/" + entry.first);
    if (!present) vanished.push_back(entry.first);
    keep.push_back(present && !entry.second.empty());
    keep_all = keep_all && keep.back();
  }
  if (!keep_all) {
    OrderedMap<IdList> kept;
    kept.reserve(templates.size());
    std::size_t i = 0;
    for (auto it = templates.begin(); it != templates.end(); ++it, ++i) {
      if (keep[i]) {
        kept.insert({it->first, std::move(it.value())});
      } else {
        cache.count_uses(it->second, -1);
      }
    }
    templates = std::move(kept);
  }

  // The ids still in use: from the counts kept on the way, else from every
  // list.
  IdSet live(cache.last_id);
  if (cache.uses_counted) {
    for (std::size_t id = 1; id < cache.uses.size(); ++id) {
      if (cache.uses[id] != 0) live.insert(id);
    }
  } else {
    for (const auto& entry : templates) {
      entry.second.for_each([&live](ClassId id) { live.insert(id); });
    }
  }

  prune_and_order_styles(cache.styles, live);
  return vanished;
}

}  // namespace quillmora
