// Controller protocol: frame checksum, response validation and the byte parser.
//
// The read path hands every received byte to KvParseByte. The parser cuts the stream into touch
// packets, written into the device's current sample record, and command responses, validated and queued
// for the command engine (command.cpp). Its state is the sample's byte count, InResponse, ResponseBytes
// and ResponseCount; one byte is parsed at a time per device, so that state needs no lock.
#include "kvcomtch.h"

namespace {

// A packet header of the five-sub-device controllers that releases the previous touch when it comes
// more than 50 ms after the last packet (100 ns units).
constexpr LONGLONG KV_LATE_RELEASE_TIME = 500000;

BOOLEAN IsTouchingHeader(KV_FAMILY Family, UCHAR Byte) {
  return Family == KvFamilyNash ? Byte == 0xFF : (Byte >> 4) == 0x7;
}

// Five sub-devices (Vega, Nash): before a header starts its packet, a touching header puts the pending
// release off until 160 ms after itself (its packet, once complete, sets it again; a packet that never
// completes cannot hold the contact down), and a header that comes late releases the previous touch
// first, the way the read path processes a packet in this mode.
VOID KvLateRelease(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample, KV_FAMILY Family, UCHAR Header) {
  if ((DeviceExtension->DriverFlags & KV_DRIVER_FLAG_SUB_DEVICES) == 0) return;
  if (Family != KvFamilyVega && Family != KvFamilyNash) return;

  if (IsTouchingHeader(Family, Header)) KvArmSubDeviceFlush(DeviceExtension);

  if (DeviceExtension->LastSampleTime == 0) return;
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  if (now.QuadPart - DeviceExtension->LastSampleTime <= KV_LATE_RELEASE_TIME) return;

  Sample->Touching = 0;
  PKV_SAMPLE contact = &DeviceExtension->ContactSamples[Sample->ContactId & 0x0F];
  *contact = *Sample;
  KvProcessSample(DeviceExtension, contact);
  *Sample = *contact;
}

VOID KvStartPacket(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample, KV_FAMILY Family, UCHAR Header) {
  DeviceExtension->InResponse = 0;
  Sample->Touching = IsTouchingHeader(Family, Header) ? 1 : 0;
  Sample->ContactId = Family == KvFamilyNash ? 0 : (Header & 0x0F);
  Sample->PacketBytes[0] = Header;
  Sample->ByteCount = 1;
}

VOID KvStartResponse(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR Byte) {
  DeviceExtension->InResponse = 1;
  DeviceExtension->ResponseBytes[0] = Byte;
  DeviceExtension->ResponseCount = 1;
}

// Appends a validated response to ResponseQueue and signals ResponseArrived. A response that finds the
// queue full, or no memory for its record, is lost.
// IRQL: up to DISPATCH_LEVEL; takes ResponseLock.
VOID KvQueueResponse(PKV_DEVICE_EXTENSION DeviceExtension, const UCHAR* Bytes, ULONG Length) {
  auto* response = static_cast<PKV_RESPONSE>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KV_RESPONSE), KV_POOL_TAG));
  if (response == nullptr) return;
  RtlZeroMemory(response->Bytes, sizeof(response->Bytes));
  RtlCopyMemory(response->Bytes, Bytes, Length);

  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->ResponseLock, &oldIrql);
  BOOLEAN queued = DeviceExtension->ResponseQueueDepth < KV_RESPONSE_QUEUE_LIMIT;
  if (queued) {
    InsertTailList(&DeviceExtension->ResponseQueue, &response->Entry);
    ++DeviceExtension->ResponseQueueDepth;
  }
  KeReleaseSpinLock(&DeviceExtension->ResponseLock, oldIrql);

  if (!queued) {
    ExFreePoolWithTag(response, KV_POOL_TAG);
    return;
  }
  KeSetEvent(&DeviceExtension->ResponseArrived, IO_NO_INCREMENT, FALSE);
}

// A response byte. The length is taken anew for every byte (the model code may change under a response)
// and the buffer is never written past its end.
VOID KvCollectResponse(PKV_DEVICE_EXTENSION DeviceExtension, KV_FAMILY Family, UCHAR Byte) {
  LONG count = DeviceExtension->ResponseCount;
  if (count >= 0 && count < static_cast<LONG>(sizeof(DeviceExtension->ResponseBytes))) {
    DeviceExtension->ResponseBytes[count] = Byte;
  }
  DeviceExtension->ResponseCount = ++count;
  if (count < static_cast<LONG>(KvFrameLength(Family)) && count < static_cast<LONG>(KV_FRAME_LENGTH)) return;

  DeviceExtension->ResponseCount = 0;
  DeviceExtension->InResponse = 0;
  // Cleared before the response is queued: once ResponseArrived is signalled the engine may already be
  // awaiting its next command, whose byte must not be wiped out here.
  WriteUCharRelease(&DeviceExtension->AwaitedCommand, 0);
  if (count == static_cast<LONG>(KvFrameLength(Family)) &&
      KvValidateResponse(DeviceExtension, DeviceExtension->ResponseBytes)) {
    KvQueueResponse(DeviceExtension, DeviceExtension->ResponseBytes, static_cast<ULONG>(count));
  }
}

// A byte while no packet and no response is being collected.
VOID KvParseIdleByte(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample, KV_FAMILY Family, UCHAR Byte) {
  const UCHAR awaited = ReadUCharAcquire(&DeviceExtension->AwaitedCommand);
  switch (Family) {
    case KvFamilyAtik:
    case KvFamilyRoss:
      if (Byte == 0x70 || Byte == 0x71 || Byte == 0x40 || Byte == 0x41) {
        KvStartPacket(DeviceExtension, Sample, Family, Byte);
      } else if ((Byte >> 4) == 0xF || (Byte >> 4) == 0xE || Byte == KV_REFUSAL) {
        KvStartResponse(DeviceExtension, Byte);
      }
      return;

    case KvFamilyVega:
    case KvFamilyLyra:
      // On Vega the awaited byte or a refusal ends the step. On Lyra they do not: a byte that is also a
      // packet header (high nibble 7 or 3) then starts its packet, so a touch is never taken for the
      // answer of a raw command whose byte looks like a header.
      if (awaited != 0) {
        if (Byte == awaited) {
          KvStartResponse(DeviceExtension, Byte);
          if (Family == KvFamilyVega) return;
        } else if (Byte == KV_REFUSAL) {
          WriteUCharRelease(&DeviceExtension->ResyncPending, 1);
          if (Family == KvFamilyVega) return;
        }
      }
      if (Family == KvFamilyVega ? (Byte == 0x70 || Byte == 0x30) : ((Byte >> 4) == 0x7 || (Byte >> 4) == 0x3)) {
        KvLateRelease(DeviceExtension, Sample, Family, Byte);
        KvStartPacket(DeviceExtension, Sample, Family, Byte);
      }
      return;

    case KvFamilyNash:
      if (Byte == 0xFF || Byte == 0xBF) {
        KvLateRelease(DeviceExtension, Sample, Family, Byte);
        KvStartPacket(DeviceExtension, Sample, Family, Byte);
      } else if (Byte & 0x80) {
        KvStartResponse(DeviceExtension, Byte);
      }
      return;

    default:
      return;
  }
}

// Bytes 1 to 4 of a Nash packet: 1 and 3 carry three high bits, 2 and 4 seven low bits. A byte that
// breaks this ends the packet (result 1, byte lost, coordinates of the last complete packet). The
// parser itself returns to idle after every complete or ended packet: with five sub-devices a
// not-touching packet is not processed, and a count left behind would take responses for packet bytes.
BOOLEAN KvParseNashByte(PKV_SAMPLE Sample, UCHAR Byte) {
  const ULONG index = Sample->ByteCount;
  const BOOLEAN valid = (index == 1 || index == 3) ? Byte < 8 : (Byte & 0x80) == 0;
  if (!valid) {
    Sample->ByteCount = 0;
    return TRUE;
  }
  Sample->PacketBytes[index] = Byte;
  if (index < 4) {
    Sample->ByteCount = index + 1;
    return FALSE;
  }
  Sample->RawX[0] = Sample->PacketBytes[1] * 128u + Sample->PacketBytes[2];
  Sample->RawY[0] = Sample->PacketBytes[3] * 128u + Sample->PacketBytes[4];
  Sample->ByteCount = 0;
  return TRUE;
}

// The last byte of a 6-byte packet: its checksum.
BOOLEAN KvFinishPacket(PKV_SAMPLE Sample, KV_FAMILY Family, UCHAR Byte) {
  Sample->PacketBytes[5] = Byte;
  Sample->ByteCount = 0;
  if (Byte != KvChecksum(Sample->PacketBytes)) return FALSE;

  const ULONG x = Sample->PacketBytes[1] | (static_cast<ULONG>(Sample->PacketBytes[2]) << 8);
  const ULONG y = Sample->PacketBytes[3] | (static_cast<ULONG>(Sample->PacketBytes[4]) << 8);
  if (Family == KvFamilyLyra) {
    Sample->MultiTouchX = x;
    Sample->MultiTouchY = y;
  } else {
    const ULONG slot = Sample->ContactId != 0 ? 1 : 0;
    Sample->RawX[slot] = x;
    Sample->RawY[slot] = y;
  }
  return TRUE;
}

}  // namespace

KV_FAMILY KvGetFamily(const KV_DEVICE_EXTENSION* DeviceExtension) {
  switch (DeviceExtension->ModelCode) {
    case KV_MODEL_CODE_ATIK: return KvFamilyAtik;
    case KV_MODEL_CODE_ROSS: return KvFamilyRoss;
    case KV_MODEL_CODE_VEGA: return KvFamilyVega;
    case KV_MODEL_CODE_LYRA: return KvFamilyLyra;
    case KV_MODEL_CODE_NASH: return KvFamilyNash;
    default: return KvFamilyOther;
  }
}

ULONG KvFrameLength(KV_FAMILY Family) {
  return Family == KvFamilyNash ? KV_NASH_FRAME_LENGTH : KV_FRAME_LENGTH;
}

UCHAR KvChecksum(const UCHAR Bytes[5]) {
  UCHAR sum = 0;
  for (int i = 0; i < 5; ++i) sum = static_cast<UCHAR>(sum + Bytes[i]);
  return static_cast<UCHAR>(~sum);
}

// A complete response (6 bytes; Nash 5) is valid for the device's family. IRQL: any.
BOOLEAN KvValidateResponse(const KV_DEVICE_EXTENSION* DeviceExtension, const UCHAR* Response) {
  switch (KvGetFamily(DeviceExtension)) {
    case KvFamilyAtik:
    case KvFamilyRoss:
    case KvFamilyVega:
    case KvFamilyLyra:
      return Response[5] == KvChecksum(Response);
    case KvFamilyNash:
      if (Response[0] == KV_CMD_NASH_IDENTIFY) {
        if (Response[1] != 0xD9) return FALSE;
      } else if ((Response[0] & 0x80) == 0 || (Response[1] & 0x80) != 0) {
        return FALSE;
      }
      return ((Response[2] | Response[3] | Response[4]) & 0x80) == 0;
    default:
      return FALSE;
  }
}

// One received byte. Returns TRUE when a touch packet is complete in Sample (the read path then hands it
// to touch processing). IRQL: up to DISPATCH_LEVEL, one byte at a time per device.
BOOLEAN KvParseByte(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample, UCHAR Byte) {
  const KV_FAMILY family = KvGetFamily(DeviceExtension);

  if (family == KvFamilyNash && Sample->ByteCount != 0 && (Byte == 0xFF || Byte == 0xBF)) {
    KvProcessSample(DeviceExtension, Sample);
    Sample->ByteCount = 0;
  }

  if (DeviceExtension->InResponse) {
    KvCollectResponse(DeviceExtension, family, Byte);
    return FALSE;
  }

  const ULONG count = Sample->ByteCount;
  if (count == 0) {
    KvParseIdleByte(DeviceExtension, Sample, family, Byte);
    return FALSE;
  }
  if (family == KvFamilyOther) {
    Sample->ByteCount = 0;
    return FALSE;
  }
  if (family == KvFamilyNash && count < 5) return KvParseNashByte(Sample, Byte);
  if (count < 5) {
    Sample->PacketBytes[count] = Byte;
    Sample->ByteCount = count + 1;
    return FALSE;
  }
  return KvFinishPacket(Sample, family, Byte);
}
