// Reading a file whole, as tests compare what a program wrote or read.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace odx::testlib {

// The file's bytes, empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace odx::testlib
