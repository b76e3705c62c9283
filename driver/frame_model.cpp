// The controller family of a device: the model code derived from its interface name, and the table of
// the families served with a control device (names, EEPROM flags, the order of their number slots).
#include "kvcomtch.h"

const KV_CONTROL_FAMILY_INFO KvControlFamilies[KvControlFamilyCount] = {
    {KV_MODEL_CODE_LYRA, u"KVSLyra_API", 0, 1},
    {KV_MODEL_CODE_VEGA, u"KVSVega_API", 0, 1},
    {KV_MODEL_CODE_NASH, u"KVSNash_API", 0, 1},
    {KV_MODEL_CODE_ATIK, u"KVSAtik_API", 1, 0},
    {KV_MODEL_CODE_ROSS, u"KVSRoss_API", 1, 0},
};

KV_CONTROL_FAMILY KvControlFamilyOf(ULONG ModelCode) {
  for (ULONG family = 0; family < KvControlFamilyCount; ++family) {
    if (KvControlFamilies[family].ModelCode == ModelCode) return static_cast<KV_CONTROL_FAMILY>(family);
  }
  return KvControlNone;
}

namespace {

WCHAR KvUpcase(WCHAR c) { return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

// The characters of Text (ASCII) stand at Position of the name, compared without case; a name too short
// to hold them does not match.
bool KvMatchAt(PCWSTR Name, ULONG Length, ULONG Position, const char* Text) {
  for (ULONG i = 0; Text[i] != '\0'; ++i) {
    if (Position + i >= Length) return false;
    if (KvUpcase(Name[Position + i]) != KvUpcase(static_cast<WCHAR>(static_cast<unsigned char>(Text[i])))) {
      return false;
    }
  }
  return true;
}

// The code of the serial families' four-digit model numbers at Position; 0 for any other number.
USHORT KvSerialModelCode(PCWSTR Name, ULONG Length, ULONG Position) {
  static constexpr struct {
    const char* Number;
    USHORT ModelCode;
  } kModels[] = {{"6000", KV_MODEL_CODE_VEGA}, {"5000", KV_MODEL_CODE_NASH},
                 {"6500", KV_MODEL_CODE_LYRA}, {"3000", KV_MODEL_CODE_ROSS}};
  for (const auto& model : kModels) {
    if (KvMatchAt(Name, Length, Position, model.Number)) return model.ModelCode;
  }
  return KV_MODEL_CODE_UNKNOWN;
}

}  // namespace

// Positions count from the name's first character after the link prefix. IRQL: any.
USHORT KvGetModelCode(PCWSTR Name, ULONG Length) {
  if (KvMatchAt(Name, Length, 0, "USB") || KvMatchAt(Name, Length, 0, "HID")) {
    USHORT code = KV_MODEL_CODE_UNKNOWN;
    if (KvMatchAt(Name, Length, 4, KV_SERIAL_VENDOR_CODE)) {
      code = KvSerialModelCode(Name, Length, 7);
    } else if (KvMatchAt(Name, Length, 8, KV_USB_VENDOR_ID_TEXT)) {
      for (const KV_USB_PRODUCT& product : KV_USB_PRODUCTS) {
        if (KvMatchAt(Name, Length, 17, product.Product)) {
          code = product.ModelCode;
          break;
        }
      }
    }
    if (KvMatchAt(Name, Length, 8, KV_USB_VENDOR_ID_RANA_TEXT) && KvMatchAt(Name, Length, 17, KV_USB_PRODUCT_RANA_ALT)) {
      code = KV_MODEL_CODE_RANA;
    }
    return code;
  }
  if (KvMatchAt(Name, Length, 0, "SERENUM")) return KvSerialModelCode(Name, Length, 11);
  return KV_MODEL_CODE_UNKNOWN;
}
