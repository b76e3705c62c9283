// Writes the seed corpora of the fuzz targets under the given directory, one subdirectory per target:
// fuzz_parse_<family> gets strokes recorded from the family's simulated controller (serial mouse, HID
// with touch reports, five sub-devices with the clock moving) and the controller's answers to its
// commands; fuzz_control gets, per family, reads of every parameter, writes of a few, a pended touch
// wait that a touch completes, and the raw command and response pair.
//
//   fuzz_seeds <directory>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvsim/controller.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr kvsim::Family kFamilies[] = {kvsim::Family::Atik, kvsim::Family::Ross, kvsim::Family::Vega,
                                       kvsim::Family::Lyra, kvsim::Family::Nash};
constexpr const char* kNames[] = {"atik", "ross", "vega", "lyra", "nash"};

void Write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A short stroke: down, a few moves, up (two contacts on the multi-touch family).
Bytes Stroke(kvsim::Family family) {
  kvsim::ControllerConfig config = kvsim::ControllerConfig::For(family);
  config.keepLog = false;
  kvsim::Controller controller(config);
  const int contacts = family == kvsim::Family::Lyra ? 2 : 1;
  for (int c = 0; c < contacts; ++c) controller.TouchDown(c, {0.2, 0.2 + 0.3 * c});
  Bytes stream;
  for (int step = 0; step < 6; ++step) {
    controller.Advance(config.reportPeriodMs);
    for (int c = 0; c < contacts; ++c) controller.MoveTo(c, {0.2 + 0.1 * step, 0.2 + 0.3 * c + 0.05 * step});
    const Bytes bytes = controller.TakeOutput();
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  controller.LiftAll();
  controller.Advance(100);
  const Bytes bytes = controller.TakeOutput();
  stream.insert(stream.end(), bytes.begin(), bytes.end());
  return stream;
}

// The controller's answer to one command frame.
Bytes Answer(kvsim::Family family, const Bytes& frame) {
  kvsim::ControllerConfig config = kvsim::ControllerConfig::For(family);
  config.keepLog = false;
  config.beginSettleMs = 0;
  kvsim::Controller controller(config);
  kvsim::LineSettings line;
  line.baud = config.baud;
  controller.Receive(frame, line);
  controller.Advance(200);
  return controller.TakeOutput();
}

Bytes CommandFrame(kvsim::Family family, std::uint8_t command) {
  if (family == kvsim::Family::Nash) return {command, 0, 0, 0, 0};
  return kvsim::Frame6(command, 0, 0, 0, family == kvsim::Family::Ross && command == 0xF0 ? 1 : 0);
}

void ParseSeeds(const fs::path& root, int index) {
  const kvsim::Family family = kFamilies[index];
  const fs::path dir = root / (std::string("fuzz_parse_") + kNames[index]);
  const Bytes stroke = Stroke(family);
  // Set-up bytes: mouse emulation; HID with touch reports; five sub-devices with the clock moving.
  const std::uint8_t setups[] = {0x00, 0x03, 0x14};
  for (std::uint8_t setup : setups) {
    Bytes seed{setup, 0};
    seed.insert(seed.end(), stroke.begin(), stroke.end());
    Write(dir, "stroke_" + std::to_string(setup), seed);
  }
  const std::uint8_t commands[] = {0xF0, 0xF1, 0xEE, 0xED, 0xE5, 0xFF, 0xF6, 0xF2};
  for (std::uint8_t command : commands) {
    const Bytes answer = Answer(family, CommandFrame(family, command));
    if (answer.empty()) continue;
    Bytes seed{0x08, command};
    seed.insert(seed.end(), answer.begin(), answer.end());
    seed.insert(seed.end(), stroke.begin(), stroke.begin() + std::min<std::size_t>(stroke.size(), 12));
    Write(dir, "answer_" + std::to_string(command), seed);
  }
}

// One request operation of the control target: code index, lengths, input.
void Request(Bytes& seed, std::uint8_t index, std::uint8_t inputLength, std::uint8_t outputLength,
             const Bytes& input = {}) {
  seed.insert(seed.end(), {0x00, index, inputLength, outputLength});
  seed.insert(seed.end(), input.begin(), input.end());
}

void ControlSeeds(const fs::path& root, int index) {
  const fs::path dir = root / "fuzz_control";
  const auto family = static_cast<std::uint8_t>(index);
  // Every parameter read once, in three seeds.
  for (int part = 0; part < 3; ++part) {
    Bytes seed{family, 0};
    for (int code = part * 40; code < (part + 1) * 40 && code < 120; ++code) {
      if (code == 18 || code == 81 || code == 97) continue;  // the waits have seeds of their own
      Request(seed, static_cast<std::uint8_t>(code), 0, 4);
    }
    Write(dir, std::string("reads_") + kNames[index] + "_" + std::to_string(part), seed);
  }
  // Writes of a few values.
  Bytes writes{family, 0};
  Request(writes, 9, 4, 0, {3, 0, 0, 0});
  Request(writes, 13, 4, 0, {2, 0, 0, 0});
  Request(writes, 87, 4, 4, {0x20, 0x1F, 0xE0, 0x2E});
  Request(writes, 94, 4, 0, {2, 0, 0, 0});
  Request(writes, 105, 4, 0, {7, 0, 0, 0});
  Request(writes, 21, 16, 0, {0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x30, 0, 0, 0, 0x40, 0, 0, 0});
  Write(dir, std::string("writes_") + kNames[index], writes);
  // A pended touch wait and a raw packet wait, then a touch and time.
  Bytes waits{family, 0};
  Request(waits, 18, 0, 4);
  Request(waits, 81, 0, 6);
  waits.insert(waits.end(), {0xF0, 0x80, 0x80, 0xFC, 50, 0xF8, 0xFC, 200});
  Write(dir, std::string("waits_") + kNames[index], waits);
  // The raw command and its response.
  Bytes raw{family, 0};
  const Bytes frame = CommandFrame(kFamilies[index], 0xEE);
  Request(raw, 98, static_cast<std::uint8_t>(frame.size()), 0, frame);
  Request(raw, 99, 0, 6);
  Write(dir, std::string("raw_") + kNames[index], raw);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <directory>\n");
    return 2;
  }
  const fs::path root = argv[1];
  for (int index = 0; index < 5; ++index) {
    ParseSeeds(root, index);
    ControlSeeds(root, index);
  }
  return 0;
}
