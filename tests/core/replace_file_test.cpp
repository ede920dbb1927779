// Replacing a file whole: the new content appears at once, and a failed write leaves the old
// file and nothing beside it.
#include "engine/core/replace_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace sb {
namespace {

namespace fs = std::filesystem;

struct ReplaceFileTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("sb-replace-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Names(const fs::path& folder) const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(ReplaceFileTest, MakesTheFoldersAndReplacesAnOldFileLeavingNothingBeside) {
  const fs::path file = dir / "a" / "b" / "shot.png";
  std::string error;
  const std::vector<uint8_t> first{'o', 'l', 'd'}, second{'n', 'e', 'w', '!'};
  ASSERT_TRUE(ReplaceFile(file, first, error)) << error;
  EXPECT_EQ(Read(file), "old");
  ASSERT_TRUE(ReplaceFile(file, second, error)) << error;
  EXPECT_EQ(Read(file), "new!");
  EXPECT_EQ(Names(file.parent_path()), std::vector<std::string>{"shot.png"});
}

TEST_F(ReplaceFileTest, AFailedWriteKeepsTheOldFileAndRemovesWhatItBegan) {
  const fs::path file = dir / "clip.webm";
  std::string error;
  ASSERT_TRUE(ReplaceFile(file, std::vector<uint8_t>{'o', 'l', 'd'}, error)) << error;
  const bool ok = ReplaceFile(
      file,
      [](const fs::path& beside) {
        std::ofstream(beside) << "half";
        return false;
      },
      error);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("could not write"), std::string::npos) << error;
  EXPECT_EQ(Read(file), "old");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"clip.webm"});
}

TEST_F(ReplaceFileTest, AFolderThatCannotBeMadeIsReportedAndNothingIsWritten) {
  fs::create_directories(dir);
  std::ofstream(dir / "plain") << "a file, not a folder";
  std::string error;
  bool called = false;
  const bool ok = ReplaceFile(
      dir / "plain" / "inside.bin",
      [&](const fs::path&) {
        called = true;
        return true;
      },
      error);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(called);
  EXPECT_NE(error.find("could not create"), std::string::npos) << error;
}

}  // namespace
}  // namespace sb
