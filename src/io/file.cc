#include "io/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "error.h"
#include "text/utf8.h"

namespace quillmora::io {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what, int err) {
  throw Failure(path + ": " + what + ": " + std::strerror(err));
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void write_all(int fd, std::string_view data, const std::string& path) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path, "cannot write", errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string read_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(path, "cannot read", errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    fail(path, "cannot read", err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    fail(path, "cannot read", EISDIR);
  }
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail(path, "cannot read", err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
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

std::string read_text(const std::string& path) {
  std::string data = read_bytes(path);
  if (!text::is_valid_utf8(data)) throw Failure(path + ": not valid UTF-8 text");
  return normalize_line_ends(data);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::int64_t> mtime_seconds(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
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

std::string write_temp(const std::string& target, std::string_view data) {
  static std::atomic<unsigned long> counter{0};
  const std::string dir = parent_of(target);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + "/.quillmora-tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) fail(target, "cannot write", errno);
  }
  if (fd < 0) fail(target, "cannot write", EEXIST);
  try {
    write_all(fd, data, target);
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
  return parent_of(buf);
}

}  // namespace quillmora::io
