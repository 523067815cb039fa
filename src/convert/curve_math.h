// The two C library functions the transfer curve is made of. Which library
// provides them decides the last bits of some results, so the choice is made
// here, once, for everything that converts. src/CMakeLists.txt picks it for
// the Windows build and says why.
#pragma once

#include <cmath>

#if defined(PELLANDRE_CURVE_MATH_HOOKS)
// Measurement builds only: the functions under comparison are plugged in at
// run time.
extern double (*CurvePowHook)(double, double);
extern double (*CurveLog10Hook)(double);
inline double CurvePow(double x, double y) { return CurvePowHook(x, y); }
inline double CurveLog10(double x) { return CurveLog10Hook(x); }

#elif defined(_WIN32) && defined(PELLANDRE_POW_FROM_RUNTIME_DLL)
// The C runtime DLL's own pow, reached through its import slot: mingw-w64's
// import library deliberately leaves out the pow stub so that plain `pow`
// binds to the static copy in libmingwex.
extern "C" double (*__imp_pow)(double, double);
inline double CurvePow(double x, double y) { return __imp_pow(x, y); }
inline double CurveLog10(double x) { return std::log10(x); }

#else
inline double CurvePow(double x, double y) { return std::pow(x, y); }
inline double CurveLog10(double x) { return std::log10(x); }
#endif
