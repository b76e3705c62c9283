// Controller protocol: the command set.
//
// Frame building and the commands of the device information: begin, end and commit, the version
// numbers, the ADC resolution, the coordinate ranges and the Vega and Lyra firmware settings. Every
// command goes through KvSendCommand (command.cpp). The same command byte can mean different things by
// family; each routine sends only to the families it names.
#include "kvcomtch.h"

namespace {

// The model number in the high half of ProductNumber.
ULONG KvModelNumberOf(ULONG ProductNumber) { return ProductNumber >> 16; }

// Nash identification answer: r1 0xD9, r2 the ADC bits (10, 12, 14), r3 1 or 2, r4 0x01 to 0x4F.
BOOLEAN KvNashIdentityValid(const UCHAR* Response) {
  return Response[1] == 0xD9 && (Response[2] == 10 || Response[2] == 12 || Response[2] == 14) &&
         (Response[3] == 1 || Response[3] == 2) && Response[4] != 0 && (Response[4] >> 4) <= 4;
}

// The begin and end commands: p4 = 1 for Ross. TRUE without sending for a family outside the five.
BOOLEAN KvSessionCommand(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR Command) {
  const KV_FAMILY family = KvGetFamily(DeviceExtension);
  if (family == KvFamilyOther) return TRUE;
  UCHAR response[KV_FRAME_LENGTH];
  return KvSendFrameCommand(DeviceExtension, Command, 0, 0, 0, family == KvFamilyRoss ? 1 : 0, response);
}

// A 32-bit number from r1-r4: Vega and Lyra r1 highest; Atik and Ross r2 r1 r4 r3.
ULONG KvNumberFromResponse(KV_FAMILY Family, const UCHAR* Response) {
  if (Family == KvFamilyAtik || Family == KvFamilyRoss) {
    return (static_cast<ULONG>(Response[2]) << 24) | (static_cast<ULONG>(Response[1]) << 16) |
           (static_cast<ULONG>(Response[4]) << 8) | Response[3];
  }
  return (static_cast<ULONG>(Response[1]) << 24) | (static_cast<ULONG>(Response[2]) << 16) |
         (static_cast<ULONG>(Response[3]) << 8) | Response[4];
}

struct KV_FW_SETTING_COMMAND {
  UCHAR Command;
  ULONG KV_DEVICE_EXTENSION::*Field;
  ULONG DataBytes;  // how many of r4, r3, r2 make the value
};

// In the order of KV_FW_SETTING.
constexpr KV_FW_SETTING_COMMAND KvFwSettingCommands[KvFwSettingCount] = {
    {0xF6, &KV_DEVICE_EXTENSION::FirmwareJitterConfig, 1},
    {0xFC, &KV_DEVICE_EXTENSION::FirmwarePenupConfig, 1},
    {0xFA, &KV_DEVICE_EXTENSION::FirmwareSSDConfig, 3},
    {0xFE, &KV_DEVICE_EXTENSION::FirmwareDigitalFilterConfig, 1},
    {0xF8, &KV_DEVICE_EXTENSION::FirmwareZConfig, 2},
    {0xEB, &KV_DEVICE_EXTENSION::FirmwareOuter, 2},
    {0xE9, &KV_DEVICE_EXTENSION::FirmwareAdjoin, 1},
};

}  // namespace

// Builds a command frame for the device's family into Frame (6 bytes): command, p1-p4 and, except for
// Nash, the checksum. Returns the frame length. IRQL: any.
ULONG KvBuildFrame(const KV_DEVICE_EXTENSION* DeviceExtension, UCHAR Command, UCHAR P1, UCHAR P2, UCHAR P3,
                   UCHAR P4, PUCHAR Frame) {
  Frame[0] = Command;
  Frame[1] = P1;
  Frame[2] = P2;
  Frame[3] = P3;
  Frame[4] = P4;
  Frame[5] = KvChecksum(Frame);
  return KvFrameLength(KvGetFamily(DeviceExtension));
}

// Builds and sends one command; Response (6 bytes) receives the answer, null sends without awaiting one.
BOOLEAN KvSendFrameCommand(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR Command, UCHAR P1, UCHAR P2, UCHAR P3,
                           UCHAR P4, PUCHAR Response) {
  PAGED_CODE();
  UCHAR frame[KV_FRAME_LENGTH];
  const ULONG length = KvBuildFrame(DeviceExtension, Command, P1, P2, P3, P4, frame);
  return KvSendCommand(DeviceExtension, frame, Response, length);
}

// The caller's five bytes and their checksum, 6 bytes for every family; no answer is awaited (it is
// queued for RawResponse and the HID get-feature request).
BOOLEAN KvSendRawCommand(PKV_DEVICE_EXTENSION DeviceExtension, const UCHAR Bytes[5]) {
  PAGED_CODE();
  UCHAR frame[KV_FRAME_LENGTH];
  RtlCopyMemory(frame, Bytes, 5);
  frame[5] = KvChecksum(frame);
  return KvSendCommand(DeviceExtension, frame, nullptr, KV_FRAME_LENGTH);
}

BOOLEAN KvCmdBegin(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  return KvSessionCommand(DeviceExtension, KV_CMD_BEGIN);
}

BOOLEAN KvCmdEnd(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  return KvSessionCommand(DeviceExtension, KV_CMD_END);
}

// Makes the controller keep what was written to its EEPROM: 0xEF on Vega and Lyra, 0xF5 on Nash.
VOID KvCmdCommit(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  UCHAR response[KV_FRAME_LENGTH];
  switch (KvGetFamily(DeviceExtension)) {
    case KvFamilyVega:
    case KvFamilyLyra:
      KvSendFrameCommand(DeviceExtension, KV_CMD_COMMIT, 0, 0, 0, 0, response);
      break;
    case KvFamilyNash:
      KvSendFrameCommand(DeviceExtension, KV_CMD_NASH_COMMIT, 0, 0, 0, 0, response);
      break;
    default:
      break;
  }
}

// ProductNumber and DevelopmentNumber (both 0 when not answered); Nash: from its identification answer,
// with "Touch Auto Repeat" and EEPROMNotSupported. TRUE when the last query succeeded.
BOOLEAN KvReadVersions(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  const KV_FAMILY family = KvGetFamily(DeviceExtension);
  UCHAR response[KV_FRAME_LENGTH] = {};
  DeviceExtension->ProductNumber = 0;
  DeviceExtension->DevelopmentNumber = 0;

  if (family == KvFamilyVega || family == KvFamilyLyra || family == KvFamilyAtik || family == KvFamilyRoss) {
    if (KvSendFrameCommand(DeviceExtension, KV_CMD_PRODUCT_NUMBER, 0, 0, 0, 0, response)) {
      DeviceExtension->ProductNumber = KvNumberFromResponse(family, response);
      // Only an accepted answer identifies the variant: a failed one leaves stray bytes in the buffer.
      if ((family == KvFamilyVega || family == KvFamilyLyra) &&
          KvModelNumberOf(DeviceExtension->ProductNumber) == KV_MODEL_NUMBER_VEGA_FWCALIB) {
        DeviceExtension->FwCalibVariant = 1;
      }
    }
    if (!KvSendFrameCommand(DeviceExtension, KV_CMD_DEVELOPMENT_NUMBER, 0, 0, 0, 0, response)) return FALSE;
    DeviceExtension->DevelopmentNumber = KvNumberFromResponse(family, response);
    return TRUE;
  }

  UCHAR frame[KV_FRAME_LENGTH] = {KV_CMD_NASH_IDENTIFY, 0, 0, 0, 0, 0};
  if (!KvSendCommand(DeviceExtension, frame, response, KV_NASH_FRAME_LENGTH) || !KvNashIdentityValid(response)) {
    return FALSE;
  }
  DeviceExtension->ProductNumber = (static_cast<ULONG>(KV_MODEL_NUMBER_NASH) << 16) + response[2];
  DeviceExtension->DevelopmentNumber = (static_cast<ULONG>(response[3]) << 16) + (response[4] >> 4);
  if (response[3] == 2 && response[4] >= 0x40) DeviceExtension->TouchAutoRepeat = 0;
  DeviceExtension->EEPROMNotSupported = (response[3] == 2 && response[4] >= 0x20) ? 0 : 1;
  return TRUE;
}

// ADbit of the current calibration block: the Vega and Lyra answer (10 or 12, anything else 10), 10 for
// every other family. FALSE only when the Vega or Lyra query failed (ADbit unchanged).
BOOLEAN KvReadAdcBits(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  PKV_CALIB_BLOCK block =
      DeviceExtension->CurrentBlock != nullptr ? DeviceExtension->CurrentBlock : &DeviceExtension->CalibBlocks[0];
  const KV_FAMILY family = KvGetFamily(DeviceExtension);
  if (family != KvFamilyVega && family != KvFamilyLyra) {
    block->ADbit = 10;
    return TRUE;
  }
  UCHAR response[KV_FRAME_LENGTH];
  if (!KvSendFrameCommand(DeviceExtension, KV_CMD_ADC_BITS, 0, 0, 0, 0, response)) return FALSE;
  block->ADbit = (response[4] == 10 || response[4] == 12) ? response[4] : 10;
  return TRUE;
}

// XRange and YRange of Atik and Ross controllers (r1 + 256 r2, r3 + 256 r4).
BOOLEAN KvReadRanges(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  const KV_FAMILY family = KvGetFamily(DeviceExtension);
  if (family != KvFamilyAtik && family != KvFamilyRoss) return FALSE;
  UCHAR response[KV_FRAME_LENGTH];
  if (!KvSendFrameCommand(DeviceExtension, KV_CMD_RANGES, 0, 0, 0, 0, response)) return FALSE;
  DeviceExtension->XRange = response[1] + 256 * response[2];
  DeviceExtension->YRange = response[3] + 256 * response[4];
  return TRUE;
}

// One Vega or Lyra firmware setting: the value on success, 0 on failure; other families: FALSE, nothing
// sent or changed.
BOOLEAN KvReadFwSetting(PKV_DEVICE_EXTENSION DeviceExtension, KV_FW_SETTING Setting) {
  PAGED_CODE();
  const KV_FAMILY family = KvGetFamily(DeviceExtension);
  if ((family != KvFamilyVega && family != KvFamilyLyra) || Setting >= KvFwSettingCount) return FALSE;
  const KV_FW_SETTING_COMMAND& entry = KvFwSettingCommands[Setting];
  UCHAR response[KV_FRAME_LENGTH];
  ULONG value = 0;
  const BOOLEAN read = KvSendFrameCommand(DeviceExtension, entry.Command, 0, 0, 0, 0, response);
  if (read) {
    for (ULONG i = 0; i < entry.DataBytes; ++i) value |= static_cast<ULONG>(response[4 - i]) << (8 * i);
  }
  DeviceExtension->*entry.Field = value;
  return read;
}
