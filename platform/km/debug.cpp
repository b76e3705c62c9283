// DbgPrint capture, the speaker's record and its sink.
#include "debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "km_internal.h"
#include "testing.h"

namespace kvplat::km {
namespace {

// What is kept for tests is bounded, so a machine that prints for hours keeps no more: the newest
// kKeptText bytes of DbgPrint output (up to twice that before the older half is dropped) and the newest
// kKeptBeeps beeps.
constexpr std::size_t kKeptText = 64 * 1024;
constexpr std::size_t kKeptBeeps = 1024;

struct DebugOutput {
  std::mutex lock;  // guards text and beeps
  std::string text;
  std::deque<BeepRecord> beeps;
};

// The sink is called outside every lock but this one, which SetBeepSink takes exclusively to swap it:
// once the swap is done no call of the old sink is running.
struct Speaker {
  std::shared_mutex lock;  // guards sink
  BeepSink sink;
};

Speaker& TheSpeaker() {
  static Speaker* speaker = new Speaker;
  return *speaker;
}

DebugOutput& Output() {
  static DebugOutput* output = new DebugOutput;
  return *output;
}

bool EchoToStderr() {
  const char* env = std::getenv("KV_DBGPRINT");
  return env && std::strcmp(env, "1") == 0;
}

void Print(PCSTR format, va_list args) {
  const std::string text = NarrowBytes(FormatKernel(nullptr, format, false, args));
  DebugOutput& out = Output();
  std::lock_guard guard(out.lock);
  out.text += text;
  if (out.text.size() > 2 * kKeptText) out.text.erase(0, out.text.size() - kKeptText);
  if (EchoToStderr()) std::fputs(text.c_str(), stderr);
}

}  // namespace

std::string DbgPrintOutput() {
  std::lock_guard guard(Output().lock);
  return Output().text;
}

void ClearDbgPrintOutput() {
  std::lock_guard guard(Output().lock);
  Output().text.clear();
}

std::vector<BeepRecord> Beeps() {
  std::lock_guard guard(Output().lock);
  return {Output().beeps.begin(), Output().beeps.end()};
}

void SetBeepSink(BeepSink sink) {
  std::unique_lock guard(TheSpeaker().lock);
  TheSpeaker().sink = std::move(sink);
}

void ResetDebugOutput() {
  SetBeepSink(nullptr);
  std::lock_guard guard(Output().lock);
  Output().text.clear();
  Output().beeps.clear();
}

}  // namespace kvplat::km

ULONG DbgPrint(PCSTR Format, ...) {
  va_list args;
  va_start(args, Format);
  kvplat::km::Print(Format, args);
  va_end(args);
  return STATUS_SUCCESS;
}

ULONG DbgPrintEx(ULONG, ULONG, PCSTR Format, ...) {
  va_list args;
  va_start(args, Format);
  kvplat::km::Print(Format, args);
  va_end(args);
  return STATUS_SUCCESS;
}

BOOLEAN HalMakeBeep(ULONG Frequency) {
  auto& out = kvplat::km::Output();
  {
    std::lock_guard guard(out.lock);
    if (out.beeps.size() == kvplat::km::kKeptBeeps) out.beeps.pop_front();
    out.beeps.push_back({Frequency, kvplat::MonotonicNow()});
  }
  auto& speaker = kvplat::km::TheSpeaker();
  std::shared_lock guard(speaker.lock);
  if (speaker.sink) speaker.sink(kvplat::km::CurrentRoutineOrigin(), Frequency);
  return TRUE;
}
