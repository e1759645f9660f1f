#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// All file access of the program goes through here. Paths are relative to the
// current working directory unless absolute. Every failure throws
// quillmora::Failure with a message that names the path and the cause.
namespace quillmora::io {

// A time of the file system (a modification time, say) as precise as the file
// system keeps it: seconds since the epoch and nanoseconds. Compared as a
// pair, so any time that a file can carry compares right, the year 2300 too.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;  // 0 to 999 999 999
  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

// The time `nanoseconds` before or after `t` (either sign).
FileTime shifted(FileTime t, std::int64_t nanoseconds);

// A time as the system calls give it.
FileTime file_time(const struct timespec& t);

// The failure of a read whose file (or a directory above it) is not there.
struct NotFound : Failure {
  using Failure::Failure;
};

// Whole-file read of UTF-8 text: CR LF and lone CR become LF. Invalid UTF-8
// is an error naming the file. A byte order mark is kept as a character.
// `mtime`, when given, receives the file's modification time as it was when
// the file was opened.
std::string read_text(const std::string& path, FileTime* mtime = nullptr);

// read_text for a file that another file is made from (a template and its
// compiled copy). `copy_time` receives the modification time to give the
// file made from this text, so that copy_is_older() tells whether the file
// changed after this read: any change after it counts, the version read does
// not. A file saved within the current tick of its file system (a few
// milliseconds of the kernel's clock where it keeps fine times, the current
// second where it keeps whole seconds) is read again once that tick is over:
// a wait only then, of up to a second or two only on such file systems.
// An interrupt while waiting throws Failure("interrupted").
std::string read_for_copy(const std::string& path, FileTime& copy_time);

// Whole-file read of the raw bytes. A file that is not there (a link to
// nothing too), or a folder standing at its place, throws NotFound.
std::string read_bytes(const std::string& path, FileTime* mtime = nullptr);

// The first or the last `limit` bytes of the regular file at `path` (all of
// a smaller one), not following a link there. Empty when it is not a regular
// file or cannot be read: for files of the program's own whose loss costs
// nothing, and which someone may have damaged or planted.
enum class Part { kFirst, kLast };
std::string read_at_most(const std::string& path, std::size_t limit, Part part);

// Appends `data` to the file at `path` (created when missing) when that
// changes no one else's file: when it is a regular file without other links
// (not one that a tree of hard links shares with another release) that holds
// at most `largest` bytes. False when it is not appended to for any such
// reason or cannot be opened for writing. Throws Failure when a write fails;
// what it appended is taken back then.
bool append_if_alone(const std::string& path, std::string_view data, std::size_t largest);

// Replaces CR LF and lone CR by LF.
std::string normalize_line_ends(std::string_view text);

// Tests; links are followed. is_file means a regular file.
bool is_file(const std::string& path);
bool is_directory(const std::string& path);
// Both paths name one existing directory (same device and inode).
bool same_directory(const std::string& a, const std::string& b);

// What stands at a path, as lstat or stat tells it.
enum class FileKind { kFile, kDirectory, kLink, kOther };
struct FileStatus {
  FileKind kind = FileKind::kOther;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;  // hard links to it
  std::int64_t size = 0;
  FileTime modification;
  FileTime change;
  friend bool operator==(const FileStatus&, const FileStatus&) = default;
};
// The status of `path`, following a link there when `follow`. Returns 0, or
// the error (ENOENT when nothing is there).
int status(const std::string& path, bool follow, FileStatus& out) noexcept;

// Modification time (links followed), or nothing when the path cannot be
// stat'ed.
std::optional<FileTime> mtime(const std::string& path);

// What tells one version of a file from another: a file replaced, rewritten
// or touched gets another stamp.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  FileTime modification;
  FileTime change;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at `path` (links followed), or nothing when there is
// none.
std::optional<FileStamp> stamp(const std::string& path);

// What a file system's kind tells of its times.
enum class FileSystemKind {
  kFat,    // modification times in even seconds, change times in hundredths
  kExfat,  // hundredths
  kOwn,    // a kernel file system whose change times are as fine as its modification times
  kOther,  // in user space (FUSE) or not known: its change times may be finer
};

// The tick of a file system, in nanoseconds: a modification time it gives is
// a whole multiple of it (1 where it keeps nanoseconds, 1 000 000 000 where
// it keeps whole seconds, 2 000 000 000 on FAT). Judged from its kind and
// from what no tool can set: the change times that the kernel stamps at the
// file system's own precision, of which `finest_change` is the one seen so
// far that shows the finest tick (a time whose nanoseconds end in fewer
// zeros). Where whole seconds cannot be told from FAT's two seconds (a file
// system in user space, say), the coarser.
std::int64_t time_tick(FileSystemKind kind, FileTime finest_change);

// The tick of the file system that holds the file at `path` (on `device`):
// time_tick() above for the kind of that file system and the finest of the
// change times (`change`, the file's st_ctim) seen on the device so far,
// this one counting. Safe on any thread.
std::int64_t time_tick(const std::string& path, std::uint64_t device, FileTime change);

// The change test of a copy made from a file (a template's compiled copy):
// whether the copy, of time `copy`, is older than the file of time `source`
// (and change time `change`, on `device`, at `path`). At the full precision
// of both times where the file's file system keeps fine times: a copy as new
// as its file is up to date, whatever tool set the times (tar and zip keep
// whole seconds). Where it keeps whole seconds, a save may lie anywhere in
// the second its time shows, so a copy from within that tick is older too.
bool copy_is_older(FileTime copy, FileTime source, const std::string& path, std::uint64_t device, FileTime change);

// The file system's clock: a file written from now on gets a time no earlier
// than this cut to its file system's tick (the kernel's coarse clock, which
// advances in ticks of a few milliseconds).
FileTime file_clock_now() noexcept;

// The directory part of a "/"-separated path: "." when there is none.
std::string parent_directory(const std::string& path);

// The path with repeated "/" collapsed and "." segments dropped ("." when
// nothing is left): "src//out" and "src/./out" name what "src/out" names.
std::string collapse_path(std::string_view path);

// Creates the directory with every missing parent; nothing when it exists.
// The directories it makes are added to `created`, top down, when given.
void create_directories(const std::string& path, std::vector<std::string>* created = nullptr);

// create_directories, except where something other than a directory stands
// at one of them: its path is returned then, and nothing below it is made
// ("" otherwise).
std::string create_directories_or_find_obstacle(const std::string& path,
                                                std::vector<std::string>* created = nullptr);

// The failure message of create_directories where `obstacle` stands at the
// place of a directory.
std::string obstacle_failure(const std::string& obstacle);

// Deletes a directory if it is there and empty; never throws. For clean-up
// paths.
void remove_empty_directory_quietly(const std::string& path) noexcept;

// Deletes one file.
void remove_file(const std::string& path);

// Deletes a file if it is there; never throws. For clean-up paths.
void remove_quietly(const std::string& path) noexcept;

// Writes `data` whole to a new temporary file in `directory` (that of
// `target` when empty) and returns its path. When a regular file stands at
// `target`, the temporary file takes its permission bits (and its group,
// where allowed). With `modification`, the file gets that modification time.
// The temporary name begins with ".quillmora-tmp." so that its extension
// (from the first ".") never matches a template extension.
std::string write_temp(const std::string& target, std::string_view data, const FileTime* modification = nullptr,
                       const std::string& directory = {});

// write_temp for a text that `produce` hands to its argument piece after
// piece (a large text need not stand whole in memory).
std::string write_temp(const std::string& target,
                       const std::function<void(const std::function<void(std::string_view)>&)>& produce,
                       const FileTime* modification = nullptr, const std::string& directory = {});

// A new name of write_temp's form in `directory` (nothing is created).
std::string temp_name_in(const std::string& directory);

// Whether the running user may create files in `directory` (its permissions
// and a read-only file system both count).
bool may_write_in(const std::string& directory) noexcept;

// Keeps a copy of the regular file at `path` under a new temporary name
// beside it, with its bytes, permission bits and times, and returns that
// name. For file systems that refuse hard links. Nothing when the running
// user may not read the file (EACCES, EPERM); any other failure (a full
// disk, an interrupt) throws, and leaves no copy.
std::optional<std::string> copy_aside(const std::string& path);

// Removes a file, or a folder with everything in it, without following any
// link. False when something could not be removed (what could stays
// removed). Never throws.
bool remove_tree(const std::string& path) noexcept;

// Which temporary files (write_temp's form) are left over, and may go: the
// one policy for every clean-up, by who may still be using one.
enum class TempOwners {
  // Nobody: the project's lock is held and this process has made none yet (a
  // run's recovery). Every one is left over, whatever process id it names
  // (ids are reused: a container gives every run the same one).
  kNone,
  // This process: the lock is held while this process writes. Every one of
  // another process is left over.
  kThisProcess,
  // Any live process: no lock is held (a setup; a build may run meanwhile).
  // Only those of processes that have ended are left over.
  kAnyLiveProcess,
  // Other live processes: no lock is held, and this process has made none
  // yet (a setup, before its first write). Those of processes that have
  // ended are left over, and so are those that name this process's id (an
  // earlier process had it: a container gives every run the same one).
  kOtherLiveProcesses,
};

// Whether `name` is a temporary file's name that is left over under `owners`.
bool is_leftover_temp(std::string_view name, TempOwners owners);

// Removes every left-over temporary file in the open directory
// `directory_fd`, folders (what a run moved aside) with what is in them.
// Returns 0, or the error of the first thing that could not be removed.
// Never throws.
int remove_leftover_temps(int directory_fd, TempOwners owners) noexcept;
// The same for a directory by its path; one that cannot be opened or listed
// is left alone.
void remove_leftover_temps(const std::string& directory, TempOwners owners) noexcept;

// Calls `fn` with each name in the open directory `fd` but "." and "..".
// Returns 0, or the error when the directory cannot be listed. Removing an
// entry while the directory is read affects only whether that entry is
// listed.
int for_each_entry(int fd, const std::function<void(const char* name)>& fn) noexcept;

// Calls `fn` with each name in the directory at `path` but "." and "..", and
// its kind as the listing gives it, without a status call (a link is kLink;
// std::nullopt where the file system does not tell). Returns 0, or the error
// when the directory cannot be opened.
int for_each_entry(const std::string& path,
                   const std::function<void(const char* name, std::optional<FileKind> kind)>& fn);

// What stands at `path` and, when it is a folder, everything below it, never
// following a link: each entry's path relative to `path` ("" for `path`
// itself) and status, a folder before what it holds. Nothing when `path` is
// not there or a folder below it cannot be listed.
struct TreeEntry {
  std::string path;
  FileStatus status;
  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};
std::optional<std::vector<TreeEntry>> list_tree(const std::string& path);

// Moves a temporary file written by write_temp onto `target` (rename: the
// target is replaced in one step and never seen half-written).
void commit(const std::string& temp_path, const std::string& target);

// Directory of the running executable (from /proc/self/exe).
std::string executable_directory();

}  // namespace quillmora::io
