// The device kinds: the eleven rows of the kinds table, each with its display, service and API name and
// its device-interface class, and the list of API names the rows take theirs from.
#include <cstdio>
#include <cstring>

#include "DeviceAccess.h"
#include "kvshared.h"

namespace {

// A text field filled in whole; the table's texts all fit, a longer one is cut.
template <std::size_t N>
void copyText(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text ? text : "");
}

DWORD littleEndianWord(const std::uint8_t* bytes) {
  return DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
}

// The four 32-bit words of a GUID in its memory order.
void setGuid(KorvantaDriver* driver, const KV_GUID& guid) {
  driver->setInterfaceGuid(guid.Data1, DWORD(guid.Data2) | DWORD(guid.Data3) << 16, littleEndianWord(guid.Data4),
                           littleEndianWord(guid.Data4 + 4));
}

struct KindRow {
  const char* displayName;
  const char* serviceName;
  int apiName;  // index into KorvantaApiNames
  const KV_GUID* interfaceClass;
};

}  // namespace

const char* const KorvantaApiNames[KorvantaApiNameCount] = {
    KV_API_VEGA_USB,  KV_API_RANA_USB,    KV_API_VEGA_SERIAL, KV_API_NASH_SERIAL, KV_API_VEGA_PEN,
    KV_API_KUMA_SERIAL, KV_API_LYRA_USB,  KV_API_LYRA_SERIAL, KV_API_ATIK_USB,    KV_API_ROSS_USB,
    KV_API_ROSS_SERIAL, KV_API_VELA_USB,  KV_API_VELA_PEN,
};

KorvantaDriver::KorvantaDriver(const char* displayName, int kind) : kind(kind) {
  copyText(this->displayName, displayName);
}

void KorvantaDriver::setApiName(const char* text) { copyText(apiName, text); }

void KorvantaDriver::setServiceName(const char* text) { copyText(serviceName, text); }

void KorvantaDriver::setInterfaceGuid(DWORD word0, DWORD word1, DWORD word2, DWORD word3) {
  const DWORD words[4] = {word0, word1, word2, word3};
  static_assert(sizeof(interfaceGuid) == sizeof(words));
  std::memcpy(&interfaceGuid, words, sizeof(words));
}

KorvantaDriverManager::KorvantaDriverManager() {
  // Rows 9 and 10 share a display name: they differ in service and API name only.
  static const KindRow rows[] = {
      {KV_DISPLAY_VEGA_USB, KV_SERVICE_VEGA_USB, 0, &KV_INTERFACE_CLASS_A},
      {KV_DISPLAY_RANA_USB, KV_SERVICE_RANA_USB, 1, &KV_INTERFACE_CLASS_B},
      {KV_DISPLAY_VEGA_SERIAL, KV_SERVICE_VEGA_SERIAL, 2, &KV_INTERFACE_CLASS_C},
      {KV_DISPLAY_NASH_SERIAL, KV_SERVICE_NASH_SERIAL, 3, &KV_INTERFACE_CLASS_D},
      {KV_DISPLAY_VEGA_PEN, KV_SERVICE_VEGA_PEN, 4, &KV_INTERFACE_CLASS_E},
      {KV_DISPLAY_KUMA_SERIAL, KV_SERVICE_KUMA_SERIAL, 5, &KV_INTERFACE_CLASS_F},
      {KV_DISPLAY_LYRA_USB, KV_SERVICE_LYRA_USB, 6, &KV_INTERFACE_CLASS_A},
      {KV_DISPLAY_LYRA_SERIAL, KV_SERVICE_LYRA_SERIAL, 7, &KV_INTERFACE_CLASS_C},
      {KV_DISPLAY_ROSS_USB, KV_SERVICE_ATIK_USB, 8, &KV_INTERFACE_CLASS_A},
      {KV_DISPLAY_ROSS_USB, KV_SERVICE_ROSS_USB, 9, &KV_INTERFACE_CLASS_A},
      {KV_DISPLAY_ROSS_SERIAL, KV_SERVICE_ROSS_SERIAL, 10, &KV_INTERFACE_CLASS_C},
  };
  for (const KindRow& row : rows) {
    auto* driver = new KorvantaDriver(row.displayName, KorvantaDriver::NumberedDevices);
    driver->setApiName(KorvantaApiNames[row.apiName]);
    driver->setServiceName(row.serviceName);
    setGuid(driver, *row.interfaceClass);
    drivers.push_back(driver);
  }
}

KorvantaDriverManager::~KorvantaDriverManager() {
  for (KorvantaDriver* driver : drivers) delete driver;
}
