// What the fuzz targets share: a check that, when it fails, names what failed and ends the run
// with the input that made it fail.
#pragma once

#include <cstdio>
#include <cstdlib>

// A property of the code under test that the input broke: libFuzzer keeps the input as a
// finding. Unlike assert, it holds in every build type.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)
