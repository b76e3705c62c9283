// Controller protocol: the device-information sequence.
//
// KvGetDeviceInfo runs at every start of the device and at every read of the BaudRate parameter: port
// setup and baud-rate detection, then begin, version numbers, ADC resolution, coordinate ranges,
// firmware settings and end, all under the device's command sequence, or the family's defaults when no
// controller answered.
#include "kvcomtch.h"

namespace {

// The Ross family's pause after the begin command.
constexpr LONGLONG KV_ROSS_SETTLE_TIME = -500 * 10000LL;

// ProductNumber when no controller answered, by family (Lyra reports the Vega model number).
VOID KvSetDefaults(PKV_DEVICE_EXTENSION DeviceExtension) {
  ULONG productNumber;
  switch (KvGetFamily(DeviceExtension)) {
    case KvFamilyAtik: productNumber = (static_cast<ULONG>(KV_MODEL_NUMBER_ATIK) << 16) | 1; break;
    case KvFamilyRoss: productNumber = (static_cast<ULONG>(KV_MODEL_NUMBER_ROSS) << 16) | 1; break;
    case KvFamilyVega: productNumber = (static_cast<ULONG>(KV_MODEL_NUMBER_VEGA) << 16) | 6; break;
    case KvFamilyLyra: productNumber = (static_cast<ULONG>(KV_MODEL_NUMBER_VEGA) << 16) | 1; break;
    case KvFamilyNash: productNumber = static_cast<ULONG>(KV_MODEL_NUMBER_NASH) << 16; break;
    default: productNumber = DeviceExtension->ProductNumber; break;
  }
  DeviceExtension->ProductNumber = productNumber;
  DeviceExtension->DevelopmentNumber = 0;
  DeviceExtension->FirmwareJitterConfig = 0;
  DeviceExtension->FirmwareSSDConfig = 0;
  DeviceExtension->FirmwareZConfig = 0;
  DeviceExtension->FirmwarePenupConfig = 0;
  DeviceExtension->FirmwareDigitalFilterConfig = 0;
  DeviceExtension->FirmwareOuter = 0;
  DeviceExtension->FirmwareAdjoin = 0;
}

VOID KvSettle(PKV_DEVICE_EXTENSION DeviceExtension) {
  LARGE_INTEGER dueTime;
  dueTime.QuadPart = KV_ROSS_SETTLE_TIME;
  KeSetTimer(&DeviceExtension->SettleTimer, dueTime, &DeviceExtension->SettleDpc);
  KeWaitForSingleObject(&DeviceExtension->SettleEvent, Executive, KernelMode, FALSE, nullptr);
}

// The commands of a detected controller, between begin and end.
VOID KvQueryController(PKV_DEVICE_EXTENSION DeviceExtension) {
  KvCmdBegin(DeviceExtension);
  KvCancelLongPress(DeviceExtension);
  if (KvGetFamily(DeviceExtension) == KvFamilyRoss) KvSettle(DeviceExtension);

  KvReadVersions(DeviceExtension);
  if ((DeviceExtension->DevelopmentNumber & 0xFFFF) == 0xAA55) DeviceExtension->LimitedController = 1;

  if (!DeviceExtension->LimitedController) {
    KvReadRanges(DeviceExtension);
    KvReadAdcBits(DeviceExtension);
    for (ULONG setting = 0; setting < KvFwSettingCount; ++setting) {
      KvReadFwSetting(DeviceExtension, static_cast<KV_FW_SETTING>(setting));
    }
  }
  KvCmdEnd(DeviceExtension);
}

}  // namespace

// Signals the settle event the device information waits for. IRQL: DISPATCH_LEVEL.
VOID KvSettleTimerDpc(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2) {
  UNREFERENCED_PARAMETER(Dpc);
  UNREFERENCED_PARAMETER(SystemArgument1);
  UNREFERENCED_PARAMETER(SystemArgument2);
  KeSetEvent(static_cast<PKEVENT>(DeferredContext), IO_NO_INCREMENT, FALSE);
}

// TRUE when the port setup detected a baud rate. With a fixed rate nothing is asked and nothing set;
// with no rate detected otherwise, the family's defaults are set. FALSE without touching the port when
// the device's commands are closed. IRQL: PASSIVE_LEVEL.
BOOLEAN KvGetDeviceInfo(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  if (!KvAcquireSequence(DeviceExtension)) return FALSE;
  WriteUCharRelease(&DeviceExtension->DeviceInfoBusy, 1);
  WriteUCharRelease(&DeviceExtension->DetectionHold, 1);

  const BOOLEAN detected = KvSetupComPort(DeviceExtension);
  ULONG fixed = 0;
  KvQueryBaudFixed(DeviceExtension, &fixed);

  if (detected) {
    KvQueryController(DeviceExtension);
  } else if (fixed == 0) {
    KvSetDefaults(DeviceExtension);
  }
  // The rate changes and purges above may have taken the release packet of a contact that is down.
  KvEndContactsDown(DeviceExtension);

  WriteUCharRelease(&DeviceExtension->DetectionHold, 0);
  WriteUCharRelease(&DeviceExtension->DeviceInfoBusy, 0);
  KvSetReadTimeouts(DeviceExtension, 0);
  KvReleaseSequence(DeviceExtension);
  return detected;
}
