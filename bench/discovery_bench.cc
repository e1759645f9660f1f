// Template discovery on a synthetic tree: the walk alone, and the no-op
// change test (every compiled copy up to date) that each build and each pass
// of the watch loop pays before it knows whether there is anything to do.
// Baseline: a plain walk that stats every template and its compiled copy.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service/file_manager.h"

namespace quillmora {
namespace {

namespace fs = std::filesystem;

// N templates in directories of 100, each with a compiled copy that is newer,
// plus some files that are not templates.
class Tree {
 public:
  explicit Tree(int n) {
    std::string tmpl = (fs::temp_directory_path() / "quillmora-bench-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    for (int i = 0; i < n; ++i) {
      const std::string rel = "d" + std::to_string(i / 100) + "/t" + std::to_string(i) + ".html";
      write(in() + "/" + rel);
      write(out() + "/" + rel);
      if (i % 10 == 0) write(in() + "/d" + std::to_string(i / 100) + "/n" + std::to_string(i) + ".txt");
      paths_.push_back(rel);
    }
    const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
    for (const auto& rel : paths_) fs::last_write_time(out() + "/" + rel, later);
  }
  ~Tree() { fs::remove_all(root_); }

  std::string in() const { return root_ + "/views"; }
  std::string out() const { return root_ + "/dist"; }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  static void write(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "<p class=\"0{color:red}\">x</p>\n";
  }
  std::string root_;
  std::vector<std::string> paths_;
};

void BM_TemplatesPaths(benchmark::State& state) {
  const Tree tree(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(get_templates_paths(tree.in(), {".html"}, {"layout"}));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ModifiedTemplatesPathsNoOp(benchmark::State& state) {
  const Tree tree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string> walked = get_templates_paths(tree.in(), {".html"}, {"layout"});
    const auto modified = get_changed_templates_paths(tree.in(), tree.out(), walked);
    if (!modified.empty()) state.SkipWithError("a template was out of date");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The floor: two stats per template, paths known in advance.
void BM_StatBaseline(benchmark::State& state) {
  const Tree tree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    struct stat st {};
    for (const auto& rel : tree.paths()) {
      benchmark::DoNotOptimize(::stat((tree.in() + "/" + rel).c_str(), &st));
      benchmark::DoNotOptimize(::stat((tree.out() + "/" + rel).c_str(), &st));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_TemplatesPaths)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModifiedTemplatesPathsNoOp)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatBaseline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmora
