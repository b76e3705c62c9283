// The HID class's side of the benchmarks: takes every queued report off the driver's report queue.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "kvcomtch.h"
#include "../tests/path_harness.h"

inline int64_t DrainReports(PKV_REPORT_QUEUE queue) {
  int64_t drained = 0;
  for (;;) {
    PKV_REPORT_RECORD record = kvtest::TakeQueuedReport(queue);
    if (!record) return drained;
    benchmark::DoNotOptimize(record->Report[0]);
    KvFreeReport(record);
    ++drained;
  }
}
