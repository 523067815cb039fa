// A test fixture with a private folder for files, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "safe_files.h"

struct ScratchFolderTest : ::testing::Test {
  std::filesystem::path folder;

  void SetUp() override {
    std::string made, message;
    ASSERT_TRUE(CreateUniqueFolder(TemporaryFolder(), "image-files-test-", &made, &message)) << message;
    // The name ends in a separator; without it the path names the folder itself.
    folder = std::filesystem::path(made).parent_path();
  }
  void TearDown() override {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  std::string Path(const std::string& name) const { return (folder / name).string(); }

  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      names.insert(e.path().filename().string());
    return names;
  }

  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(folder / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};
