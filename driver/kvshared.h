// kvshared.h - numeric identities shared by the driver, the controller simulator and the panel.
//
// Everything here is a plain constant: no platform header, no code. A value that more than one
// program must agree on is written once, here, and nowhere else.
//
// Model numbers and model codes. Each controller family has a four-digit model number. The number
// appears in decimal in the high 16 bits of the controller's ProductNumber (so the product class,
// ProductNumber / 65536000, is the model number's thousands), and as text in the device's instance
// path ("SERENUM#ZRT6000#..."). The family's 16-bit model code is the same four digits read as
// hexadecimal (model number 6000 -> code 0x6000).
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Model numbers (decimal, high half of ProductNumber).
inline constexpr std::uint16_t KV_MODEL_NUMBER_ATIK = 2500;
inline constexpr std::uint16_t KV_MODEL_NUMBER_ROSS = 3000;
inline constexpr std::uint16_t KV_MODEL_NUMBER_ROSS_SUB = 3100;   // USB only
inline constexpr std::uint16_t KV_MODEL_NUMBER_NASH = 5000;
inline constexpr std::uint16_t KV_MODEL_NUMBER_VEGA = 6000;
inline constexpr std::uint16_t KV_MODEL_NUMBER_VEGA_FWCALIB = 6010; // the firmware-calibrating Vega variant
inline constexpr std::uint16_t KV_MODEL_NUMBER_VEGA_SECOND = 6200;  // USB only
inline constexpr std::uint16_t KV_MODEL_NUMBER_LYRA = 6500;
inline constexpr std::uint16_t KV_MODEL_NUMBER_SHARED_USB = 7000;   // two further USB models
inline constexpr std::uint16_t KV_MODEL_NUMBER_RANA = 9000;         // USB only

// Model codes (the model number's digits as hexadecimal); 0 means unknown.
inline constexpr std::uint16_t KV_MODEL_CODE_UNKNOWN = 0;
inline constexpr std::uint16_t KV_MODEL_CODE_ATIK = 0x2500;
inline constexpr std::uint16_t KV_MODEL_CODE_ROSS = 0x3000;
inline constexpr std::uint16_t KV_MODEL_CODE_ROSS_SUB = 0x3100;
inline constexpr std::uint16_t KV_MODEL_CODE_NASH = 0x5000;
inline constexpr std::uint16_t KV_MODEL_CODE_VEGA = 0x6000;
inline constexpr std::uint16_t KV_MODEL_CODE_VEGA_SECOND = 0x6200;
inline constexpr std::uint16_t KV_MODEL_CODE_LYRA = 0x6500;
inline constexpr std::uint16_t KV_MODEL_CODE_SHARED_USB = 0x7000;
inline constexpr std::uint16_t KV_MODEL_CODE_RANA = 0x9000;

// Vega product variants (low half of ProductNumber) that the panel's firmware-parameter step tells
// apart, and the variant the simulated Vega reports.
inline constexpr std::uint16_t KV_VEGA_VARIANT_3 = 3;
inline constexpr std::uint16_t KV_VEGA_VARIANT_5 = 5;
inline constexpr std::uint16_t KV_VEGA_VARIANT_DEFAULT = 6;

// ---------------------------------------------------------------------------------------------
// Instance paths and interface names.
//
// Serial controller: "SERENUM#" + vendor code + four-digit model number + the rest of the path,
// e.g. "SERENUM#ZRT6000#...". USB controller: "USB#VID_" + vendor id + "&PID_" + product number.
inline constexpr const char* KV_SERIAL_VENDOR_CODE = "ZRT";
inline constexpr const char* KV_USB_VENDOR_ID_TEXT = "2F7A";
inline constexpr std::uint16_t KV_USB_VENDOR_ID = 0x2F7A;          // also HID VendorID
inline constexpr const char* KV_USB_VENDOR_ID_RANA_TEXT = "3C1B";   // further vendor id ...
inline constexpr const char* KV_USB_PRODUCT_RANA_ALT = "0100";      // ... with this product: Rana

// The twelve USB product numbers and the model code each one stands for.
struct KV_USB_PRODUCT {
    const char* Product;      // four characters, as in the instance path
    std::uint16_t ModelCode;
};
inline constexpr KV_USB_PRODUCT KV_USB_PRODUCTS[12] = {
    {"0001", KV_MODEL_CODE_VEGA},       {"0002", KV_MODEL_CODE_VEGA},
    {"0003", KV_MODEL_CODE_VEGA},       {"0004", KV_MODEL_CODE_VEGA},
    {"0010", KV_MODEL_CODE_ATIK},       {"0011", KV_MODEL_CODE_ROSS},
    {"0012", KV_MODEL_CODE_ROSS_SUB},   {"0020", KV_MODEL_CODE_LYRA},
    {"0030", KV_MODEL_CODE_VEGA_SECOND}, {"0040", KV_MODEL_CODE_RANA},
    {"0050", KV_MODEL_CODE_SHARED_USB}, {"0051", KV_MODEL_CODE_SHARED_USB},
};

// ---------------------------------------------------------------------------------------------
// Device-interface classes of the maker (A to F). The serial driver registers class A for every
// controller it serves. Layout as in memory: Data1, Data2, Data3, Data4[8].
struct KV_GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
inline constexpr KV_GUID KV_INTERFACE_CLASS_A = {0x6A1E3C70, 0x2B4D, 0x4F18, {0x9C, 0x31, 0x5E, 0x07, 0xA2, 0x44, 0x81, 0x01}};
inline constexpr KV_GUID KV_INTERFACE_CLASS_B = {0x6A1E3C70, 0x2B4D, 0x4F18, {0x9C, 0x31, 0x5E, 0x07, 0xA2, 0x44, 0x81, 0x02}};
inline constexpr KV_GUID KV_INTERFACE_CLASS_C = {0x6A1E3C70, 0x2B4D, 0x4F18, {0x9C, 0x31, 0x5E, 0x07, 0xA2, 0x44, 0x81, 0x03}};
inline constexpr KV_GUID KV_INTERFACE_CLASS_D = {0x6A1E3C70, 0x2B4D, 0x4F18, {0x9C, 0x31, 0x5E, 0x07, 0xA2, 0x44, 0x81, 0x04}};
inline constexpr KV_GUID KV_INTERFACE_CLASS_E = {0x6A1E3C70, 0x2B4D, 0x4F18, {0x9C, 0x31, 0x5E, 0x07, 0xA2, 0x44, 0x81, 0x05}};
inline constexpr KV_GUID KV_INTERFACE_CLASS_F = {0x6A1E3C70, 0x2B4D, 0x4F18, {0x9C, 0x31, 0x5E, 0x07, 0xA2, 0x44, 0x81, 0x06}};

// ---------------------------------------------------------------------------------------------
// API names of the control devices ("\\.\" + name + number opens one). The five serial families'
// control devices are created by the serial driver under "\Device\<name>%d" with the link
// "\DosDevices\<name>%d".
inline constexpr const char* KV_API_VEGA_USB = "KVUVega_API";
inline constexpr const char* KV_API_RANA_USB = "KVURana_API";
inline constexpr const char* KV_API_VEGA_SERIAL = "KVSVega_API";
inline constexpr const char* KV_API_NASH_SERIAL = "KVSNash_API";
inline constexpr const char* KV_API_VEGA_PEN = "KVTVegaPEN_API";
inline constexpr const char* KV_API_KUMA_SERIAL = "KVSKuma_API";
inline constexpr const char* KV_API_LYRA_USB = "KVULyra_API";
inline constexpr const char* KV_API_LYRA_SERIAL = "KVSLyra_API";
inline constexpr const char* KV_API_ATIK_USB = "KVUAtik_API";
inline constexpr const char* KV_API_ROSS_USB = "KVURoss_API";
inline constexpr const char* KV_API_ROSS_SERIAL = "KVSRoss_API";
inline constexpr const char* KV_API_VELA_USB = "KVUVela_API";
inline constexpr const char* KV_API_VELA_PEN = "KVTPENVela_API";
inline constexpr const char* KV_API_ATIK_SERIAL = "KVSAtik_API";

// ---------------------------------------------------------------------------------------------
// Baud rates of the serial families. Vega, Lyra and Nash controllers run at one of the two probed
// rates, as configured; Atik and Ross always at 38400.
inline constexpr std::uint32_t KV_BAUD_9600 = 9600;
inline constexpr std::uint32_t KV_BAUD_19200 = 19200;
inline constexpr std::uint32_t KV_BAUD_ATIK_ROSS = 38400;

// ---------------------------------------------------------------------------------------------
// Device kinds of the control panel: the driver service and the display name of each kind, and the
// device-control codes that programs send by number rather than by parameter name. Every control
// code is 0x223C00 + 4 x index (device type 0x22, function 0xF00 + index, buffered, any access).
inline constexpr const char* KV_SERVICE_VEGA_USB = "kvusbvega";
inline constexpr const char* KV_SERVICE_RANA_USB = "kvusbrana";
inline constexpr const char* KV_SERVICE_VEGA_SERIAL = "zrtvega";
inline constexpr const char* KV_SERVICE_NASH_SERIAL = "zrtnash";
inline constexpr const char* KV_SERVICE_VEGA_PEN = "kvtvegapen";
inline constexpr const char* KV_SERVICE_KUMA_SERIAL = "zrtkuma";
inline constexpr const char* KV_SERVICE_LYRA_USB = "kvusblyra";
inline constexpr const char* KV_SERVICE_LYRA_SERIAL = "zrtlyra";
inline constexpr const char* KV_SERVICE_ATIK_USB = "kvusbatik";
inline constexpr const char* KV_SERVICE_ROSS_USB = "kvusbenif";
inline constexpr const char* KV_SERVICE_ROSS_SERIAL = "zrtenif";

inline constexpr const char* KV_DISPLAY_VEGA_USB = "Korvanta Vega USB";
inline constexpr const char* KV_DISPLAY_RANA_USB = "Korvanta Rana USB";
inline constexpr const char* KV_DISPLAY_VEGA_SERIAL = "Korvanta Vega RS232";
inline constexpr const char* KV_DISPLAY_NASH_SERIAL = "Korvanta Nash RS232";
inline constexpr const char* KV_DISPLAY_VEGA_PEN = "Korvanta Vega USB Resistive Digitizer";
inline constexpr const char* KV_DISPLAY_KUMA_SERIAL = "Korvanta Kuma RS232";
inline constexpr const char* KV_DISPLAY_LYRA_USB = "Korvanta Lyra USB";
inline constexpr const char* KV_DISPLAY_LYRA_SERIAL = "Korvanta Lyra RS232";
inline constexpr const char* KV_DISPLAY_ROSS_USB = "Korvanta Ross USB";  // two kinds share it
inline constexpr const char* KV_DISPLAY_ROSS_SERIAL = "Korvanta Ross RS232";

inline constexpr std::uint32_t KV_CONTROL_CODE_BASE = 0x223C00;
inline constexpr std::uint32_t KV_CODE_WAIT_TOUCH_EVENT = 0x223C48;  // 4-byte touch event code
inline constexpr std::uint32_t KV_CODE_INTERFACE_OPEN = 0x223CB0;    // once, after an open by interface path
inline constexpr std::uint32_t KV_CODE_SET_MAIN_DEVICE_ID = 0x223DDC;

// Control devices per API name: numbers 0 to 15.
inline constexpr int KV_MAX_DEVICE_NUMBER = 16;
