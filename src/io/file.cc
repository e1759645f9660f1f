#include "io/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "error.h"
#include "io/interrupt.h"
#include "text/utf8.h"

namespace quillmora::io {

namespace {

constexpr std::string_view kTempPrefix = ".quillmora-tmp.";
constexpr std::int64_t kSecond = 1'000'000'000;

struct timespec to_timespec(FileTime t) { return {static_cast<time_t>(t.seconds), static_cast<long>(t.nanoseconds)}; }

[[noreturn]] void fail(const std::string& path, const std::string& what, int err) {
  throw Failure(path + ": " + what + ": " + std::strerror(err));
}

// The start of the tick of `tick` nanoseconds that holds `t`.
FileTime cut_to_tick(FileTime t, std::int64_t tick) {
  if (tick <= 1) return t;
  if (tick < kSecond) return {t.seconds, t.nanoseconds - t.nanoseconds % tick};
  const std::int64_t seconds = tick / kSecond;
  return {t.seconds - ((t.seconds % seconds) + seconds) % seconds, 0};
}

}  // namespace

FileTime file_time(const struct timespec& t) { return {static_cast<std::int64_t>(t.tv_sec), t.tv_nsec}; }

FileTime shifted(FileTime t, std::int64_t nanoseconds) {
  std::int64_t seconds = t.seconds + nanoseconds / kSecond;
  std::int64_t rest = t.nanoseconds + nanoseconds % kSecond;
  if (rest < 0) {
    rest += kSecond;
    --seconds;
  } else if (rest >= kSecond) {
    rest -= kSecond;
    ++seconds;
  }
  return {seconds, rest};
}

std::string parent_directory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string collapse_path(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(start, slash - start);
    if (!segment.empty() && segment != ".") {
      if (!out.empty()) out += '/';
      out += segment;
    }
    start = slash + 1;
  }
  if (out.empty()) return path.starts_with('/') ? "/" : ".";
  return path.starts_with('/') ? "/" + out : out;
}

namespace {

void write_all(int fd, std::string_view data, const std::string& path) {
  // In pieces, so that an interrupt need not wait for a large file.
  constexpr std::size_t kPiece = 1 << 20;
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    throw_if_interrupted();
    const ssize_t n = ::write(fd, p, std::min(left, kPiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path, "cannot write", errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

namespace {

// The failure of a read that the file's permissions refuse.
struct ReadRefused : Failure {
  using Failure::Failure;
};

// read_bytes, with the file's status as it was when the file was opened.
std::string read_bytes_with_status(const std::string& path, struct stat& st) {
  // Without blocking: a pipe would wait for a writer forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) throw NotFound(path + ": cannot read: " + std::strerror(err));
    if (err == EACCES || err == EPERM) throw ReadRefused(path + ": cannot read: " + std::strerror(err));
    fail(path, "cannot read", err);
  }
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    fail(path, "cannot read", err);
  }
  // A folder at the file's place: the file is not there (a checkout may put
  // the file back a moment later).
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw NotFound(path + ": cannot read: " + std::strerror(EISDIR));
  }
  // A device or a pipe (a link to /dev/zero, say) could be read forever.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Failure(path + ": cannot read: not a regular file");
  }
  // Read straight into the result. Asking for one byte more than the stat'ed
  // size shows at once that the file ends there; files without a size
  // (pseudo-files report 0) and files that grow meanwhile are read until
  // read() gives nothing.
  const std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  std::string data(expected + 1, '\0');
  std::size_t length = 0;
  for (;;) {
    if (length == data.size()) data.resize(std::max<std::size_t>(data.size() * 2, 4096));
    const std::size_t wanted = data.size() - length;
    const ssize_t n = ::read(fd, data.data() + length, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail(path, "cannot read", err);
    }
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
    if (expected > 0 && static_cast<std::size_t>(n) < wanted && length >= expected) break;
  }
  ::close(fd);
  data.resize(length);
  return data;
}

std::string checked_text(const std::string& path, std::string data) {
  if (!text::is_valid_utf8(data)) throw Failure(path + ": not valid UTF-8 text");
  if (data.find('\r') == std::string::npos) return data;
  return normalize_line_ends(data);
}

}  // namespace

std::string read_bytes(const std::string& path, FileTime* mtime) {
  struct stat st {};
  std::string data = read_bytes_with_status(path, st);
  if (mtime != nullptr) *mtime = file_time(st.st_mtim);
  return data;
}

std::string read_at_most(const std::string& path, std::size_t limit, Part part) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::size_t from = part == Part::kLast && size > limit ? size - limit : 0;
    data.resize(std::min(size - from, limit));
    std::size_t length = 0;
    while (length < data.size()) {
      const ssize_t n = ::pread(fd, data.data() + length, data.size() - length, static_cast<off_t>(from + length));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      length += static_cast<std::size_t>(n);
    }
    data.resize(length);
  }
  ::close(fd);
  return data;
}

bool append_if_alone(const std::string& path, std::string_view data, std::size_t largest) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      static_cast<std::size_t>(st.st_size) > largest) {
    ::close(fd);
    return false;
  }
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      [[maybe_unused]] const int undone = ::ftruncate(fd, st.st_size);
      ::close(fd);
      fail(path, "cannot write", err);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string normalize_line_ends(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string read_text(const std::string& path, FileTime* mtime) { return checked_text(path, read_bytes(path, mtime)); }

namespace {

// Sleeps until the file system's clock reaches `time`, in slices so that an
// interrupt ends the wait at once. A clock set back meanwhile would make the
// wait endless: it is bounded by the wait it looked like at first, and a
// little more.
void wait_for_file_clock(FileTime time) {
  constexpr std::int64_t kSlice = 10'000'000;
  const FileTime start = file_clock_now();
  if (start >= time) return;
  const std::int64_t gap = (time.seconds - start.seconds) * kSecond + (time.nanoseconds - start.nanoseconds);
  for (std::int64_t slices = gap / kSlice + 5; slices > 0 && file_clock_now() < time; --slices) {
    throw_if_interrupted();
    const struct timespec pause = {0, kSlice};
    ::nanosleep(&pause, nullptr);
  }
  throw_if_interrupted();
}

}  // namespace

std::string read_for_copy(const std::string& path, FileTime& copy_time) {
  // A time far ahead of the clock (a file from a machine whose clock is
  // ahead, or one set by a tool) is not waited for: the copy then counts as
  // older, as the file is newer than anything written now.
  constexpr std::int64_t kNear = 50'000'000;
  for (int waits = 0;; ++waits) {
    // A change made after this moment gets a time no earlier than its tick.
    const FileTime before = file_clock_now();
    struct stat st {};
    std::string text = checked_text(path, read_bytes_with_status(path, st));
    const FileTime mtime = file_time(st.st_mtim);
    const std::int64_t tick = time_tick(path, st.st_dev, file_time(st.st_ctim));
    const FileTime tick_of_read = cut_to_tick(before, tick);
    // Just before the read's tick where times are fine: a later save is
    // later. Where they are whole seconds, the start of the read's tick: a
    // save in that tick shows that very time, and copy_is_older() counts a
    // copy from within its file's tick as older.
    copy_time = tick >= kSecond ? tick_of_read : shifted(tick_of_read, -1);
    // Settled when the file's own tick was over before the read. A file
    // changed again and again is taken as last read.
    if (mtime < tick_of_read || waits == 3 || mtime > shifted(before, kNear)) return text;
    wait_for_file_clock(shifted(mtime, tick));
  }
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool same_directory(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) && S_ISDIR(sb.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

FileKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kFile;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
}

FileStatus status_of(const struct stat& st) {
  return {kind_of_mode(st.st_mode),
          static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_nlink),
          static_cast<std::int64_t>(st.st_size),
          file_time(st.st_mtim),
          file_time(st.st_ctim)};
}

}  // namespace

int status(const std::string& path, bool follow, FileStatus& out) noexcept {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
  out = status_of(st);
  return 0;
}

std::optional<FileTime> mtime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return file_time(st.st_mtim);
}

std::optional<FileStamp> stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, file_time(st.st_mtim), file_time(st.st_ctim)};
}

bool copy_is_older(FileTime copy, FileTime source, const std::string& path, std::uint64_t device,
                   FileTime change) {
  if (source > copy) return true;
  // A fraction of a second is never kept where whole seconds are.
  if (source.nanoseconds != 0) return false;
  const std::int64_t tick = time_tick(path, device, change);
  return tick >= kSecond && copy < shifted(source, tick);
}

FileTime file_clock_now() noexcept {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return file_time(now);
}

namespace {

// The coarsest tick that a change time shows: 1 for a fraction that does not
// end in zeros, up to a whole second for none.
std::int64_t tick_shown_by(FileTime change) {
  const std::int64_t ns = change.nanoseconds;
  if (ns % 1'000 != 0) return 1;
  if (ns % 1'000'000 != 0) return 1'000;
  if (ns % 10'000'000 != 0) return 1'000'000;
  if (ns != 0) return 10'000'000;
  return kSecond;
}

FileSystemKind file_system_kind(const std::string& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return FileSystemKind::kOther;
  switch (static_cast<std::uint64_t>(fs.f_type)) {
    case 0x4d44:  // FAT
      return FileSystemKind::kFat;
    case 0x2011BAB0:  // exFAT
      return FileSystemKind::kExfat;
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x794C7630:  // overlayfs
    case 0xF2F52010:  // F2FS
    case 0x2FC12FC1:  // ZFS
    case 0xCA451A4E:  // bcachefs
    case 0x482B:      // HFS+
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x7366746E:  // NTFS
      return FileSystemKind::kOwn;
    default:
      return FileSystemKind::kOther;
  }
}

}  // namespace

std::int64_t time_tick(FileSystemKind kind, FileTime finest_change) {
  const std::int64_t finest = tick_shown_by(finest_change);
  switch (kind) {
    case FileSystemKind::kFat:
      return 2 * kSecond;
    case FileSystemKind::kExfat:
      return std::max<std::int64_t>(finest, 10'000'000);
    case FileSystemKind::kOwn:
      return finest;
    case FileSystemKind::kOther:
      break;
  }
  // Hundredths or whole seconds could be FAT's change and modification times
  // seen through a layer that does not say so.
  return finest < 10'000'000 ? finest : 2 * kSecond;
}

std::int64_t time_tick(const std::string& path, std::uint64_t device, FileTime change) {
  struct Device {
    std::uint64_t id;
    FileSystemKind kind;
    FileTime finest;  // the change time seen on it that showed the finest tick
  };
  static std::mutex mutex;
  static std::vector<Device> devices;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = std::find_if(devices.begin(), devices.end(), [device](const Device& d) { return d.id == device; });
  if (it == devices.end()) {
    devices.push_back({device, file_system_kind(path), change});
    it = devices.end() - 1;
  } else if (tick_shown_by(change) < tick_shown_by(it->finest)) {
    it->finest = change;
  }
  return time_tick(it->kind, it->finest);
}

std::string create_directories_or_find_obstacle(const std::string& path, std::vector<std::string>* created) {
  if (path.empty() || is_directory(path)) return {};
  // Create each missing component from the top down.
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    if (part.empty() || part == "/" || part == ".") continue;
    if (::mkdir(part.c_str(), 0777) == 0) {
      if (created != nullptr) created->push_back(part);
      continue;
    }
    const int err = errno;
    if (err == EEXIST && is_directory(part)) continue;
    if (err == EEXIST) return part;
    fail(part, "cannot create the directory", err);
  }
  return {};
}

std::string obstacle_failure(const std::string& obstacle) {
  return obstacle + ": cannot create the directory: " + std::strerror(ENOTDIR);
}

void create_directories(const std::string& path, std::vector<std::string>* created) {
  const std::string obstacle = create_directories_or_find_obstacle(path, created);
  if (!obstacle.empty()) throw Failure(obstacle_failure(obstacle));
}

void remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) fail(path, "cannot delete", errno);
}

void remove_quietly(const std::string& path) noexcept { ::unlink(path.c_str()); }

void remove_empty_directory_quietly(const std::string& path) noexcept { ::rmdir(path.c_str()); }

std::string temp_name_in(const std::string& directory) {
  static std::atomic<unsigned long> counter{0};
  static const std::string prefix = std::string(kTempPrefix) + std::to_string(::getpid()) + ".";
  return directory + "/" + prefix + std::to_string(counter++);
}

namespace {

// A new temporary file in `directory` (that of `target` when empty), with the
// permission bits (and the group, where allowed) of a regular file standing
// at `target`. Returns its descriptor.
int open_temp(const std::string& target, std::string& temp, const std::string& directory) {
  const std::string dir = directory.empty() ? parent_directory(target) : directory;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = temp_name_in(dir);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) fail(target, "cannot write", errno);
  }
  if (fd < 0) fail(target, "cannot write", EEXIST);
  // A file that replaces another keeps its permission bits and, where the
  // owner may set it, its group: a web server that reads it through its
  // group keeps its access. A link at the target is not followed.
  struct stat old {};
  if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Not a member of that group: the file keeps the default group.
    }
    ::fchmod(fd, old.st_mode & 0777);
  }
  return fd;
}

// Closes a temporary file once written, giving it the times in `times` (the
// access time, the modification time) when any is given.
void close_temp(int fd, const std::string& temp, const std::string& target, const struct timespec* times) {
  int err = 0;
  if (times != nullptr && ::futimens(fd, times) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    remove_quietly(temp);
    fail(target, "cannot write", err);
  }
}

}  // namespace

std::string write_temp(const std::string& target,
                       const std::function<void(const std::function<void(std::string_view)>&)>& produce,
                       const FileTime* modification, const std::string& directory) {
  std::string temp;
  const int fd = open_temp(target, temp, directory);
  try {
    produce([&](std::string_view piece) { write_all(fd, piece, target); });
  } catch (...) {
    ::close(fd);
    remove_quietly(temp);
    throw;
  }
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (modification != nullptr) times[1] = to_timespec(*modification);
  close_temp(fd, temp, target, modification != nullptr ? times : nullptr);
  return temp;
}

std::string write_temp(const std::string& target, std::string_view data, const FileTime* modification,
                       const std::string& directory) {
  return write_temp(
      target, [data](const std::function<void(std::string_view)>& sink) { sink(data); }, modification, directory);
}

std::optional<std::string> copy_aside(const std::string& path) {
  struct stat st {};
  std::string data;
  try {
    data = read_bytes_with_status(path, st);
  } catch (const ReadRefused&) {
    return std::nullopt;
  }
  std::string temp;
  const int fd = open_temp(path, temp, {});
  try {
    write_all(fd, data, path);
  } catch (...) {
    ::close(fd);
    remove_quietly(temp);
    throw;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  close_temp(fd, temp, path, times);
  return temp;
}

namespace {

// The process id in a name of write_temp's form ".quillmora-tmp.<pid>.<n>",
// or 0 when the name has another form.
pid_t temp_owner(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return 0;
  name.remove_prefix(kTempPrefix.size());
  const auto dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9 || dot + 1 == name.size()) return 0;
  const auto all_digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!all_digits(name.substr(0, dot)) || !all_digits(name.substr(dot + 1))) return 0;
  pid_t pid = 0;
  for (const char c : name.substr(0, dot)) pid = pid * 10 + (c - '0');
  return pid;
}

// Removes what is in the open directory `fd`, never following a link.
// Returns 0, or the error of the first thing that could not be removed.
int remove_contents(int fd) noexcept;

// Removes the entry `name` of the open directory `parent`: a file, or a
// folder with what is in it. Returns 0 or an error.
int remove_entry(int parent, const char* name) noexcept {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return 0;
  const int unlinked = errno;
  if (unlinked != EISDIR && unlinked != EPERM) return unlinked;
  // EPERM is also what unlinking a folder gives; for anything else it is the
  // error to report.
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOTDIR || errno == ELOOP ? unlinked : errno;
  const int emptied = remove_contents(fd);
  ::close(fd);
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) return emptied != 0 ? emptied : errno;
  return 0;
}

int remove_contents(int fd) noexcept {
  int first = 0;
  const int listed = for_each_entry(fd, [&](const char* name) {
    const int err = remove_entry(fd, name);
    if (first == 0) first = err;
  });
  return listed != 0 ? listed : first;
}

// The kind of an entry as the listing gives it: nothing where the file
// system does not tell.
std::optional<FileKind> listed_kind(unsigned char d_type) {
  switch (d_type) {
    case DT_UNKNOWN:
      return std::nullopt;
    case DT_REG:
      return FileKind::kFile;
    case DT_DIR:
      return FileKind::kDirectory;
    case DT_LNK:
      return FileKind::kLink;
    default:
      return FileKind::kOther;
  }
}

// Calls `fn` with each entry of `dir` but "." and "..", then closes it
// (also when `fn` throws).
template <class Fn>
int list_and_close(DIR* dir, Fn fn) {
  const std::unique_ptr<DIR, int (*)(DIR*)> closed(dir, &::closedir);
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    fn(*entry);
  }
  return 0;
}

}  // namespace

int for_each_entry(int fd, const std::function<void(const char* name)>& fn) noexcept {
  const int listing = ::dup(fd);
  if (listing < 0) return errno;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const int err = errno;
    ::close(listing);
    return err;
  }
  return list_and_close(dir, [&fn](const dirent& entry) { fn(entry.d_name); });
}

int for_each_entry(const std::string& path,
                   const std::function<void(const char* name, std::optional<FileKind> kind)>& fn) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return errno;
  return list_and_close(dir, [&fn](const dirent& entry) { fn(entry.d_name, listed_kind(entry.d_type)); });
}

bool remove_tree(const std::string& path) noexcept {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  const std::string parent = parent_directory(path);
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto slash = path.rfind('/');
  const int err = remove_entry(fd, path.c_str() + (slash == std::string::npos ? 0 : slash + 1));
  ::close(fd);
  return err == 0;
}

bool is_leftover_temp(std::string_view name, TempOwners owners) {
  const pid_t pid = temp_owner(name);
  if (pid <= 0) return false;
  switch (owners) {
    case TempOwners::kNone:
      return true;
    case TempOwners::kThisProcess:
      return pid != ::getpid();
    case TempOwners::kAnyLiveProcess:
      return ::kill(pid, 0) != 0 && errno == ESRCH;
    case TempOwners::kOtherLiveProcesses:
      return pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
  }
  return false;
}

int remove_leftover_temps(int directory_fd, TempOwners owners) noexcept {
  int first = 0;
  const int listed = for_each_entry(directory_fd, [&](const char* name) {
    if (!is_leftover_temp(name, owners)) return;
    const int err = remove_entry(directory_fd, name);
    if (first == 0) first = err;
  });
  return listed != 0 ? listed : first;
}

void remove_leftover_temps(const std::string& directory, TempOwners owners) noexcept {
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  remove_leftover_temps(fd, owners);
  ::close(fd);
}

namespace {

// Adds what is below the folder `fd` (at `rel` under the listed path) to
// `tree`. False when a folder cannot be listed or read.
bool add_below(int fd, const std::string& rel, std::vector<TreeEntry>& tree) {
  std::vector<std::string> names;
  if (for_each_entry(fd, [&names](const char* name) { names.emplace_back(name); }) != 0) return false;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return false;
    }
    const std::string path = rel.empty() ? name : rel + "/" + name;
    tree.push_back({path, status_of(st)});
    if (!S_ISDIR(st.st_mode)) continue;
    const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return false;
    const bool listed = add_below(sub, path, tree);
    ::close(sub);
    if (!listed) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<TreeEntry>> list_tree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  std::vector<TreeEntry> tree{{"", status_of(st)}};
  if (!S_ISDIR(st.st_mode)) return tree;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const bool listed = add_below(fd, "", tree);
  ::close(fd);
  if (!listed) return std::nullopt;
  return tree;
}

bool may_write_in(const std::string& directory) noexcept {
  return ::faccessat(AT_FDCWD, directory.empty() ? "." : directory.c_str(), W_OK, AT_EACCESS) == 0;
}

void commit(const std::string& temp_path, const std::string& target) {
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    const int err = errno;
    remove_quietly(temp_path);
    fail(target, "cannot write", err);
  }
}

std::string executable_directory() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) fail("/proc/self/exe", "cannot find the program's directory", errno);
  buf.resize(static_cast<std::size_t>(n));
  return parent_directory(buf);
}

}  // namespace quillmora::io
