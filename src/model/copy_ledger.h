#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillmora {

// The record of the compiled copies that runs of a project wrote: for each
// copy, its path, its size and the CRC-32 of its bytes. With it a run can
// show that a file in the output folder is a copy it wrote and that nobody
// changed since, whatever tool copied the site meanwhile (an archive, rsync,
// a tree of hard links), before it removes that file or dates it: a run
// never removes or changes what it cannot show it wrote.
//
// The file (".quillmora-copies" beside the cache file) holds one entry per
// copy written, "<size> <crc> <path>" ended by a NUL byte, the newest last.
// A run adds the entries of its copies once they are all in place (a run
// that fails adds none; one killed before it leaves copies that nothing
// vouches for, which is safe: they are never removed or dated, only
// replaced when their templates compile). Entries are appended to the file
// in place when it is this project's alone; otherwise (a file linked into
// another release, one the running user may not write) and once it has
// grown large, a new file takes its place, keeping the newest entry of each
// copy that is still there.
class CopyLedger {
 public:
  // What is kept of a copy's bytes.
  struct Fingerprint {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
  };
  struct Entry {
    std::string path;  // as written: out_directory + "/" + template path
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
  };

  explicit CopyLedger(std::string path);

  const std::string& path() const { return path_; }

  static Fingerprint fingerprint(std::string_view data);
  // The entry for `data`, or for bytes of that fingerprint, written at `path`.
  static Entry entry(std::string path, std::string_view data);
  static Entry entry(std::string path, Fingerprint bytes);

  // Whether `data`, found at `path`, is what some run wrote there. Reads the
  // file once, on the first call. Safe on any thread.
  bool vouches_for(const std::string& path, std::string_view data);

  // Adds the entries of a run. Appends them in place when it may; otherwise
  // returns the text of a new file to put in its place. `copies` is how many
  // copies the project has about now (to tell when the file has grown
  // large). Throws Failure when the file cannot be written; an append that
  // fails half-way is taken back.
  std::optional<std::string> add(const std::vector<Entry>& entries, std::size_t copies);

 private:
  struct Seen {
    std::uint64_t size;
    std::uint32_t crc;
  };
  void load();

  std::string path_;
  std::once_flag loaded_;
  std::unordered_map<std::string, std::vector<Seen>> seen_;
};

}  // namespace quillmora
