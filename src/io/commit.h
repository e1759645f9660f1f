#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The outputs of one build run are written beside their targets first and
// moved into place together at the end: a run replaces all of them or none.
namespace quillmora::io {

struct StagedFile {
  std::string temp;    // the written temporary file, beside the target
  std::string target;
};

// Writes outputs to temporary files beside their targets. The first time it
// writes into a directory, the directory is created when missing and the
// temporary files that killed runs left there are removed. Safe to call from
// several threads.
class Stager {
 public:
  StagedFile stage(const std::string& target, std::string_view data);

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> directories_;
};

// Moves staged files onto their targets, all or nothing: first
// files[0 .. ordered) one after the other in this order, then the others, on
// up to `threads` threads.
//
// Before the first move: a directory standing at a target fails the commit;
// every target that exists is kept under a temporary name (a hard link, so
// that the target never goes missing); each path of `outdated` (compiled
// copies that must count as older than their templates until a later run
// replaces them) has its time set back.
//
// When a step fails, every target moved so far is put back as it was, the
// targets that did not exist before are removed, the times set back are
// restored, and the failure is thrown. No temporary file outlives the call.
void commit_staged(const std::vector<StagedFile>& files, const std::vector<std::string>& outdated,
                   std::size_t ordered = static_cast<std::size_t>(-1), unsigned threads = 1);

// Removes the temporary files of staged files that will not be committed.
void discard_staged(const std::vector<StagedFile>& files) noexcept;

}  // namespace quillmora::io
