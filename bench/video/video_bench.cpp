// What playing the intro costs: the whole clip decoded on the stream's thread, the main thread's
// share of a frame (taking the due picture), and the picture conversion alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "engine/video/webm_video.h"
#include "engine/video/yuv.h"

namespace sb {
namespace {

std::unique_ptr<VideoStream> OpenIntro() {
  WebmVideo decoder(SB_MEDIA_DIR);
  std::string error;
  auto s = decoder.Open("intro.webm", error);
  while (s && s->status() == VideoStream::Status::Opening)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  return s;
}

// Opening, the sound, and every picture of the 8 s clip, as fast as the thread decodes them.
void BM_DecodeWholeIntro(benchmark::State& state) {
  int pictures = 0;
  for (auto _ : state) {
    auto s = OpenIntro();
    Texture frame;
    pictures = 0;
    // Each picture in its turn (24 a second), as soon as the thread has it.
    for (;;) {
      const double due = (pictures + 0.5) / 24.0;
      if (s->TakeFrame(due, frame))
        ++pictures;
      else if (s->Finished(due))
        break;
      else
        std::this_thread::yield();
    }
  }
  state.counters["pictures"] = pictures;
  // Seconds of decoding per picture.
  state.counters["per_picture"] =
      benchmark::Counter(double(pictures), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecodeWholeIntro)->Unit(benchmark::kMillisecond)->MinTime(2);

// The main thread's part of a frame at 100 frames a second: take the picture now due.
void BM_TakeDuePicture(benchmark::State& state) {
  auto s = OpenIntro();
  Texture frame;
  double t = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s->TakeFrame(t, frame));
    t += 0.01;
    if (s->Finished(t)) {
      state.PauseTiming();
      s = OpenIntro();
      t = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_TakeDuePicture)->Unit(benchmark::kMicrosecond);

void BM_YuvToRgba640x360(benchmark::State& state) {
  const int w = 640, h = 360;
  std::vector<uint8_t> y(w * h, 100), u(w * h / 4, 120), v(w * h / 4, 140), rgba(w * h * 4);
  for (auto _ : state) {
    video::YuvToRgba({y.data(), u.data(), v.data(), w, w / 2, w / 2}, w, h, rgba.data());
    benchmark::DoNotOptimize(rgba.data());
  }
}
BENCHMARK(BM_YuvToRgba640x360)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sb

BENCHMARK_MAIN();
