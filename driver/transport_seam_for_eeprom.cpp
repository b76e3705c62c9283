// Stand-in for the transport's BusAnswered, which the EEPROM save and load read before their presence
// test: until the transport keeps the enumerator's answer to its fixed-rate request, the request is
// asked again here.
#include "kvcomtch.h"

BOOLEAN KvBusAnswered(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  ULONG fixed = 0;
  return KvQueryBaudFixed(DeviceExtension, &fixed);
}
