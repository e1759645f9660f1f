// How long the program takes to end after SIGINT, at several moments of a
// build (for the benchmarks):
//
//   interrupt_latency PROGRAM DIR
//   interrupt_latency PROGRAM DIR SITE OUT_DIR
//
// The first form writes DIR/quillmora.json and DIR/src/big.html (about 30 MB:
// many rules, a rule with very many declarations, large marked style and
// script blocks), then starts PROGRAM in DIR again and again, sends SIGINT
// after 20 ms to 1.5 s, and prints the time from the signal to the end of the
// process for each run that the signal reached, and the largest of them.
//
// The second form works on SITE, a project built already (the benchmark
// site): with every compiled copy (each ".html" file under OUT_DIR, relative
// to SITE) set back to time 0, every run compiles every template again and
// its commit replaces every output. The signal comes at moments spread over
// the whole run, the commit included; a run that it ended must end with
// status 1 and leave every copy as it was. Then the same with the signal
// sent at chosen times after the commit has begun. DIR is not used.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "io/file.h"

namespace {

// The whole file at once: written beside `path`, then moved onto it.
void write_whole(const std::string& path, std::string_view data) {
  quillmora::io::commit(quillmora::io::write_temp(path, data), path);
}

std::string big_template() {
  std::string t;
  for (int i = 0; i < 150000; ++i) {
    t += "<div class=\"0{color:#" + std::to_string(i % 4096) + ";margin:" + std::to_string(i % 97) +
         "px} 641:hover{padding:" + std::to_string(i % 13) + "px}\">text " + std::to_string(i) + "</div>\n";
  }
  t += "<p class=\"0{";
  for (int i = 0; i < 150000; ++i) t += "q" + std::to_string(i) + ":v" + std::to_string(i) + ";";
  t += "}\"><style mora>";
  for (int i = 0; i < 250000; ++i) t += ".c" + std::to_string(i) + "{color:red;margin:0 auto}\n";
  t += "</style><script mora>";
  for (int i = 0; i < 250000; ++i) t += "var v" + std::to_string(i) + " = f(" + std::to_string(i) + "); // note\n";
  t += "</script>";
  return t;
}

using Clock = std::chrono::steady_clock;

// Starts PROGRAM in `dir`, its error output discarded.
pid_t start(const std::string& program, const std::string& dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    std::freopen("/dev/null", "w", stderr);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The exit status, or -1 when a signal ended the process.
int finish(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int large_template(const std::string& program, const std::string& dir) {
  std::filesystem::create_directories(dir + "/src");
  write_whole(
      dir + "/quillmora.json",
      R"({"in_directory":"src","out_directory":"out","css_directory":"out/css","js_directory":"out/js",)"
      R"("css_file":"out/app.css","extensions":[".html"],"css_include":"","js_include":""})");
  write_whole(dir + "/src/big.html", big_template());

  double largest = 0;
  for (int delay_ms = 20; delay_ms <= 1500; delay_ms += 70) {
    std::filesystem::remove_all(dir + "/out");
    const pid_t pid = start(program, dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    const auto sent = Clock::now();
    ::kill(pid, SIGINT);
    const int status = finish(pid);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    if (status == 0) break;  // the build was over before the signal
    if (status != 1) {
      std::fprintf(stderr, "the program ended with status %d\n", status);
      return 1;
    }
    std::printf("signal after %4d ms: ended %.1f ms later\n", delay_ms, ms);
    largest = std::max(largest, ms);
  }
  std::printf("largest: %.1f ms\n", largest);
  return 0;
}

// Sets every compiled copy under `out` back to time 0; with `check`, only
// counts those that are not at time 0.
int set_back_copies(const std::string& out, bool check) {
  int newer = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    if (check) {
      if (quillmora::io::mtime(entry.path()) != quillmora::io::FileTime{}) ++newer;
    } else {
      const struct timespec epoch[2] = {{0, 0}, {0, 0}};
      ::utimensat(AT_FDCWD, entry.path().c_str(), epoch, 0);
    }
  }
  return newer;
}

// The interrupt during the commit: the cache file is the second file that
// the commit moves, so its new inode tells that the commit has begun; the
// signal follows after a chosen time (the copies are moved last).
int in_the_commit(const std::string& program, const std::string& site, const std::string& out) {
  const std::string cache = out + "/.quillmora-cache.json";
  const auto inode = [&cache]() -> ino_t {
    struct stat st {};
    return ::stat(cache.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  double largest = 0;
  for (const int after_ms : {0, 5, 10, 20, 40, 60, 80, 100, 150}) {
    set_back_copies(out, false);
    ::sync();
    const ino_t before = inode();
    const pid_t pid = start(program, site);
    int status = 0;
    bool over = false;
    while (inode() == before) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        over = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (over) {
      std::fprintf(stderr, "the run ended before its commit\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    const auto sent = Clock::now();
    ::kill(pid, SIGINT);
    status = finish(pid);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    if (status == 0) {
      std::printf("signal %3d ms into the commit: the run was over\n", after_ms);
      continue;
    }
    const int replaced = set_back_copies(out, true);
    if (status != 1 || replaced != 0) {
      std::fprintf(stderr, "a run interrupted in its commit ended with status %d and replaced %d copies\n", status,
                   replaced);
      return 1;
    }
    std::printf("signal %3d ms into the commit: ended %.1f ms later\n", after_ms, ms);
    largest = std::max(largest, ms);
  }
  std::printf("largest in the commit: %.1f ms\n", largest);
  return 0;
}

int whole_site(const std::string& program, const std::string& site, const std::string& out_dir) {
  const std::string out = site + "/" + out_dir;
  // One run without a signal gives the length of a run.
  set_back_copies(out, false);
  ::sync();
  const auto begun = Clock::now();
  if (finish(start(program, site)) != 0) {
    std::fprintf(stderr, "the program failed on %s\n", site.c_str());
    return 1;
  }
  const double run_ms = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
  std::printf("a run that compiles the whole site again takes %.0f ms\n", run_ms);
  double largest = 0;
  int reached = 0;
  for (const double at : {0.1, 0.3, 0.5, 0.6, 0.7, 0.75, 0.8, 0.85, 0.9, 0.93, 0.96, 0.98, 1.0}) {
    set_back_copies(out, false);
    // The file system's work of the last run and of the times just set is
    // done before the next run starts, so that it does not count.
    ::sync();
    const pid_t pid = start(program, site);
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(run_ms * at));
    const auto sent = Clock::now();
    ::kill(pid, SIGINT);
    const int status = finish(pid);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    if (status == 0) {
      std::printf("signal at %3.0f%% of a run: the run was over\n", at * 100);
      continue;
    }
    const int replaced = set_back_copies(out, true);
    if (status != 1 || replaced != 0) {
      std::fprintf(stderr, "an interrupted run ended with status %d and replaced %d copies\n", status, replaced);
      return 1;
    }
    ++reached;
    std::printf("signal at %3.0f%% of a run: ended %.1f ms later\n", at * 100, ms);
    largest = std::max(largest, ms);
  }
  std::printf("largest: %.1f ms (%d runs reached)\n", largest, reached);
  const int commit = in_the_commit(program, site, out);
  // Leave the site built, as it was found.
  finish(start(program, site));
  return commit;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: interrupt_latency PROGRAM DIR [SITE OUT_DIR]\n");
    return 2;
  }
  const std::string program = std::filesystem::absolute(argv[1]).string();
  if (argc == 5) return whole_site(program, argv[3], argv[4]);
  return large_template(program, argv[2]);
}
