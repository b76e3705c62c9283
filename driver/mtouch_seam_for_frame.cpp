// Stand-in for the contact-slot set-up of multi-touch tracking until it lands.
#include "kvcomtch.h"

VOID KvInitContactSlots(PKV_DEVICE_EXTENSION DeviceExtension) { UNREFERENCED_PARAMETER(DeviceExtension); }
