// Writes this build's conversion results to a file, for the other build to
// compare against; with a second file, compares and prints the differences.
//   conversion_dump OUT.bin
//   conversion_dump --compare THEIRS.bin
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "conversion_cases.h"

int main(int argc, char** argv) {
  if (argc == 2) {
    if (!WriteResultFile(argv[1], ComputeAgreementResults(true))) {
      std::fprintf(stderr, "conversion_dump: cannot write %s\n", argv[1]);
      return 1;
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--compare") == 0) {
    std::vector<ResultSection> theirs;
    std::string error;
    if (!ReadResultFile(argv[2], &theirs, &error)) {
      std::fprintf(stderr, "conversion_dump: %s\n", error.c_str());
      return 1;
    }
    const std::vector<SectionComparison> rows = CompareResults(ComputeAgreementResults(true), theirs, &error);
    int64_t storedDifferences = 0;
    std::printf("| section | elements | differing | NaN bits only |\n| --- | --- | --- | --- |\n");
    for (const SectionComparison& c : rows) {
      std::printf("| %s | %" PRId64 " | %" PRId64 " | %" PRId64 " |\n", c.name.c_str(), c.elements,
                  c.differing, c.nanBitsOnly);
      if (c.stored) storedDifferences += c.differing + c.nanBitsOnly;
    }
    if (!error.empty()) std::fprintf(stderr, "conversion_dump: %s\n", error.c_str());
    return (storedDifferences == 0 && error.empty()) ? 0 : 2;
  }
  std::fprintf(stderr, "usage: conversion_dump OUT.bin | conversion_dump --compare THEIRS.bin\n");
  return 1;
}
