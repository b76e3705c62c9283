// Control device: the codes that talk to the controller directly: the Vega and Lyra firmware settings,
// a raw command and the oldest queued response.
#include "kvcomtch.h"

namespace {

ULONG InputLength(PIRP Irp) { return IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.InputBufferLength; }
ULONG OutputLength(PIRP Irp) {
  return IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

// One firmware setting: its code, command byte, which value bytes go into b2, b3 and b4, and the field
// that keeps the value last read or written.
struct KV_FW_CODE {
  ULONG Code;
  UCHAR Command;
  UCHAR Bytes;  // value bytes sent, 1 to 3, the lowest in b4
  SIZE_T Offset;
};

#define KV_FW_FIELD(Field) offsetof(KV_DEVICE_EXTENSION, Field)
constexpr KV_FW_CODE KvFwCodes[] = {
    {0x223CB8, 0xF5, 1, KV_FW_FIELD(FirmwareJitterConfig)},
    {0x223CBC, 0xF7, 2, KV_FW_FIELD(FirmwareZConfig)},
    {0x223CC0, 0xF9, 3, KV_FW_FIELD(FirmwareSSDConfig)},
    {0x223CC4, 0xFB, 1, KV_FW_FIELD(FirmwarePenupConfig)},
    {0x223CC8, 0xFD, 1, KV_FW_FIELD(FirmwareDigitalFilterConfig)},
    {0x223CF0, 0xEC, 2, KV_FW_FIELD(FirmwareOuter)},
    {0x223CF4, 0xEA, 1, KV_FW_FIELD(FirmwareAdjoin)},
};
#undef KV_FW_FIELD

}  // namespace

NTSTATUS KvFirmwareConfigIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp, ULONG IoControlCode) {
  Irp->IoStatus.Information = 0;
  const KV_FAMILY family = KvGetFamily(DeviceExtension);
  if (family != KvFamilyVega && family != KvFamilyLyra) return STATUS_NOT_SUPPORTED;
  if (!ReadUCharAcquire(&DeviceExtension->Started) || ReadUCharAcquire(&DeviceExtension->SurpriseRemoved) ||
      ReadUCharAcquire(&DeviceExtension->Removed)) {
    return STATUS_UNSUCCESSFUL;
  }
  const KV_FW_CODE* setting = nullptr;
  for (const KV_FW_CODE& entry : KvFwCodes) {
    if (entry.Code == IoControlCode) setting = &entry;
  }
  if (!setting) return STATUS_SUCCESS;
  PULONG kept = reinterpret_cast<PULONG>(reinterpret_cast<PUCHAR>(DeviceExtension) + setting->Offset);

  const ULONG output = OutputLength(Irp);
  if (output == sizeof(ULONG)) {
    RtlCopyMemory(Irp->AssociatedIrp.SystemBuffer, kept, sizeof(ULONG));
    Irp->IoStatus.Information = sizeof(ULONG);
  } else if (output != 0) {
    return STATUS_INVALID_BUFFER_SIZE;
  }
  const ULONG input = InputLength(Irp);
  if (input == sizeof(ULONG)) {
    ULONG value;
    RtlCopyMemory(&value, Irp->AssociatedIrp.SystemBuffer, sizeof(value));
    *kept = value;
    UCHAR frame[KV_FRAME_LENGTH] = {setting->Command, 0, 0, 0, 0, 0};
    for (UCHAR i = 0; i < setting->Bytes; ++i) frame[4 - i] = static_cast<UCHAR>(value >> (8 * i));
    frame[5] = KvChecksum(frame);
    UCHAR response[KV_FRAME_LENGTH];
    KvSendCommand(DeviceExtension, frame, response, KV_FRAME_LENGTH);  // the outcome is not reported
    return STATUS_SUCCESS;
  }
  return input != 0 ? STATUS_INVALID_BUFFER_SIZE : STATUS_SUCCESS;
}

NTSTATUS KvRawCommandIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  Irp->IoStatus.Information = 0;
  if (InputLength(Irp) < KV_RAW_PACKET_SIZE) return STATUS_INVALID_BUFFER_SIZE;
  UCHAR bytes[KV_RAW_PACKET_SIZE];
  RtlCopyMemory(bytes, Irp->AssociatedIrp.SystemBuffer, sizeof(bytes));
  KvSendRawCommand(DeviceExtension, bytes);  // the outcome is not reported
  return STATUS_SUCCESS;
}

NTSTATUS KvRawResponseIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  Irp->IoStatus.Information = 0;
  if (OutputLength(Irp) < KV_RAW_PACKET_SIZE) return STATUS_INVALID_BUFFER_SIZE;
  UCHAR response[KV_FRAME_LENGTH];
  if (!KvWaitResponse(DeviceExtension, response)) return STATUS_UNSUCCESSFUL;
  RtlCopyMemory(Irp->AssociatedIrp.SystemBuffer, response, KV_RAW_PACKET_SIZE);
  Irp->IoStatus.Information = KV_RAW_PACKET_SIZE;
  return STATUS_SUCCESS;
}
