// Streaming pages through the write store, as the writer does with a large
// table (a million rows fill some tens of thousands of pages): append pages
// in order, now and then rewrite an early page (a usage map, a TDEF), then
// commit. Args: pages, database key (0 = pages stored plain).
//
//   write_store_bench    (scratch file in QUILLORY_TEST_TMP, else /tmp)

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "jet/write/write_store.h"

namespace quillory::jet {
namespace {

namespace fs = std::filesystem;

std::string ScratchFile() {
  const char* tmp = std::getenv("QUILLORY_TEST_TMP");
  fs::path dir = tmp ? fs::path(tmp) : fs::temp_directory_path();
  fs::create_directories(dir);
  return (dir / "bench.mdb").string();
}

void BM_AppendAndCommit(benchmark::State& state) {
  const uint32_t pages = uint32_t(state.range(0));
  const uint32_t key = uint32_t(state.range(1));
  const std::string path = ScratchFile();
  std::vector<uint8_t> page(4096, 0x5A);
  for (auto _ : state) {
    std::unique_ptr<WritableFile> file;
    if (!CreateFileForWrite(path, CreateMode::kReplace, &file).ok()) {
      state.SkipWithError("cannot create the scratch file");
      break;
    }
    WriteStore store(std::move(file), 4096, key);
    uint32_t n = 0;
    for (uint32_t i = 0; i < pages; ++i) {
      page[8] = uint8_t(i);
      if (!store.AppendPage(page.data(), &n).ok()) break;
      if (i % 64 == 63) store.WritePage(1 + i % 4, page.data());
    }
    if (!store.Commit().ok()) state.SkipWithError("commit failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * pages * 4096);
  fs::remove(path);
}
BENCHMARK(BM_AppendAndCommit)->Args({25000, 0})->Args({25000, 0x5A3C19E7})->Unit(benchmark::kMillisecond);

// Opening an existing file copies it: the fixed cost of a write session.
void BM_OpenCopy(benchmark::State& state) {
  const std::string path = ScratchFile();
  {
    std::unique_ptr<WritableFile> file;
    CreateFileForWrite(path, CreateMode::kReplace, &file);
    std::vector<uint8_t> chunk(1 << 20, 0x33);
    for (int64_t mb = 0; mb < state.range(0); ++mb) file->WriteAt(uint64_t(mb) << 20, chunk.data(), chunk.size());
    file->Commit();
  }
  for (auto _ : state) {
    std::unique_ptr<WritableFile> file;
    if (!OpenFileForWrite(path, &file).ok()) state.SkipWithError("open failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * (state.range(0) << 20));
  fs::remove(path);
}
BENCHMARK(BM_OpenCopy)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillory::jet

BENCHMARK_MAIN();
