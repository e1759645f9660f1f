#include "service/file_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "error.h"
#include "io/file.h"
#include "io/interrupt.h"
#include "text/contains.h"

// Discovery runs on every build and every pass of the watch loop over the
// whole template tree, so it takes each entry's kind from the listing; it
// stats an entry only for symbolic links and file systems that do not report
// the kind. The change test costs two stats.
namespace quillmora {

namespace {

enum class EntryKind { kFile, kDirectory, kOther };

// A link counts as what it points to, except that a link to a directory is
// not followed. A dangling link is listed as a file, for the change test to
// find it not there in this run (its target may be on its way). Pipes,
// sockets and devices are never templates (reading a pipe would block the
// build).
EntryKind kind_of(const std::string& path, std::optional<io::FileKind> listed) {
  io::FileStatus st;
  if (!listed) {
    if (io::status(path, /*follow=*/false, st) != 0) return EntryKind::kOther;
    listed = st.kind;
  }
  switch (*listed) {
    case io::FileKind::kFile:
      return EntryKind::kFile;
    case io::FileKind::kDirectory:
      return EntryKind::kDirectory;
    case io::FileKind::kLink:
      if (io::status(path, /*follow=*/true, st) != 0) return EntryKind::kFile;
      return st.kind == io::FileKind::kFile ? EntryKind::kFile : EntryKind::kOther;
    case io::FileKind::kOther:
      break;
  }
  return EntryKind::kOther;
}

struct Listing {
  std::vector<std::string> files;
  std::vector<std::string> directories;
};

// The entries of one directory, each kind sorted by name in byte order so
// that builds do not depend on the file system's listing order. A directory
// that cannot be listed gives nothing.
Listing list_directory(const std::string& dir) {
  Listing listing;
  io::for_each_entry(dir, [&](const char* name, std::optional<io::FileKind> kind) {
    switch (kind_of(dir + "/" + name, kind)) {
      case EntryKind::kFile:
        listing.files.emplace_back(name);
        break;
      case EntryKind::kDirectory:
        listing.directories.emplace_back(name);
        break;
      case EntryKind::kOther:
        break;
    }
  });
  std::sort(listing.files.begin(), listing.files.end());
  std::sort(listing.directories.begin(), listing.directories.end());
  return listing;
}

// Directories are excluded by prefix: the entry "views" also excludes
// "views/partials" and "viewsold"; the empty entry excludes everything.
bool directory_excluded(const std::string& rel, const std::vector<std::string>& exclude) {
  return std::any_of(exclude.begin(), exclude.end(), [&](const std::string& e) { return rel.starts_with(e); });
}

std::string join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

// What the change test found for one template.
enum class Change { kNone, kChanged, kLinkChanged, kGone };

// kChanged when the compiled copy is not a regular file or is older than the
// template (io::copy_is_older: at the full precision of both times where the
// template's file system keeps fine times). A link standing at the copy's
// place is not followed: it counts as no copy, and the build replaces it with
// one. kLinkChanged when the template is a link, and only the link itself is
// newer than the copy by the same test: a checkout may point the link at an
// older file, while an archive tool that cannot set a link's time (unzip)
// makes it new without any change. kGone when the template is not there in
// this run: deleted since the walk, a link to nothing (a checkout may make
// the link before its target), or a folder at its place. A later run
// compiles whatever stands there then.
Change file_has_changed(const std::string& in_file, const std::string& output_file_path) {
  const auto cannot_read = [&in_file](int err) {
    if (err == ENOENT || err == ENOTDIR) return Change::kGone;
    throw Failure(in_file + ": cannot read the modification time: " + std::strerror(err));
  };
  io::FileStatus link;
  if (const int err = io::status(in_file, /*follow=*/false, link)) return cannot_read(err);
  io::FileStatus in = link;
  const bool is_link = link.kind == io::FileKind::kLink;
  if (is_link) {
    if (const int err = io::status(in_file, /*follow=*/true, in)) return cannot_read(err);
  }
  if (in.kind != io::FileKind::kFile) return Change::kGone;
  io::FileStatus out;
  if (io::status(output_file_path, /*follow=*/false, out) != 0 || out.kind != io::FileKind::kFile) {
    return Change::kChanged;
  }
  if (io::copy_is_older(out.modification, in.modification, in_file, in.device, in.change)) return Change::kChanged;
  // The link's own file system is the one of the folder that holds it.
  if (is_link && io::copy_is_older(out.modification, link.modification, io::parent_directory(in_file), link.device,
                                   link.change)) {
    return Change::kLinkChanged;
  }
  return Change::kNone;
}

}  // namespace

std::string_view get_file_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::vector<std::string> get_templates_paths(const std::string& in_dir, const std::vector<std::string>& extensions,
                                             const std::vector<std::string>& exclude) {
  std::vector<std::string> result;
  // Depth first without recursion, so deep trees cannot exhaust the stack:
  // a directory's subdirectories are pushed in reverse order and so walked
  // in order, each completely before the next.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    io::throw_if_interrupted();
    const std::string rel = std::move(pending.back());
    pending.pop_back();
    // Every directory below an excluded one is excluded by the same prefix,
    // so the whole subtree can be left unread.
    if (directory_excluded(rel, exclude)) continue;
    Listing listing = list_directory(rel.empty() ? in_dir : in_dir + "/" + rel);
    for (const auto& name : listing.files) {
      std::string path = join(rel, name);
      if (text::contains(exclude, path)) continue;
      if (text::contains(extensions, get_file_extension(name))) result.push_back(std::move(path));
    }
    for (auto it = listing.directories.rbegin(); it != listing.directories.rend(); ++it)
      pending.push_back(join(rel, *it));
  }
  return result;
}

std::vector<std::string> get_changed_templates_paths(const std::string& in_dir, const std::string& out_dir,
                                                     std::vector<std::string>& paths,
                                                     std::vector<std::string>* links_changed) {
  std::vector<std::string> result;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    io::throw_if_interrupted();
    const Change change = file_has_changed(in_dir + "/" + paths[i], out_dir + "/" + paths[i]);
    if (change == Change::kGone) continue;
    if (change != Change::kNone) result.push_back(paths[i]);
    if (change == Change::kLinkChanged && links_changed != nullptr) links_changed->push_back(paths[i]);
    if (kept != i) paths[kept] = std::move(paths[i]);
    ++kept;
  }
  paths.resize(kept);
  return result;
}

void generate_file_directories(const std::string& file_path) {
  const auto slash = file_path.rfind('/');
  if (slash == std::string::npos) return;
  io::create_directories(file_path.substr(0, slash));
}

}  // namespace quillmora
