// Controller protocol: the command engine.
//
// KvSendCommand is the only way the driver sends a command frame and receives its response: one command
// at a time per device, a resynchronisation byte after a lone refusal, two attempts, the response taken
// from ResponseQueue while the read loop runs or read byte by byte from the port while it does not, and
// the log lines. Multi-command sequences (begin ... end) hold the device's command sequence from their
// first command to their last, so commands of other threads never land inside them. A closing state
// (removal, power-down) makes waiting and new callers fail instead of running two commands at once.
#include <cstdarg>
#include <cstring>

#include "kvcomtch.h"

namespace {

// Skip limits of the engine's own reading: bytes before the echo of the command byte.
constexpr ULONG KV_SKIP_LIMIT_BEGIN = 600;
constexpr ULONG KV_SKIP_LIMIT = 6;

LARGE_INTEGER RelativeMs(ULONG Milliseconds) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = -static_cast<LONGLONG>(Milliseconds) * 10000;
  return timeout;
}

// Formats one line into a buffer of its own and appends it to the driver log.
VOID KvLogLine(PCSTR Format, ...) {
  CHAR line[256];
  va_list args;
  va_start(args, Format);
  RtlStringCbVPrintfA(line, sizeof(line), Format, args);
  va_end(args);
  KvLog(line);
}

// "<prefix>[0x..]...[0x..]\r\n" for Length bytes.
VOID KvLogBytes(PCSTR Prefix, const UCHAR* Bytes, ULONG Length) {
  CHAR line[256];
  SIZE_T used = 0;
  RtlStringCbPrintfA(line, sizeof(line), "%s", Prefix);
  for (ULONG i = 0; i < Length; ++i) {
    used = strlen(line);
    RtlStringCbPrintfA(line + used, sizeof(line) - used, "[0x%02X]", Bytes[i]);
  }
  used = strlen(line);
  RtlStringCbPrintfA(line + used, sizeof(line) - used, "\r\n");
  KvLog(line);
}

// Takes the engine for one command: returns FALSE without it when the engine is closed. A caller that
// finds a command running waits for CommandDone; each ended command lets one waiting caller try again.
// IRQL: PASSIVE_LEVEL.
BOOLEAN KvAcquireEngine(PKV_DEVICE_EXTENSION DeviceExtension, BOOLEAN LogOn) {
  BOOLEAN logged = FALSE;
  for (;;) {
    if (ReadAcquire(&DeviceExtension->CommandClosing)) {
      KeSetEvent(&DeviceExtension->CommandDone, IO_NO_INCREMENT, FALSE);
      return FALSE;
    }
    if (InterlockedExchange(&DeviceExtension->CommandBusy, 1) == 0) {
      if (!ReadAcquire(&DeviceExtension->CommandClosing)) return TRUE;
      InterlockedExchange(&DeviceExtension->CommandBusy, 0);
      KeSetEvent(&DeviceExtension->CommandDone, IO_NO_INCREMENT, FALSE);
      return FALSE;
    }
    if (LogOn && !logged) {
      KvLog("Send Command : Waiting previous command finish ...\r\n");
      logged = TRUE;
    }
    KeWaitForSingleObject(&DeviceExtension->CommandDone, Executive, KernelMode, FALSE, nullptr);
  }
}

// Frees the engine first, then lets one waiting caller in: a caller woken before the engine is free
// would wait again for a signal that has already been given.
VOID KvReleaseEngine(PKV_DEVICE_EXTENSION DeviceExtension) {
  InterlockedExchange(&DeviceExtension->CommandBusy, 0);
  KeSetEvent(&DeviceExtension->CommandDone, IO_NO_INCREMENT, FALSE);
}

// Sub-step of an attempt while the read loop does not run: reads the port one byte per read. Bytes
// before the command byte are skipped, up to SkipLimit; the command byte and what follows are stored
// until FrameLength bytes are in Response. A read that fails or times out ends the collection, and so
// does a run of SkipLimit reads that bring no byte. Returns the number of bytes stored.
ULONG KvCollectFromPort(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR Command, PUCHAR Response, ULONG FrameLength,
                        ULONG SkipLimit) {
  ULONG stored = 0;
  ULONG skipped = 0;
  ULONG empty = 0;
  while (stored < FrameLength && skipped < SkipLimit) {
    UCHAR byte = 0;
    ULONG bytesRead = 0;
    NTSTATUS status = KvReadPortByte(DeviceExtension, &byte, &bytesRead);
    if (!NT_SUCCESS(status) || status == STATUS_TIMEOUT) break;
    if (bytesRead == 0) {
      if (++empty >= SkipLimit) break;
      continue;
    }
    if (stored == 0 && byte != Command) {
      ++skipped;
      continue;
    }
    Response[stored++] = byte;
  }
  return stored;
}

// Sub-step of an attempt while the read loop runs: up to two queued responses; the first whose r0 is
// the command byte is the answer.
BOOLEAN KvTakeQueuedAnswer(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR Command, PUCHAR Response) {
  BOOLEAN matched = FALSE;
  for (int wait = 0; wait < 2 && !matched; ++wait) {
    if (!KvWaitResponse(DeviceExtension, Response)) break;
    matched = Response[0] == Command;
  }
  WriteUCharRelease(&DeviceExtension->AwaitedCommand, 0);
  return matched;
}

}  // namespace

// Sets up the engine's fields when the device is added. IRQL: PASSIVE_LEVEL.
VOID KvInitProtocol(PKV_DEVICE_EXTENSION DeviceExtension) {
  DeviceExtension->CommandTimeout = KV_COMMAND_TIMEOUT_MS;
  DeviceExtension->InResponse = 0;
  DeviceExtension->ResponseCount = 0;
  DeviceExtension->AwaitedCommand = 0;
  DeviceExtension->ResyncPending = 0;
  DeviceExtension->CommandBusy = 0;
  DeviceExtension->CommandClosing = 0;
  KeInitializeEvent(&DeviceExtension->CommandDone, SynchronizationEvent, FALSE);
  KeInitializeEvent(&DeviceExtension->ResponseArrived, SynchronizationEvent, FALSE);
  KeInitializeSpinLock(&DeviceExtension->ResponseLock);
  InitializeListHead(&DeviceExtension->ResponseQueue);
  DeviceExtension->ResponseQueueDepth = 0;
  KeInitializeSpinLock(&DeviceExtension->SequenceLock);
  DeviceExtension->SequenceOwner = nullptr;
  DeviceExtension->SequenceDepth = 0;
  KeInitializeEvent(&DeviceExtension->SequenceFreed, SynchronizationEvent, FALSE);
  DeviceExtension->DeviceInfoBusy = 0;
  DeviceExtension->DetectionHold = 0;
  KeInitializeEvent(&DeviceExtension->SettleEvent, SynchronizationEvent, FALSE);
  KeInitializeTimer(&DeviceExtension->SettleTimer);
  KeInitializeDpc(&DeviceExtension->SettleDpc, KvSettleTimerDpc, &DeviceExtension->SettleEvent);
}

VOID KvOpenCommands(PKV_DEVICE_EXTENSION DeviceExtension) {
  InterlockedExchange(&DeviceExtension->CommandClosing, 0);
}

// Every caller waiting for the engine or the sequence wakes, in turn, and fails.
VOID KvCloseCommands(PKV_DEVICE_EXTENSION DeviceExtension) {
  InterlockedExchange(&DeviceExtension->CommandClosing, 1);
  KeSetEvent(&DeviceExtension->CommandDone, IO_NO_INCREMENT, FALSE);
  KeSetEvent(&DeviceExtension->SequenceFreed, IO_NO_INCREMENT, FALSE);
}

BOOLEAN KvAcquireSequence(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  PKTHREAD self = KeGetCurrentThread();
  for (;;) {
    if (ReadAcquire(&DeviceExtension->CommandClosing)) {
      KeSetEvent(&DeviceExtension->SequenceFreed, IO_NO_INCREMENT, FALSE);
      return FALSE;
    }
    KIRQL oldIrql;
    KeAcquireSpinLock(&DeviceExtension->SequenceLock, &oldIrql);
    BOOLEAN taken = DeviceExtension->SequenceOwner == nullptr || DeviceExtension->SequenceOwner == self;
    if (taken) {
      DeviceExtension->SequenceOwner = self;
      ++DeviceExtension->SequenceDepth;
    }
    KeReleaseSpinLock(&DeviceExtension->SequenceLock, oldIrql);
    if (taken) return TRUE;
    KeWaitForSingleObject(&DeviceExtension->SequenceFreed, Executive, KernelMode, FALSE, nullptr);
  }
}

VOID KvReleaseSequence(PKV_DEVICE_EXTENSION DeviceExtension) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->SequenceLock, &oldIrql);
  BOOLEAN freed = FALSE;
  if (DeviceExtension->SequenceDepth != 0 && --DeviceExtension->SequenceDepth == 0) {
    DeviceExtension->SequenceOwner = nullptr;
    freed = TRUE;
  }
  KeReleaseSpinLock(&DeviceExtension->SequenceLock, oldIrql);
  if (freed) KeSetEvent(&DeviceExtension->SequenceFreed, IO_NO_INCREMENT, FALSE);
}

// The oldest queued response, taken off the queue (the caller frees it), or null.
// IRQL: up to DISPATCH_LEVEL; takes ResponseLock.
PKV_RESPONSE KvPopResponse(PKV_DEVICE_EXTENSION DeviceExtension) {
  PKV_RESPONSE response = nullptr;
  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->ResponseLock, &oldIrql);
  if (!IsListEmpty(&DeviceExtension->ResponseQueue)) {
    PLIST_ENTRY entry = RemoveHeadList(&DeviceExtension->ResponseQueue);
    --DeviceExtension->ResponseQueueDepth;
    response = CONTAINING_RECORD(entry, KV_RESPONSE, Entry);
  }
  KeReleaseSpinLock(&DeviceExtension->ResponseLock, oldIrql);
  return response;
}

// Frees every queued response: at the start of each command and when the device goes away.
VOID KvFlushResponses(PKV_DEVICE_EXTENSION DeviceExtension) {
  LIST_ENTRY taken;
  InitializeListHead(&taken);
  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->ResponseLock, &oldIrql);
  while (!IsListEmpty(&DeviceExtension->ResponseQueue)) {
    InsertTailList(&taken, RemoveHeadList(&DeviceExtension->ResponseQueue));
  }
  DeviceExtension->ResponseQueueDepth = 0;
  KeReleaseSpinLock(&DeviceExtension->ResponseLock, oldIrql);

  while (!IsListEmpty(&taken)) {
    ExFreePoolWithTag(CONTAINING_RECORD(RemoveHeadList(&taken), KV_RESPONSE, Entry), KV_POOL_TAG);
  }
}

// Takes the oldest response, waiting up to CommandTimeout for one. TRUE when a response other than a
// refusal was taken; its six bytes are in Buffer. IRQL: PASSIVE_LEVEL.
BOOLEAN KvWaitResponse(PKV_DEVICE_EXTENSION DeviceExtension, PUCHAR Buffer) {
  PAGED_CODE();
  PKV_RESPONSE response = KvPopResponse(DeviceExtension);
  if (response == nullptr) {
    LARGE_INTEGER timeout = RelativeMs(ReadUShortAcquire(&DeviceExtension->CommandTimeout));
    KeWaitForSingleObject(&DeviceExtension->ResponseArrived, Executive, KernelMode, FALSE, &timeout);
    response = KvPopResponse(DeviceExtension);
    if (response == nullptr) return FALSE;
  }
  const BOOLEAN answered = response->Bytes[0] != KV_REFUSAL;
  if (answered) RtlCopyMemory(Buffer, response->Bytes, sizeof(response->Bytes));
  ExFreePoolWithTag(response, KV_POOL_TAG);
  return answered;
}

// Sends one command frame (FrameLength bytes: 6, Nash frames 5) and, with a Response buffer of 6 bytes,
// awaits its answer. TRUE when a matching valid answer arrived, or when none was awaited.
// IRQL: PASSIVE_LEVEL; no spin lock may be held.
BOOLEAN KvSendCommand(PKV_DEVICE_EXTENSION DeviceExtension, const UCHAR* Frame, PUCHAR Response,
                      ULONG FrameLength) {
  PAGED_CODE();
  if (FrameLength == 0 || FrameLength > KV_FRAME_LENGTH) return FALSE;
  const UCHAR command = Frame[0];
  const ULONG threshold = (command == KV_CMD_EEPROM_READ || (command & 0xF0) == KV_CMD_NASH_BLOCK_READ) ? 2 : 3;
  const BOOLEAN logOn = DeviceExtension->DbgLevel > threshold;
  const ULONG skipLimit = command == KV_CMD_BEGIN ? KV_SKIP_LIMIT_BEGIN : KV_SKIP_LIMIT;

  if (logOn) KvLogBytes("Send Command :", Frame, FrameLength);

  if (!KvAcquireSequence(DeviceExtension)) {
    if (logOn) KvLogLine("Get Response (%s) :\r\n", "FAIL");
    return FALSE;
  }
  if (!KvAcquireEngine(DeviceExtension, logOn)) {
    KvReleaseSequence(DeviceExtension);
    if (logOn) KvLogLine("Get Response (%s) :\r\n", "FAIL");
    return FALSE;
  }

  if (ReadUCharAcquire(&DeviceExtension->ResyncPending)) {
    const UCHAR resync = KV_RESYNC_BYTE;
    KvWritePort(DeviceExtension, &resync, 1);
    WriteUCharRelease(&DeviceExtension->ResyncPending, 0);
    if (logOn) KvLog("Send Command : Syncing ...\r\n");
  }

  KvFlushResponses(DeviceExtension);

  BOOLEAN success = FALSE;
  for (int attempt = 0; attempt < 2 && !success; ++attempt) {
    KeResetEvent(&DeviceExtension->ResponseArrived);
    KvPurgeRx(DeviceExtension);
    // Awaited before the frame leaves, so that an answer as fast as the line is still recognised.
    WriteUCharRelease(&DeviceExtension->AwaitedCommand, command);
    KvWritePort(DeviceExtension, Frame, FrameLength);

    if (Response == nullptr) {
      success = TRUE;
      break;
    }

    RtlZeroMemory(Response, FrameLength);
    KvSetReadTimeouts(DeviceExtension, KV_POLL_READ_TIMEOUT_MS);
    if (ReadUCharAcquire(&DeviceExtension->Started)) {
      success = KvTakeQueuedAnswer(DeviceExtension, command, Response);
    } else {
      const ULONG stored = KvCollectFromPort(DeviceExtension, command, Response, FrameLength, skipLimit);
      success = stored == FrameLength && FrameLength == KvFrameLength(KvGetFamily(DeviceExtension)) &&
                KvValidateResponse(DeviceExtension, Response);
    }
    KvSetReadTimeouts(DeviceExtension, 0);
  }

  if (logOn) {
    KvLogBytes(success ? "Get Response (OK) :" : "Get Response (FAIL) :", Response, Response ? FrameLength : 0);
  }

  KvReleaseEngine(DeviceExtension);
  KvReleaseSequence(DeviceExtension);
  return success;
}
