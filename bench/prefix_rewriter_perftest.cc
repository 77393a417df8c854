// Throughput of rewrite_prefixes on each corpus and by each scan path, writing to /dev/null
// through a large stream buffer as the program does; and of the streaming rewrite fed the same
// corpus in blocks, which should cost what the whole-buffer rewrite costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "corpus.h"
#include "prefix_rewriter.h"

namespace {

constexpr std::size_t corpus_size = std::size_t{16} << 20;

void rewrite_corpus(benchmark::State& state, corpus_kind kind, scan_path path) {
  const std::string input = make_corpus(kind, corpus_size);
  // Declared outside the loop and alive until after fclose, since the stream uses this memory as
  // its buffer until it is closed.
  std::vector<char> stream_buffer(std::size_t{1} << 20);
  std::FILE* sink = std::fopen("/dev/null", "wb");
  if (sink == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  (void)std::setvbuf(sink, stream_buffer.data(), _IOFBF, stream_buffer.size());
  // The flush belongs to the timed work: without it, up to 1 MiB of one pass's output would be
  // left for the next to write.
  for (auto _ : state) {
    rewrite_prefixes_by(path, input.data(), static_cast<std::int32_t>(input.size()), sink);
    (void)std::fflush(sink);
  }
  (void)std::fclose(sink);
  // Throughput counts input bytes, not the longer output, so the figures of different paths and
  // block sizes compare.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void stream_corpus(benchmark::State& state, corpus_kind kind, std::size_t block_size) {
  const std::string input = make_corpus(kind, corpus_size);
  std::FILE* sink = std::fopen("/dev/null", "wb");
  if (sink == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  (void)std::setvbuf(sink, nullptr, _IONBF, 0);
  // The sink is unbuffered, so output is gathered here and not a second time in the stream.
  std::vector<char> gather(rewrite_block_size);
  rewrite_sink to_file;
  to_file.context = sink;
  // The lambda captures nothing; the stream reaches it through context.
  to_file.write = [](void* context, const char* bytes, std::size_t count) {
    (void)std::fwrite(bytes, 1, count, static_cast<std::FILE*>(context));
  };
  for (auto _ : state) {
    // Each pass needs its own stream, fed the blocks in order and then finished.
    prefix_stream stream(to_file, gather);
    for (std::size_t at = 0; at < input.size(); at += block_size) {
      // The last block may be short. Here 16 MiB divides evenly, giving 256 feeds of 64 KiB or 16
      // of 1 MiB.
      stream.feed(input.data() + at, std::min(block_size, input.size() - at));
    }
    stream.finish();
  }
  (void)std::fclose(sink);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

const char* path_name(scan_path path) {
  switch (path) {
    case scan_path::portable: return "portable";
    case scan_path::sse2: return "sse2";
    case scan_path::avx2: return "avx2";
    case scan_path::neon: return "neon";
  }
  // Reached only by a value outside the cases above; with no default label, compilers can warn
  // when an enumerator lacks a case.
  return "?";
}

void register_benchmarks() {
  const std::pair<const char*, corpus_kind> corpora[] = {{"dense_source", corpus_kind::dense_source},
                                                         {"plain_source", corpus_kind::plain_source},
                                                         {"random_bytes", corpus_kind::random_bytes},
                                                         {"back_to_back", corpus_kind::back_to_back}};
  for (const auto& [name, kind] : corpora) {
    // Only the paths reported as available are registered, so the list of benchmarks can differ
    // between machines.
    for (const scan_path path : available_scan_paths()) {
      benchmark::RegisterBenchmark((std::string("rewrite/") + name + "/" + path_name(path)).c_str(),
                                   rewrite_corpus, kind, path)
          ->Unit(benchmark::kMillisecond);
    }
    for (const std::size_t block_size : {std::size_t{64} << 10, std::size_t{1} << 20}) {
      // The size is shown in KiB by the shift: 1 << 20 gives stream/dense_source/1024KiB.
      benchmark::RegisterBenchmark((std::string("stream/") + name + "/" + std::to_string(block_size >> 10) + "KiB").c_str(),
                                   stream_corpus, kind, block_size)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Registration must come before the run, which picks from the registered names. Initialize takes
  // out the library's own flags, so whatever is left over is reported as an error.
  register_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
