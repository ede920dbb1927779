// Runs the fuzz target over every file of the given corpus directories (a CI replay that
// needs no fuzzing engine); "--write-seeds DIR" writes the seed messages.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "service/protocol/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void WriteSeeds(const std::filesystem::path& dir) {
  using namespace sb::proto;
  std::vector<ClientMessage> seeds = {
      Hello{kProtocolVersion, "3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7", "", "eu", "Seed"},
      JoinLobby{},
      LeaveLobby{},
      CreateRoom{"Room 2", {8, 0, 0, true, true}},
      JoinRoom{"Room"},
      JoinRandomRoom{0},
      LeaveRoom{},
      SetRoomProperties{{{"GAME_STARTED", true}}},
      SetPlayerProperties{2, {{"IsPlayerReady", true}, {"v", sb::Vec3{1, 2, 3}}}},
      SetRoomFlags{false, true},
      Rpc{1, "Ping", RpcGroup::All, {int32_t{1}, std::string("s"), true, sb::Vec3{}}},
      Rpc{1, "RpcStartGame", RpcGroup::AllBufferedViaServer, {}},
      Instantiate{200001, "Player", {0, 0, 0}, {}, 0},
      Destroy{200001},
      Sync{1, {{200001, {1, 2, 3}, {}}}},
      Voice{std::vector<uint8_t>(60, 3)},
  };
  std::filesystem::create_directories(dir);
  int i = 0;
  for (const ClientMessage& m : seeds) {
    auto bytes = Encode(m);
    bytes.insert(bytes.begin(), static_cast<uint8_t>(ChannelOf(m)));
    std::ofstream(dir / ("seed-" + std::to_string(i++)), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-seeds") {
    WriteSeeds(argv[2]);
    return 0;
  }
  int files = 0;
  for (int a = 1; a < argc; ++a)
    for (const auto& e : std::filesystem::directory_iterator(argv[a])) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(data.data(), data.size());
      ++files;
    }
  std::printf("replayed %d inputs\n", files);
  return files > 0 ? 0 : 1;
}
