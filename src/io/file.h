#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// All file access of the program goes through here. Paths are relative to the
// current working directory unless absolute. Every failure throws
// quillmora::Failure with a message that names the path and the cause.
namespace quillmora::io {

// Whole-file read of UTF-8 text: CR LF and lone CR become LF. Invalid UTF-8
// is an error naming the file. A byte order mark is kept as a character.
std::string read_text(const std::string& path);

// Whole-file read of the raw bytes.
std::string read_bytes(const std::string& path);

// Replaces CR LF and lone CR by LF.
std::string normalize_line_ends(std::string_view text);

// Tests; links are followed. is_file means a regular file.
bool exists(const std::string& path);
bool is_file(const std::string& path);
bool is_directory(const std::string& path);

// Modification time in whole Unix seconds (fraction cut off), or nothing when
// the path cannot be stat'ed.
std::optional<std::int64_t> mtime_seconds(const std::string& path);

// Sets the access and modification times to `seconds` (whole Unix seconds).
void set_mtime_seconds(const std::string& path, std::int64_t seconds);

// The directory part of a "/"-separated path: "." when there is none.
std::string parent_directory(const std::string& path);

// Creates the directory with every missing parent; nothing when it exists.
void create_directories(const std::string& path);

// Deletes one file.
void remove_file(const std::string& path);

// Deletes a file if it is there; never throws. For clean-up paths.
void remove_quietly(const std::string& path) noexcept;

// Writes `data` whole to a new temporary file in the directory of `target`
// and returns its path. The temporary name begins with ".quillmora-tmp." so
// that its extension (from the first ".") never matches a template extension.
std::string write_temp(const std::string& target, std::string_view data);

// Removes from `directory` the temporary files of write_temp whose process
// is gone (a run killed before it could clean up). Files of live processes,
// ours included, and names not of write_temp's form stay. Best effort: never
// throws; a directory that cannot be listed is left alone.
void remove_stale_temps(const std::string& directory) noexcept;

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
