#include "model/root.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "error.h"
#include "io/file.h"
#include "io/interrupt.h"
#include "io/lock.h"
#include "model/template.h"
#include "service/file_manager.h"

namespace quillmora {

Root::Root(Config c)
    : config(std::move(c)), cache_path(config.out_directory + "/.quillmora-cache.json"), cache(CacheRecord::fresh()) {}

void Root::stage_output(const std::string& path, std::string_view text) {
  if (stager_ == nullptr) {
    // Outside a run (a template compiled on its own) there is nothing to
    // wait for: the file is replaced at once, still never half-written.
    io::create_directories(io::parent_directory(path));
    io::write_atomic(path, text);
    return;
  }
  staged_.push_back(stager_->stage(path, text));
}

void Root::note_read(const std::string& path, io::FileTime read_time) {
  if (stager_ != nullptr) compiled_.push_back({path, read_time});
}

bool Root::load_cache() {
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

std::vector<std::string> Root::run() {
  // Held until the commit is done: a second run waits here, then sees this
  // run's copies as up to date.
  const io::FileLock lock(io::parent_directory(cache_path) + "/.quillmora-lock");
  std::vector<std::string> modified =
      get_modified_templates_paths(config.in_directory, config.out_directory, config.extensions, config.exclude);
  if (modified.empty()) return modified;

  // Another process (a manual run beside a watch) may have handed out ids
  // since this one last read or wrote the cache file: read it again.
  if (cache_loaded_ && io::stamp(cache_path) != cache_stamp_) cache_loaded_ = false;

  // The state to return to when the run fails: a cache read by this run is
  // simply read again by the next one; a cache that lived before is copied.
  const bool loading = !cache_loaded_;
  CacheRecord before;
  if (!loading) before = cache;
  const std::string time_before = time;

  std::vector<std::string> paths;
  try {
    std::vector<bool> up_to_date;
    if (loading && !load_cache()) {
      paths = get_templates_paths(config.in_directory, config.extensions, config.exclude);
      const std::unordered_set<std::string_view> changed(modified.begin(), modified.end());
      up_to_date.reserve(paths.size());
      for (const std::string& p : paths) up_to_date.push_back(changed.count(p) == 0);
    } else {
      paths = std::move(modified);
      up_to_date.assign(paths.size(), false);
    }
    cache_loaded_ = true;
    build(paths, up_to_date);
  } catch (...) {
    // Nothing was committed: the cache in memory goes back too.
    if (loading) {
      cache = CacheRecord::fresh();
      cache_loaded_ = false;
    } else {
      cache = std::move(before);
    }
    time = time_before;
    throw;
  }
  return paths;
}

void Root::build(const std::vector<std::string>& paths, const std::vector<bool>& up_to_date) {
  io::Stager stager;
  staged_.clear();
  compiled_.clear();
  rule_memo_.clear();
  stager_ = &stager;
  const auto end_run = [this] {
    stager_ = nullptr;
    staged_.clear();
    compiled_.clear();
    rule_memo_ = {};
  };
  try {
    time = std::to_string(static_cast<long long>(std::time(nullptr)));
    for (const std::string& path : paths) {
      io::throw_if_interrupted();
      Template t(*this, path);
      t.dedicated.create_css_file();
      t.dedicated.create_js_file();
      t.create_html_file();
    }
    io::throw_if_interrupted();

    // Save: the stylesheet and the cache file are staged like every other
    // output and go into place first.
    const std::vector<std::string> pruned = optimize_cache();
    staged_.insert(staged_.begin(), stager.stage(config.css_file, stylesheet_text(cache.styles)));
    staged_.insert(staged_.begin() + 1, stager.stage(cache_path, cache_to_json(cache)));
    const io::FileTime staged_until = io::precise_clock_now();

    // Copies that must count as older than their templates once the new
    // cache is in place, even if a kill stops the commit half-way: in a full
    // rebuild, copies that were up to date (the new cache may hand their ids
    // to other declarations until they are replaced); and copies of the
    // templates pruned from the cache (their ids are gone, so a template that
    // comes back must be compiled again).
    std::vector<std::string> outdated;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (up_to_date[i]) outdated.push_back(config.out_directory + "/" + paths[i]);
    }
    for (const std::string& path : pruned) outdated.push_back(config.out_directory + "/" + path);

    io::commit_staged(staged_, outdated);
    cache_stamp_ = io::stamp(cache_path);
    mark_edited_during_run(staged_until);
  } catch (...) {
    io::discard_staged(staged_);
    end_run();
    throw;
  }
  end_run();
}

void Root::mark_edited_during_run(io::FileTime staged_until) const {
  // From here on an edit gets a time later than any copy of this run, which
  // the next change test sees; edits made before now are looked for here.
  io::wait_for_file_clock_past(staged_until);
  for (const Compiled& c : compiled_) {
    const std::optional<io::FileTime> now = io::mtime(config.in_directory + "/" + c.path);
    if (now == c.read_time) continue;
    io::set_back_to_epoch(config.out_directory + "/" + c.path);
  }
}

std::vector<std::string> Root::optimize_cache() {
  std::vector<std::string> pruned;
  // Templates whose source is gone leave the cache; the map is rebuilt
  // rather than erased from one key at a time (each erase moves the rest).
  // One walk of the template tree (directory listings, no stat per file)
  // vouches for most of them; only the others are tested one by one.
  auto& templates = cache.templates;
  const std::vector<std::string> walked = get_templates_paths(config.in_directory, config.extensions, config.exclude);
  const std::unordered_set<std::string_view> found(walked.begin(), walked.end());
  std::vector<bool> present;
  present.reserve(templates.size());
  bool all_present = true;
  for (const auto& entry : templates) {
    present.push_back(found.count(entry.first) != 0 || io::is_file(config.in_directory + "/" + entry.first));
    all_present = all_present && present.back();
  }
  if (!all_present) {
    OrderedMap<std::vector<ClassId>> kept;
    kept.reserve(templates.size());
    std::size_t i = 0;
    for (auto it = templates.begin(); it != templates.end(); ++it, ++i) {
      if (present[i]) {
        kept.insert({it->first, std::move(it.value())});
      } else {
        pruned.push_back(it->first);
      }
    }
    templates = std::move(kept);
  }

  IdSet live(cache.last_id);
  for (const auto& entry : templates) {
    for (const ClassId id : entry.second) live.insert(id);
  }

  prune_and_order_styles(cache.styles, live);
  return pruned;
}

}  // namespace quillmora
