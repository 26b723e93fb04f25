// Writes the maximal search-mode answer to the file named on the command
// line, for the whole-process measurements of bench/run.
#include <cstdio>
#include <fstream>

#include "MaximalAnswer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zarvopr_search_answer FILE\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << zarvopr::bench::searchAnswer();
  return out ? 0 : 1;
}
