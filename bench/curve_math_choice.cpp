// Windows only: which pow and log10 should the module use? For each
// candidate library, the conversion results against the native build's file
// (stored samples, and the bare library results before narrowing), and the
// cost of one call of each function under the Windows runtime at hand.
//   curve_math_choice NATIVE_RESULTS.bin
#include <windows.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "conversion_cases.h"

// Both hooks are null until main points them at a pair of candidates, which it does before each
// recomputation of the results.
double (*CurvePowHook)(double, double);
double (*CurveLog10Hook)(double);

// Reached through the import slot: the import library has no pow stub, so
// plain pow is libmingwex's static copy.
extern "C" double (*__imp_pow)(double, double);

namespace {

// std::pow is overloaded; this wrapper gives the candidate table one address of the exact type.
double StaticPow(double x, double y) { return std::pow(x, y); }
double RuntimeLog10(double x) { return std::log10(x); }

struct PowCandidate {
  const char* name;
  double (*pow)(double, double);
};
struct Log10Candidate {
  const char* name;
  double (*log10)(double);
};

// Times call over all of args five times and keeps the fastest pass, the one least disturbed by
// other work. args must not be empty, as the time is divided by its size. The loop and the
// addition are counted too, for each candidate alike.
template <typename F>
double NanosecondsPerCall(const std::vector<double>& args, F call) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  volatile double sink = 0;
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    double sum = 0;
    QueryPerformanceCounter(&start);
    for (double a : args) sum += call(a);
    QueryPerformanceCounter(&end);
    // Done outside the timed span; the volatile keeps the compiler from dropping calls whose sum
    // nobody reads.
    sink = sink + sum;
    // At 10,000,000 ticks a second, 13,107 ticks over 65,536 arguments come to 20.0 ns a call.
    const double ns = double(end.QuadPart - start.QuadPart) * 1e9 / double(frequency.QuadPart) /
                      double(args.size());
    if (ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: curve_math_choice NATIVE_RESULTS.bin\n");
    return 1;
  }
  std::vector<ResultSection> native;
  std::string error;
  if (!ReadResultFile(argv[1], &native, &error)) {
    std::fprintf(stderr, "curve_math_choice: %s (run the native tests first)\n", error.c_str());
    return 1;
  }
  // Where the DLL or one of its functions cannot be found, that candidate is left out of the
  // tables. The library is not freed, since pointers taken from it are called until the end.
  HMODULE ucrt = LoadLibraryA("ucrtbase.dll");
  std::vector<PowCandidate> pows = {{"libmingwex (static)", StaticPow}, {"msvcrt.dll", __imp_pow}};
  std::vector<Log10Candidate> logs = {{"msvcrt.dll", RuntimeLog10}};
  if (ucrt) {
    // Through void*: FARPROC's own type says nothing of the real one.
    void* powAddress = reinterpret_cast<void*>(GetProcAddress(ucrt, "pow"));
    void* logAddress = reinterpret_cast<void*>(GetProcAddress(ucrt, "log10"));
    if (powAddress) pows.push_back({"ucrtbase.dll", reinterpret_cast<double (*)(double, double)>(powAddress)});
    if (logAddress) logs.push_back({"ucrtbase.dll", reinterpret_cast<double (*)(double)>(logAddress)});
  }

  std::printf("Agreement with the native build (counts of differing results)\n\n");
  std::printf("| pow | log10 | stored samples differing | of | bare pow results differing | bare log10 results differing |\n");
  std::printf("| --- | --- | --- | --- | --- | --- |\n");
  for (const PowCandidate& p : pows) {
    // Each pow is tried with each log10, and the results are computed anew for the pair: three
    // pows and two log10s make six rows.
    for (const Log10Candidate& l : logs) {
      CurvePowHook = p.pow;
      CurveLog10Hook = l.log10;
      std::string mismatch;
      const std::vector<SectionComparison> rows =
          CompareResults(ComputeAgreementResults(true), native, &mismatch);
      int64_t stored = 0, storedAll = 0, rawPow = 0, rawLog = 0, rawPowAll = 0, rawLogAll = 0;
      for (const SectionComparison& c : rows) {
        // A NaN that differs only in its bits counts as a difference here; the list printed below
        // the row tells the two kinds apart.
        const int64_t d = c.differing + c.nanBitsOnly;
        if (c.stored) {
          stored += d;
          storedAll += c.elements;
        } else if (c.name.compare(0, 5, "log10") == 0) {
          rawLog += d;
          rawLogAll += c.elements;
        } else {
          // Bare sections are told apart by name alone: whatever does not begin with "log10" is
          // counted as pow.
          rawPow += d;
          rawPowAll += c.elements;
        }
      }
      std::printf("| %s | %s | %" PRId64 " | %" PRId64 " | %" PRId64 " of %" PRId64 " | %" PRId64
                  " of %" PRId64 " |\n",
                  p.name, l.name, stored, storedAll, rawPow, rawPowAll, rawLog, rawLogAll);
      if (!mismatch.empty()) std::printf("  (%s)\n", mismatch.c_str());
      for (const SectionComparison& c : rows)
        if (c.stored && c.differing + c.nanBitsOnly > 0)
          std::printf("  %s: %" PRId64 " differ, %" PRId64 " NaNs differ in bits only; first %s\n",
                      c.name.c_str(), c.differing, c.nanBitsOnly, c.firstDifference.c_str());
    }
  }

  // Arguments as the curve makes them: the exponents of log to linear, its
  // powers of ten, and the linear side's (Y + O) / G.
  std::vector<double> exponents, powers, linear;
  // s runs past 32768, where the code value is 1023, so codes reach about 2046 and the linear
  // arguments about 1.99.
  for (int32_t s = 0; s <= 65535; ++s) {
    const float code = float(s) * 0.0312194824f;
    exponents.push_back(double((code - 685.0f) * 0.00333333341f));
    powers.push_back(std::pow(10.0, exponents.back()));
    linear.push_back(double((float(s) * 3.05175781e-05f + 0.010915637f) / 1.01091564f));
  }
  std::printf("\nCost of one call, ns (best of 5 passes over 65,536 arguments)\n\n");
  std::printf("| library | pow(10, x) | pow(v, 1/1.7) | pow(y, 1.7) | log10(y) |\n| --- | --- | --- | --- | --- |\n");
  for (const PowCandidate& p : pows) {
    const double* logCost = nullptr;
    double logNs = 0;
    // Candidates belong to the same library when their names are equal, so a name must be spelt
    // alike in both lists. libmingwex has no log10 candidate and gets a dash.
    for (const Log10Candidate& l : logs)
      if (std::string(l.name) == p.name) {
        logNs = NanosecondsPerCall(linear, l.log10);
        logCost = &logNs;
      }
    // Float values widened to double: gamma here is about 1.70000005, not the double nearest 1.7.
    const double inverse = 1.0f / 1.7f, gamma = 1.7f;
    char logText[32] = "-";
    if (logCost) std::snprintf(logText, sizeof logText, "%.1f", *logCost);
    std::printf("| %s | %.1f | %.1f | %.1f | %s |\n", p.name,
                NanosecondsPerCall(exponents, [&](double x) { return p.pow(10.0, x); }),
                NanosecondsPerCall(powers, [&](double v) { return p.pow(v, inverse); }),
                NanosecondsPerCall(linear, [&](double y) { return p.pow(y, gamma); }), logText);
  }
  return 0;
}
