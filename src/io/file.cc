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
#include <mutex>
#include <string>
#include <unordered_map>

#include "error.h"
#include "io/interrupt.h"
#include "text/utf8.h"

namespace quillmora::io {

namespace {

constexpr std::string_view kTempPrefix = ".quillmora-tmp.";

FileTime to_file_time(const struct timespec& t) {
  return static_cast<FileTime>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

[[noreturn]] void fail(const std::string& path, const std::string& what, int err) {
  throw Failure(path + ": " + what + ": " + std::strerror(err));
}

}  // namespace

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

std::string read_bytes(const std::string& path, FileTime* mtime) {
  // Without blocking: a pipe would wait for a writer forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) throw NotFound(path + ": cannot read: " + std::strerror(err));
    fail(path, "cannot read", err);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    fail(path, "cannot read", err);
  }
  // A device or a pipe (a link to /dev/zero, say) could be read forever.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Failure(path + ": cannot read: not a regular file");
  }
  if (mtime != nullptr) *mtime = to_file_time(st.st_mtim);
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    fail(path, "cannot read", EISDIR);
  }
  // Read straight into the result. Asking for one byte more than the stat'ed
  // size shows at once that a regular file ends there; files without a size
  // (pseudo-files report 0) and files that grow meanwhile are read until
  // read() gives nothing.
  const bool regular = S_ISREG(st.st_mode);
  const std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  std::string data(expected + 1 > 4096 || regular ? expected + 1 : 4096, '\0');
  std::size_t length = 0;
  for (;;) {
    if (length == data.size()) data.resize(data.size() * 2);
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
    if (regular && expected > 0 && static_cast<std::size_t>(n) < wanted && length >= expected) break;
  }
  ::close(fd);
  data.resize(length);
  return data;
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

std::string read_text(const std::string& path, FileTime* mtime) {
  std::string data = read_bytes(path, mtime);
  if (!text::is_valid_utf8(data)) throw Failure(path + ": not valid UTF-8 text");
  if (data.find('\r') == std::string::npos) return data;
  return normalize_line_ends(data);
}

std::string read_settled_text(const std::string& path, FileTime& mtime) {
  // A time far ahead of the clock (a file from a machine whose clock is
  // ahead) is not waited for.
  constexpr FileTime kNear = 50'000'000;
  std::string text;
  for (int waits = 0;; ++waits) {
    text = read_text(path, &mtime);
    FileTime granularity = 1;
    if (mtime % 1000 == 0) {
      if (const std::optional<FileStamp> s = stamp(path)) granularity = time_granularity(path, mtime, s->device);
    }
    // The last moment that a save could have been given this time.
    const FileTime last = mtime + granularity - 1;
    const FileTime now = file_clock_now();
    // A file changed again and again is taken as last read.
    if (last < now || mtime > now + kNear || waits == 3) break;
    // In slices, so that an interrupt need not wait for a whole second; as
    // many as the wait looked like at first (the clock may be set back).
    constexpr FileTime kSlice = 10'000'000;
    FileTime slices = (last - now) / kSlice + 2;
    for (FileTime t = now; t <= last && slices-- > 0; t = file_clock_now()) {
      throw_if_interrupted();
      wait_for_file_clock_past(std::min(last, t + kSlice));
    }
  }
  return text;
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dangling_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0;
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

std::optional<FileTime> mtime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return to_file_time(st.st_mtim);
}

std::optional<FileStamp> stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, to_file_time(st.st_mtim), to_file_time(st.st_ctim)};
}

namespace {

FileTime clock_now(clockid_t clock) noexcept {
  struct timespec now {};
  ::clock_gettime(clock, &now);
  return to_file_time(now);
}

struct timespec to_timespec(FileTime t) {
  return {static_cast<time_t>(t / 1000000000), static_cast<long>(t % 1000000000)};
}

}  // namespace

FileTime file_clock_now() noexcept { return clock_now(CLOCK_REALTIME_COARSE); }

FileTime precise_clock_now() noexcept { return clock_now(CLOCK_REALTIME); }

void wait_for_file_clock_past(FileTime time) {
  // A clock set back meanwhile would make the wait endless: it is bounded by
  // the wait it looked like at first, and a little more.
  constexpr FileTime kMargin = 50'000'000;
  const FileTime start = file_clock_now();
  if (start > time) return;
  const FileTime limit = time - start + kMargin;
  FileTime waited = 0;
  for (FileTime now = start; now <= time && waited <= limit; now = file_clock_now()) {
    const FileTime pause = std::min<FileTime>(time - now + 500'000, kMargin);
    const struct timespec ts = to_timespec(pause);
    ::nanosleep(&ts, nullptr);
    waited += pause;
  }
}

FileTime time_granularity(const std::string& path, FileTime mtime, std::uint64_t device) {
  constexpr FileTime kSecond = 1'000'000'000;
  if (mtime % kSecond != 0) {
    for (const FileTime step : {FileTime{10'000'000}, FileTime{1'000'000}, FileTime{1'000}}) {
      if (mtime % step == 0) return step;
    }
    return 1;
  }
  // Whole seconds: FAT keeps even ones. What the file system is, is asked
  // once per device.
  static std::mutex mutex;
  static std::unordered_map<std::uint64_t, FileTime> known;
  std::lock_guard<std::mutex> lock(mutex);
  if (const auto it = known.find(device); it != known.end()) return it->second;
  constexpr decltype(statfs::f_type) kFat = 0x4d44;  // MSDOS_SUPER_MAGIC
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return 2 * kSecond;  // unknown: the coarser
  const FileTime granularity = fs.f_type == kFat ? 2 * kSecond : kSecond;
  known.emplace(device, granularity);
  return granularity;
}

std::optional<FileTimes> set_back_to_epoch(const std::string& path) noexcept {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const struct timespec epoch[2] = {{0, 0}, {0, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), epoch, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return FileTimes{to_file_time(st.st_atim), to_file_time(st.st_mtim)};
}

void restore_times(const std::string& path, const FileTimes& times) noexcept {
  const struct timespec ts[2] = {to_timespec(times.access), to_timespec(times.modification)};
  ::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

void create_directories(const std::string& path) {
  if (path.empty() || is_directory(path)) return;
  // Create each missing component from the top down.
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    if (part.empty() || part == "/") continue;
    if (::mkdir(part.c_str(), 0777) != 0) {
      const int err = errno;
      if (err == EEXIST && is_directory(part)) continue;
      fail(part, "cannot create the directory", err == EEXIST ? ENOTDIR : err);
    }
  }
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

// A new temporary file beside `target`, with the permission bits (and the
// group, where allowed) of a regular file standing there. Returns its path.
int open_temp(const std::string& target, std::string& temp) {
  const std::string dir = parent_directory(target);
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

}  // namespace

std::string write_temp(const std::string& target,
                       const std::function<void(const std::function<void(std::string_view)>&)>& produce) {
  std::string temp;
  const int fd = open_temp(target, temp);
  try {
    produce([&](std::string_view piece) { write_all(fd, piece, target); });
  } catch (...) {
    ::close(fd);
    remove_quietly(temp);
    throw;
  }
  if (::close(fd) != 0) {
    const int err = errno;
    remove_quietly(temp);
    fail(target, "cannot write", err);
  }
  return temp;
}

std::string write_temp(const std::string& target, std::string_view data) {
  return write_temp(target, [data](const std::function<void(std::string_view)>& sink) { sink(data); });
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

}  // namespace

void remove_stale_temps(const std::string& directory, int also) noexcept {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return;
  // Removing an entry while the directory is read affects only whether that
  // entry is listed, never the others.
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t pid = temp_owner(entry->d_name);
    if (pid <= 0) continue;
    if (pid == also || (::kill(pid, 0) != 0 && errno == ESRCH)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

void commit(const std::string& temp_path, const std::string& target) {
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    const int err = errno;
    remove_quietly(temp_path);
    fail(target, "cannot write", err);
  }
}

void write_atomic(const std::string& target, std::string_view data) { commit(write_temp(target, data), target); }

void copy_bytes(const std::string& source, const std::string& target) { write_atomic(target, read_bytes(source)); }

std::string executable_directory() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) fail("/proc/self/exe", "cannot find the program's directory", errno);
  buf.resize(static_cast<std::size_t>(n));
  return parent_directory(buf);
}

}  // namespace quillmora::io
