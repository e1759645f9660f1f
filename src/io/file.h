#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

// All file access of the program goes through here. Paths are relative to the
// current working directory unless absolute. Every failure throws
// quillmora::Failure with a message that names the path and the cause.
namespace quillmora::io {

// A modification time in nanoseconds since the epoch, as precise as the file
// system keeps it.
using FileTime = std::int64_t;

// The failure of a read whose file (or a directory above it) is not there.
struct NotFound : Failure {
  using Failure::Failure;
};

// Whole-file read of UTF-8 text: CR LF and lone CR become LF. Invalid UTF-8
// is an error naming the file. A byte order mark is kept as a character.
// `mtime`, when given, receives the file's modification time as it was when
// the file was opened.
std::string read_text(const std::string& path, FileTime* mtime = nullptr);

// read_text for a file whose later changes must be told from this version by
// its time: `mtime` receives the time of what was read, and any later change
// of the file gives it a later time. (A file changed in the current tick of
// the clock that times it, or within the granularity of a file system that
// keeps coarse times, could change again without a new time: it is read
// again once that has passed, up to a second or two on such file systems.)
// An interrupt while waiting throws Failure("interrupted").
std::string read_settled_text(const std::string& path, FileTime& mtime);

// Whole-file read of the raw bytes. A file that is not there throws
// NotFound.
std::string read_bytes(const std::string& path, FileTime* mtime = nullptr);

// Replaces CR LF and lone CR by LF.
std::string normalize_line_ends(std::string_view text);

// Tests; links are followed. is_file means a regular file.
bool is_file(const std::string& path);
// A symbolic link stands at `path` whose target is not there.
bool is_dangling_link(const std::string& path);
bool is_directory(const std::string& path);
// Both paths name one existing directory (same device and inode).
bool same_directory(const std::string& a, const std::string& b);

// Modification time (links followed), or nothing when the path cannot be
// stat'ed.
std::optional<FileTime> mtime(const std::string& path);

// What tells one version of a file from another: a file replaced, rewritten
// or touched gets another stamp.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  FileTime modification = 0;
  FileTime change = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at `path` (links followed), or nothing when there is
// none.
std::optional<FileStamp> stamp(const std::string& path);

// How coarsely the file system keeps the time `mtime` that it gave the file
// at `path` (on device `device`): a file saved anywhere in [mtime, mtime +
// granularity) may show `mtime`. Read off the time itself, whose fraction of
// a second ends in zeros on a file system that keeps whole seconds (ext3, ext4
// with small inodes, HFS+) or hundredths (exFAT), and, for whole seconds,
// from the kind of file system (FAT keeps even seconds). 1 for fine times.
FileTime time_granularity(const std::string& path, FileTime mtime, std::uint64_t device);

// The file system's clock: the time that a file written now gets (the
// kernel's coarse clock, which advances in ticks of a few milliseconds).
FileTime file_clock_now() noexcept;
// The precise current time; never earlier than file_clock_now().
FileTime precise_clock_now() noexcept;
// Sleeps until file_clock_now() is later than `time`: from then on, a file
// written gets a modification time later than `time`. Returns after a
// bounded time if the clock is set back meanwhile.
void wait_for_file_clock_past(FileTime time);

// Sets the access and modification times of a regular file to the epoch, so
// that it counts as older than anything. A link is never followed, and what
// is not a regular file is left alone. Returns the times it had, for
// restore_times, or nothing when it changed nothing. Never throws.
struct FileTimes {
  FileTime access = 0;
  FileTime modification = 0;
};
std::optional<FileTimes> set_back_to_epoch(const std::string& path) noexcept;
// Puts back times that set_back_to_epoch returned. Never throws.
void restore_times(const std::string& path, const FileTimes& times) noexcept;

// The directory part of a "/"-separated path: "." when there is none.
std::string parent_directory(const std::string& path);

// The path with repeated "/" collapsed and "." segments dropped ("." when
// nothing is left): "src//out" and "src/./out" name what "src/out" names.
std::string collapse_path(std::string_view path);

// Creates the directory with every missing parent; nothing when it exists.
void create_directories(const std::string& path);

// Deletes a directory if it is there and empty; never throws. For clean-up
// paths.
void remove_empty_directory_quietly(const std::string& path) noexcept;

// Deletes one file.
void remove_file(const std::string& path);

// Deletes a file if it is there; never throws. For clean-up paths.
void remove_quietly(const std::string& path) noexcept;

// Writes `data` whole to a new temporary file in the directory of `target`
// and returns its path. When a regular file stands at `target`, the
// temporary file takes its permission bits (and its group, where allowed). The temporary name begins with ".quillmora-tmp." so
// that its extension (from the first ".") never matches a template extension.
std::string write_temp(const std::string& target, std::string_view data);

// write_temp for a text that `produce` hands to its argument piece after
// piece (a large text need not stand whole in memory).
std::string write_temp(const std::string& target,
                       const std::function<void(const std::function<void(std::string_view)>&)>& produce);

// A new name of write_temp's form in `directory` (nothing is created).
std::string temp_name_in(const std::string& directory);

// Removes from `directory` the temporary files of write_temp whose process
// is gone (a run killed before it could clean up), and those of process
// `also` when it is given (a run known to be over, whose id a live process
// may have taken since). Files of other live processes, ours included, and
// names not of write_temp's form stay. Best effort: never throws; a
// directory that cannot be listed is left alone.
void remove_stale_temps(const std::string& directory, int also = 0) noexcept;

// Moves a temporary file written by write_temp onto `target` (rename: the
// target is replaced in one step and never seen half-written).
void commit(const std::string& temp_path, const std::string& target);

// write_temp followed by commit; on failure the temporary file is removed.
void write_atomic(const std::string& target, std::string_view data);

// Byte copy of `source` to `target`, written atomically.
void copy_bytes(const std::string& source, const std::string& target);

// Directory of the running executable (from /proc/self/exe).
std::string executable_directory();

}  // namespace quillmora::io
