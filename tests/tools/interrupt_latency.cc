// How long the program takes to end after SIGINT, at several moments of a
// build of one large template (for the benchmarks):
//
//   interrupt_latency PROGRAM DIR
//
// Writes DIR/quillmora.json and DIR/src/big.html (about 30 MB: many rules, a
// rule with very many declarations, large marked style and script blocks),
// then starts PROGRAM in DIR again and again, sends SIGINT after 20 ms to
// 1.5 s, and prints the time from the signal to the end of the process for
// each run that the signal reached, and the largest of them.

#include <signal.h>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: interrupt_latency PROGRAM DIR\n");
    return 2;
  }
  const std::string program = std::filesystem::absolute(argv[1]).string();
  const std::string dir = argv[2];
  std::filesystem::create_directories(dir + "/src");
  quillmora::io::write_atomic(
      dir + "/quillmora.json",
      R"({"in_directory":"src","out_directory":"out","css_directory":"out/css","js_directory":"out/js",)"
      R"("css_file":"out/app.css","extensions":[".html"],"css_include":"","js_include":""})");
  quillmora::io::write_atomic(dir + "/src/big.html", big_template());

  double largest = 0;
  for (int delay_ms = 20; delay_ms <= 1500; delay_ms += 70) {
    std::filesystem::remove_all(dir + "/out");
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      std::freopen("/dev/null", "w", stderr);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    const auto sent = std::chrono::steady_clock::now();
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;  // the build was over before the signal
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
      std::fprintf(stderr, "the program ended with status %d\n", status);
      return 1;
    }
    std::printf("signal after %4d ms: ended %.1f ms later\n", delay_ms, ms);
    largest = std::max(largest, ms);
  }
  std::printf("largest: %.1f ms\n", largest);
  return 0;
}
