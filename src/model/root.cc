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
#include "model/template.h"
#include "service/file_manager.h"

namespace quillmora {

namespace {

// Sets a compiled copy's modification time to 0, so that discovery finds it
// older than its template until a new copy replaces it. Best effort: a copy
// that cannot be touched is replaced by the commit all the same.
void mark_outdated(const std::string& path) {
  try {
    io::set_mtime_seconds(path, 0);
  } catch (const Failure&) {
  }
}

}  // namespace

Root::Root(Config c)
    : config(std::move(c)), cache_path(config.out_directory + "/.quillmora-cache.json"), cache(CacheRecord::fresh()) {}

void Root::stage_output(const std::string& path, std::string_view text) {
  if (!in_run_) {
    // Outside a run (a template compiled on its own) there is nothing to
    // wait for: the file is replaced at once, still never half-written.
    io::create_directories(io::parent_directory(path));
    io::write_atomic(path, text);
    return;
  }
  staged_.push_back({write_temp(path, text), path});
}

std::string Root::write_temp(const std::string& target, std::string_view text) {
  std::string directory = io::parent_directory(target);
  if (!run_directories_.contains(directory)) {
    io::create_directories(directory);
    io::remove_stale_temps(directory);
    run_directories_.insert(std::move(directory));
  }
  return io::write_temp(target, text);
}

bool Root::load_cache() {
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
  std::vector<std::string> modified =
      get_modified_templates_paths(config.in_directory, config.out_directory, config.extensions, config.exclude);
  if (modified.empty()) return modified;

  // The state to return to when the run fails: a cache read by this run is
  // simply read again by the next one; a cache that lived before is copied.
  const bool loading = !cache_loaded_;
  CacheRecord before;
  if (!loading) before = cache;
  const std::string time_before = time;
  cache_committed_ = false;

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
    // Once the cache file is in place, the cache in memory is the one on
    // disk, and copies already committed use its ids: keep it.
    if (!cache_committed_) {
      if (loading) {
        cache = CacheRecord::fresh();
        cache_loaded_ = false;
      } else {
        cache = std::move(before);
      }
      time = time_before;
    }
    throw;
  }
  return paths;
}

void Root::build(const std::vector<std::string>& paths, const std::vector<bool>& up_to_date) {
  staged_.clear();
  rule_memo_.clear();
  run_directories_.clear();
  in_run_ = true;
  std::size_t committed = 0;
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
    optimize_cache();
    const std::string css_temp = write_temp(config.css_file, stylesheet_text(cache.styles));
    staged_.insert(staged_.begin(), {css_temp, config.css_file});
    const std::string cache_temp = write_temp(cache_path, cache_to_json(cache));
    staged_.insert(staged_.begin() + 1, {cache_temp, cache_path});

    // A copy not older than its template would be taken as up to date even
    // if a kill stops the commit before its replacement lands, while the new
    // cache may hand its ids to other declarations.
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (up_to_date[i]) mark_outdated(config.out_directory + "/" + paths[i]);
    }

    for (; committed < staged_.size(); ++committed) {
      io::commit(staged_[committed].temp_path, staged_[committed].target);
      if (committed == 1) cache_committed_ = true;
    }
  } catch (...) {
    for (std::size_t i = committed; i < staged_.size(); ++i) io::remove_quietly(staged_[i].temp_path);
    staged_.clear();
    rule_memo_ = {};
    in_run_ = false;
    throw;
  }
  staged_.clear();
  rule_memo_ = {};
  in_run_ = false;
}

void Root::optimize_cache() {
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
      if (present[i]) kept.insert({it->first, std::move(it.value())});
    }
    templates = std::move(kept);
  }

  IdSet live(cache.last_id);
  for (const auto& entry : templates) {
    for (const ClassId id : entry.second) live.insert(id);
  }

  prune_and_order_styles(cache.styles, live);
}

}  // namespace quillmora
