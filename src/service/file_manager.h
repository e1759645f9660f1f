#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmora {

// Template paths ("/"-joined, relative to in_dir) in walk order: each
// directory's files (sorted by name) before its subdirectories (sorted too).
// A directory that an `exclude` entry begins is skipped with everything below
// it; a file is skipped when its path equals an entry. A file is a template
// when its extension (from the first "." of its name) is one of `extensions`.
// Symbolic links to directories are not followed; pipes, sockets and devices
// are never templates; unreadable directories yield nothing.
std::vector<std::string> get_templates_paths(const std::string& in_dir, const std::vector<std::string>& extensions,
                                             const std::vector<std::string>& exclude);

// Those of `paths` (template paths under in_dir, in walk order) whose
// compiled copy out_dir + "/" + path is missing (or not a regular file; a
// link there is not followed) or older, at the full precision of both times,
// in the same order. A link to nothing or a folder at a template's place
// counts as not found. Throws Failure when a template's own time cannot be
// read. The templates that are gone by the time they are tested are removed from
// `paths`, as if the walk had not found them. A template that is a link is
// compiled also when only the link itself is newer than its copy (pointed at
// another, older file; or unpacked by a tool that cannot set a link's time):
// those are added to `links_changed` too, when given, in the same order.
std::vector<std::string> get_changed_templates_paths(const std::string& in_dir, const std::string& out_dir,
                                                     std::vector<std::string>& paths,
                                                     std::vector<std::string>* links_changed = nullptr);

// Creates the missing parent directories of a "/"-separated file path.
// Throws Failure naming the directory when one cannot be created.
void generate_file_directories(const std::string& file_path);

// The extension of the last "/"-separated component: from its first "." to
// its end, or empty when it holds no ".".
std::string_view get_file_extension(std::string_view path);

}  // namespace quillmora
