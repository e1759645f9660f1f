#pragma once

// Test support: checks that a built project's outputs agree on class ids.

#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "model/cache_file.h"
#include "support/harness.h"

namespace quillmora::testing {

// The configuration of the projects these checks read: templates in src/,
// everything the build writes under out/.
inline constexpr char kProjectConfig[] =
    R"({"in_directory":"src","out_directory":"out","css_directory":"out/css","js_directory":"out/js",)"
    R"("css_file":"out/style.css","extensions":[".html"],"css_include":"<link href=\"QUILLMORA_ID.css\">",)"
    R"("js_include":"<script src=\"QUILLMORA_ID.js\"></script>"})";

// Every file under `root` with its bytes and its modification time in
// nanoseconds (temporary files of a run without their bytes).
std::map<std::string, std::pair<std::string, long long>> snapshot(const std::string& root);

// snapshot() without the files that a run keeps for itself: its temporary
// files, its journal and the lock file.
std::map<std::string, std::pair<std::string, long long>> outputs_snapshot(const std::string& root);

// The temporary files and journals of runs under `root`.
std::vector<std::string> leftovers(const std::string& root);

// Class ids named by the class attributes of a compiled copy.
std::set<ClassId> ids_in_copy(const std::string& text);

// Class ids that a stylesheet defines.
std::set<ClassId> ids_in_stylesheet(const std::string& css);

// Whether the stylesheet may still hold rules that the cache retired, as a
// run killed before its last move leaves until the next run that writes.
enum class RetiredRules { kNone, kMayStay };

// Every compiled copy of `paths` (under out/) uses exactly the ids that the
// cache (out/.quillmora-cache.json) lists for its template, and each of them
// is defined by the cache and by the stylesheet out/style.css, which defines
// no other id (or, with kMayStay, only retired ones besides).
void expect_consistent(const TempDir& project, const std::vector<std::string>& paths,
                       RetiredRules retired = RetiredRules::kNone);

}  // namespace quillmora::testing
