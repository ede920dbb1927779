// The preference store: defaults, types, limits, restarts and damaged files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/core.h"

namespace sb {
namespace {

namespace fs = std::filesystem;

struct PrefsFile : ::testing::Test {
  fs::path dir;
  fs::path file;
  Log log{"prefs"};
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("sb-prefs-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    file = dir / "sub" / "preferences.json";
    log.SetEcho(false);
    log.SetCapture(true);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<fs::path> Aside() {
    std::vector<fs::path> out;
    if (fs::exists(file.parent_path()))
      for (auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().find(".corrupt-") != std::string::npos)
          out.push_back(e.path());
    return out;
  }
};

TEST(Prefs, MissingKeysAndOtherTypesReadAsDefaults) {
  Preferences p;
  EXPECT_EQ(p.GetString("Nickname"), "");
  EXPECT_EQ(p.GetFloat("VoiceChatVolume"), 0.0f);
  EXPECT_EQ(p.GetInt("FirstSetting"), 0);
  EXPECT_EQ(p.GetInt("FirstSetting", 3), 3);
  p.SetFloat("VoiceChatVolume", 0.75f);
  EXPECT_EQ(p.GetInt("VoiceChatVolume", -1), -1) << "a float key is no int";
  EXPECT_EQ(p.GetFloat("VoiceChatVolume"), 0.75f);
  p.DeleteKey("VoiceChatVolume");
  EXPECT_FALSE(p.HasKey("VoiceChatVolume"));
}

TEST(Prefs, RefusesValuesOverTheLimits) {
  Log log;
  log.SetEcho(false);
  log.SetCapture(true);
  Preferences p;
  p.SetLog(&log);
  EXPECT_FALSE(p.SetString("Nickname", std::string(Preferences::kMaxStringLength + 1, 'x')));
  EXPECT_FALSE(p.SetInt(std::string(Preferences::kMaxKeyLength + 1, 'k'), 1));
  EXPECT_FALSE(p.SetInt("", 1));
  EXPECT_FALSE(p.SetFloat("VoiceChatVolume", std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(p.HasKey("Nickname"));
  EXPECT_EQ(log.ErrorCount(), 4u);
}

TEST_F(PrefsFile, SurviveAProcessRestart) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto p = Preferences::Open(file, nullptr);
    p->SetString("Nickname", "Snow \"Owl\" ✓");
    p->SetFloat("VoiceChatVolume", 0.3f);
    p->SetInt("SkipIntro", 1);
    p->SetInt("FirstSetting", -2147483647 - 1);
    _exit(p->Save() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  auto p = Preferences::Open(file, &log);
  EXPECT_EQ(p->GetString("Nickname"), "Snow \"Owl\" ✓");
  EXPECT_EQ(p->GetFloat("VoiceChatVolume"), 0.3f);
  EXPECT_EQ(p->GetInt("SkipIntro"), 1);
  EXPECT_EQ(p->GetInt("FirstSetting"), -2147483647 - 1);
  EXPECT_EQ(log.ErrorCount(), 0u);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp-" + std::to_string(child)));
}

TEST_F(PrefsFile, WorldSavesChangesAtTheEndOfTheFrame) {
  {
    World w({.prefs = Preferences::Open(file, nullptr)});
    w.prefs().SetString("Nickname", "abc");
    EXPECT_FALSE(fs::exists(file));
    w.Step(0.02);
    EXPECT_TRUE(fs::exists(file));
  }
  EXPECT_EQ(Preferences::Open(file, nullptr)->GetString("Nickname"), "abc");
}

TEST_F(PrefsFile, DamagedFilesAreKeptAsideAndDefaultsUsed) {
  const std::string good = [&] {
    auto p = Preferences::Open(file, nullptr);
    p->SetString("Nickname", "abc");
    p->SetInt("TextureQuality", 2);
    p->Save();
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"not json", "Nickname=abc"},
      {"wrong format", R"({"format":"other","version":1,"values":{}})"},
      {"future version", R"({"format":"snowbound-preferences","version":2,"values":{}})"},
      {"int out of range",
       R"({"format":"snowbound-preferences","version":1,"values":{"A":{"int":4294967296}}})"},
      {"mistyped", R"({"format":"snowbound-preferences","version":1,"values":{"A":{"int":"1"}}})"},
      {"binary", std::string("\x00\xff\xfe", 3)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(file.parent_path());
    { std::ofstream(file, std::ios::binary) << c.text; }
    log.Clear();
    auto p = Preferences::Open(file, &log);
    EXPECT_EQ(p->GetString("Nickname"), "");
    EXPECT_EQ(p->GetInt("TextureQuality"), 0);
    EXPECT_EQ(log.ErrorCount(), 1u);
    ++n;
    auto aside = Aside();
    ASSERT_EQ(aside.size(), static_cast<std::size_t>(n)) << "the broken file is kept";
    // A later save writes a fresh file and leaves the kept copy alone.
    p->SetInt("SkipIntro", 1);
    EXPECT_TRUE(p->Save());
    EXPECT_EQ(Preferences::Open(file, nullptr)->GetInt("SkipIntro"), 1);
    EXPECT_EQ(Aside().size(), static_cast<std::size_t>(n));
  }
}

TEST_F(PrefsFile, AFailedSaveIsReportedAndKeepsTheValues) {
  fs::create_directories(dir);
  fs::path blocked = dir / "blocker";
  { std::ofstream(blocked) << "a file where a folder should be"; }
  auto p = Preferences::Open(blocked / "preferences.json", &log);
  p->SetInt("SkipIntro", 1);
  EXPECT_FALSE(p->Save());
  EXPECT_TRUE(p->saveFailed());
  EXPECT_TRUE(p->dirty());
  EXPECT_EQ(p->GetInt("SkipIntro"), 1);
  EXPECT_EQ(log.ErrorCount(), 1u);
}

}  // namespace
}  // namespace sb
