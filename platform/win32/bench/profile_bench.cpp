// One key looked up in a profile file whose section holds many keys, by the program's call: what a
// window pays per text it translates from a language file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "profile.h"
#include "sysroot.h"

namespace {

void BM_LookupInASectionOfManyKeys(benchmark::State& state) {
  kvplat::ScopedSystemRoot root;
  const auto path = root.path() / "drive_c" / "lang.ini";
  const int keys = static_cast<int>(state.range(0));
  {
    std::ofstream out(path, std::ios::binary);
    out << "[VEXPANEL]\r\n";
    for (int i = 0; i < keys; ++i) out << "Extra.Entry" << i << ".Caption=Zusatztext " << i << "\r\n";
  }
  // A file changed moments ago is compared again on every read; a language file is older than that.
  const struct timespec past[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), past, 0);
  const std::string key = "Extra.Entry" + std::to_string(keys - 1) + ".Caption";
  char text[256];
  for (auto _ : state) {
    const DWORD n = GetPrivateProfileStringA("VEXPANEL", key.c_str(), "", text, sizeof text, "C:\\lang.ini");
    if (n == 0) {
      state.SkipWithError("the key was not found");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_LookupInASectionOfManyKeys)->Arg(100)->Arg(10000);

}  // namespace
