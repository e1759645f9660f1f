#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/types.h"
#include "service/user_utils.h"

namespace quillmora {

using ClassId = std::uint64_t;

// The class cache: every class id with its query kind, canonical breakpoint,
// selector suffix and declaration text, and the ids each template uses.
struct CacheRecord {
  using Declarations = OrderedMap<ClassId>;            // declaration text -> id
  using SelectorGroups = OrderedMap<Declarations>;     // selector suffix -> declarations
  using BreakpointGroups = OrderedMap<SelectorGroups>; // canonical breakpoint -> selectors

  ClassId last_id = 0;
  OrderedMap<BreakpointGroups> styles;           // "media", "container"
  OrderedMap<std::vector<ClassId>> templates;    // template path -> ids in order of first use
  // Order of the three top-level keys as the loaded file had them.
  std::vector<std::string> key_order{"last_id", "styles", "templates"};

  // last_id 0, styles with empty "media" then "container", no templates.
  static CacheRecord fresh();
};

// One project's builds. Created once per process; keeps the cache in memory
// from run to run (watch mode).
class Root {
 public:
  explicit Root(Config config);

  // Compiles every template whose compiled copy is missing or older, writes
  // the stylesheet and the cache file, and returns the compiled template
  // paths in order. All or nothing: on failure no output has changed and
  // quillmora::Failure is thrown.
  std::vector<std::string> run();

  // Stages a whole output file of the current run; it is moved into place
  // only when the run succeeds, in the order staged.
  void stage_output(const std::string& path, std::string_view text);

  Config config;
  std::string cache_path;
  CacheRecord cache;
  // Run time stamp (whole Unix seconds as decimal text) of the latest run
  // that compiled something.
  std::string time;

 private:
  struct Staged {
    std::string temp_path;
    std::string target;
  };
  std::vector<Staged> staged_;
  bool cache_loaded_ = false;
};

}  // namespace quillmora
