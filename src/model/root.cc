#include "model/root.h"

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
#include "text/contains.h"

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
                Outputs& outputs, io::Journal& journal, const std::unordered_set<std::string_view>* compare,
                const std::function<void()>& require)
      : root_(root),
        paths_(paths),
        outputs_(outputs),
        compare_(compare),
        require_(require),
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
    CopyLedger::Fingerprint copy;
    bool css_unbalanced = false;
    bool gone = false;
    // Compiled to what its copy holds: the copy's text and time, kept.
    bool held = false;
    std::string html;
    io::FileTime copy_time;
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
    s.held = false;
    if (!t.gone) {
      finish(t, context_);
      s.classes = IdList(t.classes_ids);
      s.css_unbalanced = t.dedicated.css_unbalanced;
      if (compare_ != nullptr && compare_->contains(t.path) && compiles_to_what_is_there(t)) {
        s.held = true;
        s.code = {};
        s.html = std::move(t.html);
        s.copy_time = t.copy_time;
      } else {
        require_once();
        s.code = {!t.dedicated.css.empty(), !t.dedicated.js.empty()};
        s.copy = CopyLedger::fingerprint(t.html);
        stage_outputs(t, stager_, s.tickets);
      }
    }
    s.path = std::move(t.path);
    s.t.reset();
  }

  // Whether the template's copy and code files on disk hold what it
  // compiled to.
  static bool compiles_to_what_is_there(const Template& t) {
    const auto holds = [](const std::string& path, const std::string& text) {
      try {
        return io::read_bytes(path) == text;
      } catch (const Failure&) {
        return false;
      }
    };
    const Dedicated& d = t.dedicated;
    return holds(t.html_out_path, t.html) && (d.css.empty() || holds(d.css_path, d.css)) &&
           (d.js.empty() || holds(d.js_path, d.js));
  }

  // Asks, once, whether the run may write (on any worker).
  void require_once() {
    if (require_) std::call_once(required_, require_);
  }

  void collect(std::size_t i) {
    Slot& s = slot(i);
    // Deleted since the walk: as if the walk had not found it.
    if (s.gone) {
      outputs_.gone.push_back(std::move(s.path));
      return;
    }
    if (s.held) {
      root_.classes.record_template(s.path, std::move(s.classes));
      outputs_.held.push_back({std::move(s.path), std::move(s.html), s.copy_time});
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
    outputs_.compiled.push_back({std::move(s.path), s.code, s.copy});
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
  const std::unordered_set<std::string_view>* compare_;
  const std::function<void()>& require_;
  std::once_flag required_;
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

std::string Root::ledger_path() const { return io::parent_directory(cache_path) + "/.quillmora-copies"; }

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
  // whose folder nobody may write), a run with nothing to write does
  // without, and one that must write fails.
  std::string leftovers;
  if (lock.held()) leftovers = io::recover_journal(journal_path, output_folders()).failure;
  std::vector<std::string> found = get_templates_paths(config.in_directory, config.extensions, config.exclude);
  std::vector<std::string> links_changed;
  std::vector<std::string> modified =
      get_changed_templates_paths(config.in_directory, config.out_directory, found, &links_changed);
  if (modified.empty()) return modified;
  const Access access{[&lock, &leftovers] {
                        lock.require();
                        if (!leftovers.empty()) throw Failure(leftovers);
                      },
                      lock.held() && leftovers.empty()};
  // Templates whose links alone changed (an archive tool that cannot set a
  // link's time) may compile to what their copies hold: such a run may have
  // nothing to write, and asks only once it must.
  const bool only_links = links_changed.size() == modified.size();
  if (!only_links) access.require();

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
  if (!only_links) journal.open();
  std::vector<std::string> paths;
  try {
    std::vector<bool> up_to_date;
    std::optional<std::unordered_set<std::string_view>> compare;
    if (loading && !load_cache()) {
      access.require();
      paths = found;
      const std::unordered_set<std::string_view> changed(modified.begin(), modified.end());
      up_to_date.reserve(paths.size());
      for (const std::string& p : paths) up_to_date.push_back(changed.count(p) == 0);
    } else {
      if (only_links) compare.emplace(links_changed.begin(), links_changed.end());
      paths = std::move(modified);
      up_to_date.assign(paths.size(), false);
    }
    cache_loaded_ = true;
    paths = build(paths, up_to_date, found, journal, compare ? &*compare : nullptr, access);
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
                                     std::vector<std::string>& found, io::Journal& journal,
                                     const std::unordered_set<std::string_view>* compare, const Access& access) {
  const std::string time_before = time;
  const ClassId last_id_before = classes.cache.last_id;
  time = std::to_string(static_cast<long long>(std::time(nullptr)));
  Outputs outputs;
  try {
    compile_templates(paths, found, outputs, journal, compare, access.require);
    // Every template was gone by the time it was read, or compiled to what
    // its copy holds: nothing to write, but the times of such copies where
    // the run may.
    if (outputs.compiled.empty() && classes.cache.last_id == last_id_before) {
      time = time_before;
      if (!outputs.held.empty() && access.free) refresh_held(outputs, journal);
      return {};
    }
    if (!outputs.held.empty()) {
      access.require();
      stage_held(outputs, journal);
    }
    check_distinct_outputs(outputs);
    io::throw_if_interrupted();
    // Templates deleted since the walk are not found: the save step drops
    // those that stay gone.
    if (!outputs.gone.empty()) {
      const std::unordered_set<std::string_view> gone(outputs.gone.begin(), outputs.gone.end());
      std::erase_if(found, [&gone](const std::string& path) { return gone.contains(path); });
    }
    std::string with_retired;
    const std::vector<std::string> vanished = optimize_cache(found, with_retired);
    io::Stager stager(0, &journal);
    std::vector<io::StagedFile>& staged = outputs.staged;
    // Where classes are retired, the pages on disk that still use them are
    // replaced during the commit: until the last of them is, the stylesheet
    // in place holds the retired rules beside the new ones (ids are never
    // handed out twice while the cache lives), and the stylesheet without
    // them comes last.
    std::vector<io::StagedFile> last;
    if (with_retired.empty()) {
      staged[0] = stager.take(stager.stage(config.css_file, stylesheet_text(classes.cache.styles)));
    } else {
      staged[0] = stager.take(stager.stage(config.css_file, std::move(with_retired)));
      last.push_back(stager.take(stager.stage(config.css_file, stylesheet_text(classes.cache.styles))));
    }
    staged[1] = stager.stage_now(cache_path, [this](const io::Sink& sink) { write_cache_json(classes.cache, sink); });

    CopyLedger ledger(ledger_path());
    // Copies that must count as older than their templates once the new
    // cache is in place, even if a kill stops the commit half-way: in a full
    // rebuild, copies that were up to date (the new cache may hand their ids
    // to other declarations until they are replaced); and copies of vanished
    // templates that the ledger shows are the program's (their ids are gone,
    // so a template that comes back must be compiled again). Each is
    // replaced by a copy of itself with the epoch's time, never changed in
    // place: a deploy tool may have linked it into another release.
    std::vector<std::string> outdated;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (up_to_date[i]) outdated.push_back(config.out_directory + "/" + paths[i]);
    }
    std::vector<io::StagedFile> first = stage_set_back(outdated, journal, nullptr);
    outdated.clear();
    if (!vanished.empty()) {
      // Not those in the way of this run's outputs: they go.
      std::unordered_set<std::string> in_the_way;
      for (const io::StagedFile& f : staged) in_the_way.insert(io::collapse_path(f.target));
      for (const auto& [target, obstacle] : outputs.obstacles) in_the_way.insert(io::collapse_path(obstacle.path));
      const std::string out = io::collapse_path(config.out_directory);
      for (const std::string& path : vanished) {
        std::string copy = io::collapse_path(config.out_directory + "/" + path);
        bool clear = true;
        // The copy and each folder above it, up to the output folder.
        for (std::string at = copy; clear && at.size() > out.size(); at = io::parent_directory(at)) {
          clear = !in_the_way.contains(at);
        }
        if (clear) outdated.push_back(std::move(copy));
      }
    }
    for (io::StagedFile& f : stage_set_back(outdated, journal, &ledger)) first.push_back(std::move(f));

    io::CommitPlan plan;
    // Asked only when something stands in the way of an output.
    std::once_flag set_made;
    std::unordered_set<std::string_view> found_set;
    plan.gives_way = [&](const std::string& path) {
      std::call_once(set_made, [&] { found_set.insert(found.begin(), found.end()); });
      return claim_in_the_way(path, found_set, ledger);
    };
    plan.group_ends = commit_groups(outputs, std::move(first), std::move(last));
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
  record_copies(outputs, journal);
  std::vector<std::string> compiled;
  compiled.reserve(outputs.compiled.size());
  for (Compiled& c : outputs.compiled) compiled.push_back(std::move(c.path));
  return compiled;
}

void Root::record_copies(Outputs& outputs, io::Journal& journal) const noexcept {
  // The run has succeeded: a ledger that cannot be written only leaves
  // these copies without proof, so that they never give way.
  std::vector<io::StagedFile>().swap(outputs.staged);  // in place: no longer needed
  std::vector<io::StagedFile> staged;
  try {
    std::vector<CopyLedger::Entry> entries;
    entries.reserve(outputs.compiled.size());
    for (const Compiled& c : outputs.compiled) {
      entries.push_back(CopyLedger::entry(config.out_directory + "/" + c.path, c.copy));
    }
    CopyLedger ledger(ledger_path());
    const std::size_t copies = std::max(classes.cache.templates.size(), entries.size());
    const std::optional<std::string> anew = ledger.add(entries, copies);
    if (!anew) return;
    io::Stager stager(0, &journal);
    staged.push_back(stager.take(stager.stage(ledger.path(), *anew)));
    io::CommitPlan plan;
    plan.journal = &journal;
    io::commit_staged(staged, plan);
  } catch (...) {
    io::discard_staged(staged, &journal);
  }
}

void Root::stage_held(Outputs& outputs, io::Journal& journal) const {
  io::Stager stager(0, &journal);
  for (Held& h : outputs.held) {
    const std::string target = config.out_directory + "/" + h.path;
    const CopyLedger::Fingerprint copy = CopyLedger::fingerprint(h.html);
    outputs.staged.push_back(stager.take(
        stager.stage(target, std::move(h.html), config.in_directory + "/" + h.path, h.copy_time)));
    outputs.owners.push_back(static_cast<std::uint32_t>(outputs.compiled.size()));
    outputs.compiled.push_back({std::move(h.path), {}, copy});
  }
  outputs.held.clear();
}

void Root::refresh_held(Outputs& outputs, io::Journal& journal) const {
  // Only where the run may write: a site that nobody may write is left as
  // it is, and compiles these templates again next time.
  if (!io::may_write_in(io::parent_directory(cache_path))) return;
  for (const Held& h : outputs.held) {
    if (!io::may_write_in(io::parent_directory(config.out_directory + "/" + h.path))) return;
  }
  // The copies alone: no stylesheet, cache file or code file.
  outputs.staged.clear();
  outputs.owners.clear();
  try {
    stage_held(outputs, journal);
    io::CommitPlan plan;
    plan.threads = threads;
    plan.journal = &journal;
    io::commit_staged(outputs.staged, plan);
  } catch (...) {
    io::discard_staged(outputs.staged, &journal);
    throw;
  }
  record_copies(outputs, journal);
}

std::vector<io::StagedFile> Root::stage_set_back(const std::vector<std::string>& paths, io::Journal& journal,
                                                 CopyLedger* ledger) const {
  std::vector<io::StagedFile> staged;
  if (paths.empty()) return staged;
  io::Stager stager(0, &journal);
  const io::FileTime epoch{0, 0};
  try {
    for (const std::string& path : paths) {
      io::throw_if_interrupted();
      io::FileStatus st;
      if (io::status(path, /*follow=*/false, st) != 0 || st.kind != io::FileKind::kFile) continue;
      std::string bytes;
      try {
        bytes = io::read_bytes(path);
      } catch (const Failure&) {
        continue;  // not there any more, or not readable: nothing to date
      }
      if (ledger != nullptr && !ledger->vouches_for(path, bytes)) continue;
      staged.push_back(stager.take(stager.stage(path, std::move(bytes), {}, epoch)));
    }
  } catch (...) {
    io::discard_staged(staged, &journal);
    throw;
  }
  return staged;
}

std::vector<std::size_t> Root::commit_groups(Outputs& outputs, std::vector<io::StagedFile> first,
                                             std::vector<io::StagedFile> last) {
  // The copies set back to the epoch, so that whatever happens next they
  // count as older than their templates. Then the stylesheet, then the cache
  // file: every output after them uses only ids that both define. Then
  // every css and js file, and only then the copies that include them: a
  // copy in place is never without its code files, and a copy not yet in
  // place is older than its template, so the next run compiles it again.
  // Last, where classes were retired, the stylesheet without them.
  std::vector<io::StagedFile>& staged = outputs.staged;
  std::vector<io::StagedFile> ordered;
  ordered.reserve(staged.size() + first.size() + last.size());
  std::vector<std::size_t> ends;
  for (io::StagedFile& f : first) ordered.push_back(std::move(f));
  if (!ordered.empty()) ends.push_back(ordered.size());
  ordered.push_back(std::move(staged[0]));
  ends.push_back(ordered.size());
  ordered.push_back(std::move(staged[1]));
  ends.push_back(ordered.size());
  std::vector<io::StagedFile> copies;
  copies.reserve(outputs.compiled.size());
  for (std::size_t i = 2; i < staged.size(); ++i) {
    const bool copy = i + 1 == staged.size() || outputs.owners[i + 1] != outputs.owners[i];
    if (copy) {
      copies.push_back(std::move(staged[i]));
    } else {
      ordered.push_back(std::move(staged[i]));
    }
  }
  ends.push_back(ordered.size());
  std::move(copies.begin(), copies.end(), std::back_inserter(ordered));
  ends.push_back(ordered.size());
  if (!last.empty()) {
    for (io::StagedFile& f : last) ordered.push_back(std::move(f));
    ends.push_back(ordered.size());
  }
  staged = std::move(ordered);
  outputs.owners.clear();  // no longer in step with the files
  return ends;
}

void Root::compile_templates(const std::vector<std::string>& paths, const std::vector<std::string>& found,
                             Outputs& outputs, io::Journal& journal,
                             const std::unordered_set<std::string_view>* compare,
                             const std::function<void()>& require) {
  TemplateBuild build(*this, paths, found, outputs, journal, compare, require);
  build.run();
}

std::optional<io::Claim> Root::claim_in_the_way(const std::string& path,
                                                const std::unordered_set<std::string_view>& found,
                                                CopyLedger& ledger) const {
  const std::string prefix = config.out_directory + "/";
  if (!path.starts_with(prefix)) return std::nullopt;
  std::optional<io::Claim> tree = io::list_tree(path);
  if (!tree) return std::nullopt;
  // What a stopped run left (a temporary file, or a folder it moved aside)
  // goes with what is below it.
  std::string left_over;
  for (const io::TreeEntry& entry : *tree) {
    if (!left_over.empty() && entry.path.starts_with(left_over)) continue;
    const std::string full = entry.path.empty() ? path : path + "/" + entry.path;
    const std::string_view name = std::string_view(full).substr(full.rfind('/') + 1);
    const io::FileKind kind = entry.status.kind;
    if (kind != io::FileKind::kFile && kind != io::FileKind::kDirectory) return std::nullopt;
    if (!entry.path.empty() && io::is_leftover_temp(name, io::TempOwners::kThisProcess)) {
      left_over = entry.path + "/";
      continue;
    }
    if (kind == io::FileKind::kDirectory) continue;
    // A copy: under a name a copy can have, of a template that is not
    // there, with the bytes that a run wrote there.
    const std::string_view copy = std::string_view(full).substr(prefix.size());
    if (!text::contains(config.extensions, get_file_extension(name)) || found.contains(copy)) return std::nullopt;
    std::string bytes;
    try {
      bytes = io::read_bytes(full);
    } catch (const Failure&) {
      return std::nullopt;
    }
    if (!ledger.vouches_for(full, bytes)) return std::nullopt;
  }
  return tree;
}

std::vector<std::string> Root::optimize_cache(const std::vector<std::string>& found_paths, std::string& with_retired) {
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

  // Retired classes: the stylesheet that still holds them, in the same
  // order, is what stands while pages that use them are replaced.
  IdSet all(cache.last_id);
  bool retired = false;
  for (const auto& [query, breakpoints] : cache.styles) {
    for (const auto& [breakpoint, selectors] : breakpoints) {
      for (const auto& [suffix, declarations] : selectors) {
        for (const auto& [declaration, id] : declarations) {
          all.insert(id);
          retired = retired || !live.contains(id);
        }
      }
    }
  }
  if (retired) {
    OrderedMap<CacheRecord::BreakpointGroups> styles = cache.styles;
    prune_and_order_styles(styles, all);
    with_retired = stylesheet_text(styles);
  }

  prune_and_order_styles(cache.styles, live);
  return vanished;
}

}  // namespace quillmora
