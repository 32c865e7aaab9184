// What the fuzz targets share: a check that, when it fails, names what failed and ends the run
// with the input that made it fail.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>

// A property of the code under test that the input broke: libFuzzer keeps the input as a
// finding. Unlike assert, it holds in every build type.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

// Central European time as a rule rather than from the zone database: an hour ahead of UTC,
// two in summer, from the last Sunday of March to the last Sunday of October. Its clocks skip
// an hour and pass another twice, so the conversions to and from local time have rules to apply.
inline void useCentralEuropeanTime() {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
}
