// The preference store: defaults, types, limits, restarts and damaged files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/core.h"

namespace sb {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, named after the process and the test, so runs side by side do
// not touch each other's files. The log captures lines instead of echoing them, so that expected
// errors can be counted.
struct PrefsFile : ::testing::Test {
  fs::path dir;
  fs::path file;
  Log log{"prefs"};
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("sb-prefs-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left this folder behind if the process number comes round
    // again.
    fs::remove_all(dir);
    // The "sub" folder is deliberately not created here; a save has to make it.
    file = dir / "sub" / "preferences.json";
    log.SetEcho(false);
    log.SetCapture(true);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Lists the damaged copies kept beside the store. The existence check matters because iterating
  // over a missing folder throws.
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
  // The caller's default comes back, not 0.75 cut down to 0: a key of another type reads as if it
  // were missing.
  EXPECT_EQ(p.GetInt("VoiceChatVolume", -1), -1) << "a float key is no int";
  EXPECT_EQ(p.GetFloat("VoiceChatVolume"), 0.75f);
  p.DeleteKey("VoiceChatVolume");
  EXPECT_FALSE(p.HasKey("VoiceChatVolume"));
}

// Four refusals, one error line each: a string one character too long, a key one character too
// long, an empty key, and NaN. A refused value leaves no key behind.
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
  // A separate process writes the store, so the parent can learn the values only from the file.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto p = Preferences::Open(file, nullptr);
    // Quotes and a character outside ASCII have to survive being written as JSON and read back.
    p->SetString("Nickname", "Snow \"Owl\" ✓");
    p->SetFloat("VoiceChatVolume", 0.3f);
    p->SetInt("SkipIntro", 1);
    // The smallest int, spelled as a subtraction because 2147483648 does not fit an int literal.
    p->SetInt("FirstSetting", -2147483647 - 1);
    // _exit ends the child without running the test framework's cleanup or flushing inherited
    // buffers a second time. The exit status carries the result of Save to the parent.
    _exit(p->Save() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The exit status has a meaning only if the child ended normally, so this is asserted first.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  auto p = Preferences::Open(file, &log);
  EXPECT_EQ(p->GetString("Nickname"), "Snow \"Owl\" ✓");
  // Exact equality: the text form has to give back the very same float.
  EXPECT_EQ(p->GetFloat("VoiceChatVolume"), 0.3f);
  EXPECT_EQ(p->GetInt("SkipIntro"), 1);
  EXPECT_EQ(p->GetInt("FirstSetting"), -2147483647 - 1);
  EXPECT_EQ(log.ErrorCount(), 0u);
  // A save goes through a temporary file named after the writing process; none may remain after a
  // successful one.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp-" + std::to_string(child)));
}

TEST_F(PrefsFile, WorldSavesChangesAtTheEndOfTheFrame) {
  {
    World w({.prefs = Preferences::Open(file, nullptr)});
    // Changes only the values in memory. The step below writes them, with no call to Save.
    w.prefs().SetString("Nickname", "abc");
    EXPECT_FALSE(fs::exists(file));
    w.Step(0.02);
    EXPECT_TRUE(fs::exists(file));
  }
  EXPECT_EQ(Preferences::Open(file, nullptr)->GetString("Nickname"), "abc");
}

TEST_F(PrefsFile, DamagedFilesAreKeptAsideAndDefaultsUsed) {
  // A real store, saved and read back as text, so that the truncated case is half of something
  // valid. The file it leaves behind is overwritten by the first case.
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
  // Some cases are not JSON at all, others are well-formed but break a rule of the format.
  // 4294967296 is 2 to the 32nd and does not fit an int. The binary case passes its length because
  // its first byte is zero and would otherwise end the string.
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
      {"key written twice",
       R"({"format":"snowbound-preferences","version":1,"values":{"A":{"int":1},"A":{"int":2}}})"},
      {"typed value written twice",
       R"({"format":"snowbound-preferences","version":1,"values":{"A":{"int":1,"int":2}}})"},
  };
  // Counts the damaged files so far and matches the number in the name of the newest copy. The
  // numbers go on rising even when old copies are dropped.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(file.parent_path());
    { std::ofstream(file, std::ios::binary) << c.text; }
    log.Clear();
    auto p = Preferences::Open(file, &log);
    // Nothing is salvaged: values that half a file may still hold are ignored as well.
    EXPECT_EQ(p->GetString("Nickname"), "");
    EXPECT_EQ(p->GetInt("TextureQuality"), 0);
    EXPECT_EQ(log.ErrorCount(), 1u);
    ++n;
    // The broken file is kept, as the newest copy; only the newest few stay.
    const std::size_t kept = std::min<std::size_t>(n, Preferences::kCorruptCopiesKept);
    ASSERT_EQ(Aside().size(), kept);
    fs::path newest = file;
    newest += ".corrupt-" + std::to_string(n);
    EXPECT_TRUE(fs::exists(newest));
    // If three copies were kept, the fourth damaged file would push out number 4 - 3 = 1.
    if (n > static_cast<int>(kept)) {
      fs::path dropped = file;
      dropped += ".corrupt-" + std::to_string(n - kept);
      EXPECT_FALSE(fs::exists(dropped)) << "the oldest copy goes";
    }
    {
      // Read in binary so that the copy is compared byte for byte with what was damaged.
      std::ifstream in(newest, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text);
    }
    // A later save writes a fresh file and leaves the kept copies alone.
    p->SetInt("SkipIntro", 1);
    EXPECT_TRUE(p->Save());
    EXPECT_EQ(Preferences::Open(file, nullptr)->GetInt("SkipIntro"), 1);
    EXPECT_EQ(Aside().size(), kept);
  }
}

TEST_F(PrefsFile, AFailedSaveIsReportedAndKeepsTheValues) {
  fs::create_directories(dir);
  // A regular file stands where the store's folder would have to be, so neither the folder nor the
  // store can be created.
  fs::path blocked = dir / "blocker";
  { std::ofstream(blocked) << "a file where a folder should be"; }
  auto p = Preferences::Open(blocked / "preferences.json", &log);
  p->SetInt("SkipIntro", 1);
  EXPECT_FALSE(p->Save());
  EXPECT_TRUE(p->saveFailed());
  // The change still counts as unsaved after the failure, and the value stays readable in memory.
  // The single error line covers opening and saving together.
  EXPECT_TRUE(p->dirty());
  EXPECT_EQ(p->GetInt("SkipIntro"), 1);
  EXPECT_EQ(log.ErrorCount(), 1u);
}

TEST_F(PrefsFile, AKeyWrittenTwiceIsNamed) {
  fs::create_directories(file.parent_path());
  {
    // The two pieces are streamed one after the other and form one JSON text in which only the
    // repeated key is wrong.
    std::ofstream(file) << R"({"format":"snowbound-preferences","version":1,)"
                        << R"("values":{"Nickname":{"string":"a"},"Nickname":{"string":"b"}}})";
  }
  auto p = Preferences::Open(file, &log);
  // Neither "a" nor "b" wins; the whole file is rejected and the default is used.
  EXPECT_EQ(p->GetString("Nickname"), "");
  ASSERT_EQ(log.ErrorCount(), 1u);
  EXPECT_NE(log.lines().back().text.find("key 'Nickname' appears twice"), std::string::npos)
      << log.lines().back().text;
}

// Saves run in children that are killed at random moments; whatever a kill leaves behind,
// the next start finds a whole store and no temporary file stays.
TEST_F(PrefsFile, SavesKilledMidwayLeaveNoTemporaryFiles) {
  fs::create_directories(file.parent_path());
  {
    // A complete store exists before the first kill, so even a child killed before its first save
    // leaves a nickname to find.
    auto p = Preferences::Open(file, nullptr);
    p->SetString("Nickname", "first");
    ASSERT_TRUE(p->Save());
  }
  // The pause before each kill varies between 300 and 3299 microseconds but is the same on every
  // run: round 0 waits 300, round 1 waits 300 + 7919 % 3000 = 2219.
  for (int round = 0; round < 40; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto p = Preferences::Open(file, nullptr);
      // Never ends by itself, so the child cannot fall through into the parent's part of the test.
      // The long padding makes each write take longer, and a kill more likely to land inside one.
      for (int i = 0;; ++i) {
        p->SetString("Nickname", "save " + std::to_string(i) + std::string(2000, 'x'));
        p->Save();
      }
    }
    ::usleep(static_cast<useconds_t>(300 + (round * 7919) % 3000));
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child matters: until then its process number still exists, and its temporary
    // file could pass for one in use.
    waitpid(child, &status, 0);
  }
  // Opening also clears up leftovers, so the folder is inspected only after this call.
  auto p = Preferences::Open(file, &log);
  EXPECT_EQ(log.ErrorCount(), 0u) << "the store is whole";
  EXPECT_FALSE(p->GetString("Nickname").empty());
  for (auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(PrefsFile, ATemporaryFileOfARunningProcessIsLeftAlone) {
  fs::create_directories(file.parent_path());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child does nothing but keep its process number alive while the parent opens the store.
  if (child == 0) {
    ::pause();
    _exit(0);
  }
  const fs::path live = file.string() + ".tmp-" + std::to_string(child);
  const fs::path other = file.string() + ".tmp-notes";
  { std::ofstream(live) << "being written"; }
  { std::ofstream(other) << "not ours"; }
  // Called for its clean-up alone; the returned store is dropped.
  Preferences::Open(file, &log);
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other)) << "only <file>.tmp-<pid> names are ours";
  ::kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  Preferences::Open(file, &log);
  EXPECT_FALSE(fs::exists(live)) << "its process is gone";
}

TEST_F(PrefsFile, SavingThroughASymbolicLinkKeepsTheLink) {
  fs::create_directories(file.parent_path());
  fs::create_directories(dir / "real");
  const fs::path target = dir / "real" / "store.json";
  // A relative link is resolved from the folder holding it: "../real/store.json" below "sub" leads
  // to the same target as the absolute path.
  for (const fs::path& link : {fs::path("../real/store.json"), target}) {
    SCOPED_TRACE(link.string());
    // Removing a link does not remove what it points to, so both go. The new link then points at
    // nothing until the save creates the target.
    fs::remove(file);
    fs::remove(target);
    fs::create_symlink(link, file);
    {
      auto p = Preferences::Open(file, &log);
      p->SetString("Nickname", "linked");
      ASSERT_TRUE(p->Save());
    }
    // Renaming a finished file over the link's own path would replace the link, so the save has to
    // write to where it leads.
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::read_symlink(file), link);
    ASSERT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(Preferences::Open(target, nullptr)->GetString("Nickname"), "linked");
    EXPECT_EQ(Preferences::Open(file, nullptr)->GetString("Nickname"), "linked");
  }
  // A damaged store behind the link is moved aside; the link still names the new one.
  { std::ofstream(target) << "damaged"; }
  auto p = Preferences::Open(file, &log);
  p->SetInt("SkipIntro", 1);
  ASSERT_TRUE(p->Save());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(Preferences::Open(target, nullptr)->GetInt("SkipIntro"), 1);
}

}  // namespace
}  // namespace sb
