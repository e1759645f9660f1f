#include <cstdio>
#include <string>
#include <vector>

#include "config.h"

// Placeholder entry point until the command line lands.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--version") std::printf("%s\n", quillmora::VERSION);
  return 0;
}
