// zetrovan-cli-completion: writes the companion's bash completion to the file it is given, at build time.
#include <cstdio>
#include <fstream>

#include "cli/completion.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: zetrovan-cli-completion OUTPUT\n", stderr);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << zetrovan::cli::BashCompletion();
  out.close();
  if (!out) {
    std::fprintf(stderr, "zetrovan-cli-completion: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
