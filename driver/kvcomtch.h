// kvComTch: the driver's private index header.
//
// What every source file of the driver shares: the pool tag, the device extension of the function
// device and the extension of the control device, the calibration block, the parameter tables, and the
// prototypes of the driver's routines grouped by role. Each group of fields in KV_DEVICE_EXTENSION
// belongs to one concern of the driver; the comment above a group names the file that owns it. A
// concern that is not written yet has a placeholder comment where its fields go: its author replaces
// the placeholder with the fields, documented like the ones below (meaning, writer, lock).
#pragma once

#include <cstdint>

#include <wdm.h>
#include <registry.h>

#include "kvshared.h"

// Pool tag of every allocation of the driver and of the remove lock.
constexpr ULONG KV_POOL_TAG = PoolTag("KVT2");

// First 32-bit word of each extension, telling the two kinds of device object apart.
constexpr ULONG KV_DEVICE_EXTENSION_TAG = 100;
constexpr ULONG KV_CONTROL_EXTENSION_TAG = 101;

// Run state of a controller (RunState), changed only by interlocked exchange and compare-exchange.
constexpr ULONG KV_RUN_RUNNING = 0;
constexpr ULONG KV_RUN_STARTING = 1;
constexpr ULONG KV_RUN_STOPPING = 2;
constexpr ULONG KV_RUN_STOPPED = 3;

// The driver's screen coordinate space: 0 to KV_SCREEN_MAX on both axes.
constexpr LONG KV_SCREEN_MAX = 4096;

// Calibration blocks per device: one per sub-device behind a switch, block 0 otherwise.
constexpr ULONG KV_CALIB_BLOCK_COUNT = 5;
// Most calibration points of a block (a 5 by 5 grid).
constexpr ULONG KV_MAX_CALIB_POINTS = 25;

// DriverFlags bit: five sub-devices, each with its own calibration block.
constexpr ULONG KV_DRIVER_FLAG_SUB_DEVICES = 0x10;

// ---------------------------------------------------------------------------------------------------
// Calibration block: one calibration of a controller. Every field is 32 bits. Loaded and saved by the
// settings code (settings.cpp) under "kvcomtch\Parameters\<port>\<block>", written through the control
// device and by the EEPROM reload; the transform (transform.cpp, interpolate.cpp) only reads it. The
// fields have no lock of their own: each is read and written whole.
// ---------------------------------------------------------------------------------------------------
struct KV_CALIB_BLOCK {
  ULONG Valid;                 // 1 = the block holds a calibration
  ULONG BlockNumber;           // the block's own number 0 to 4, set when the device is added; not stored
  ULONG ADbit;                 // ADC resolution of the controller, 10 or 12 bits
  ULONG Rotate;                // orientation code of the two-point calibration; 5 and above exchange x and y
  ULONG CheckSUM;              // 8-bit checksum of the calibration, 0xFFFFFFFF = none
  LONG CalibPoints;            // number of calibration points: 0, 4, 9, 16 or 25
  ULONG CalibOffset;           // margin of the target grid in percent the points were measured with
  ULONG RefScreenOrientation;  // display rotation in degrees counter-clockwise at calibration time
  ULONG Cal_Left_X;            // raw X the two-point calibration maps to screen X 0
  ULONG Cal_Left_Y;            // raw Y mapped to screen Y 0
  ULONG Cal_Right_X;           // raw X mapped to screen X 4096
  ULONG Cal_Right_Y;           // raw Y mapped to screen Y 4096
  LONG X[KV_MAX_CALIB_POINTS];  // X_0 to X_24: raw X of the calibration points, in target order
  LONG Y[KV_MAX_CALIB_POINTS];  // Y_0 to Y_24: raw Y of the calibration points
};
using PKV_CALIB_BLOCK = KV_CALIB_BLOCK*;

// ---------------------------------------------------------------------------------------------------
// Sample record of one contact, filled by the byte parser and worked on by touch processing
// (touch_*.cpp). The first two fields of the current record hold the "Touch Region" and "Touch Mode"
// settings, so that they travel with the per-contact copies.
// ---------------------------------------------------------------------------------------------------
struct KV_SAMPLE {
  ULONG TouchRegion;  // "Touch Region": mask of the multi-touch contact ids that are processed; settings
  ULONG TouchMode;    // "Touch Mode": 1 = controller contact ids reported as they are; settings
  UCHAR PacketBytes[6];  // the packet as received (Nash: five bytes); parser
  ULONG PenState;        // 0 up, 1 down: what was last reported for this contact; touch processing
  ULONG ByteCount;       // packet bytes received so far, 0 to 5; parser (reset by touch processing too)
  UCHAR Touching;        // 1 when the packet's header says the contact is down; parser
  ULONG ContactId;       // contact from the header: 0 or 1 (Atik, Ross), 0 to 15 (Lyra), else 0; parser
  ULONG TouchDownX;      // raw point of contact 0 where the current press began; touch processing
  ULONG TouchDownY;
  ULONG MultiTouchX;     // raw point of a Lyra packet; parser
  ULONG MultiTouchY;
  ULONG RawX[2];         // raw X of the last packet of contact 0 / of any other contact; parser
  ULONG RawY[2];         // likewise for Y
  ULONG LastX;           // last screen point after the jitter hold, 0-4096; touch processing
  ULONG LastY;
  UCHAR WithinArea;      // 1 while the press stayed within "RightButton Offset"; touch processing
  UCHAR SuppressClick;   // 1 when a long press fired during this press; touch processing
  UCHAR SwapActive;      // 1 while the one-shot button swap is in force; touch processing
};
using PKV_SAMPLE = KV_SAMPLE*;

// ---------------------------------------------------------------------------------------------------
// Controller protocol (parser.cpp, command.cpp, commands.cpp, devinfo.cpp).
// ---------------------------------------------------------------------------------------------------

// Serial families of the wire protocol, from the device's model code.
enum KV_FAMILY : ULONG { KvFamilyOther = 0, KvFamilyAtik, KvFamilyRoss, KvFamilyVega, KvFamilyLyra, KvFamilyNash };

constexpr ULONG KV_FRAME_LENGTH = 6;        // command, response and packet length with checksum
constexpr ULONG KV_NASH_FRAME_LENGTH = 5;   // Nash frames: no checksum
constexpr UCHAR KV_REFUSAL = 0xAA;          // r0 of a refusal; a lone 0xAA from Vega and Lyra
constexpr UCHAR KV_RESYNC_BYTE = 0x00;      // written before the next command after a lone refusal
constexpr USHORT KV_COMMAND_TIMEOUT_MS = 200;  // CommandTimeout when the device is added
constexpr ULONG KV_POLL_READ_TIMEOUT_MS = 100; // port read time-out while the engine reads by itself
// Most responses kept in ResponseQueue; one arriving when it is full is discarded, so the oldest entry
// (the answer RawResponse and the HID get-feature request take) stays.
constexpr ULONG KV_RESPONSE_QUEUE_LIMIT = 16;

// Command bytes.
constexpr UCHAR KV_CMD_BEGIN = 0xF0;
constexpr UCHAR KV_CMD_END = 0xF1;
constexpr UCHAR KV_CMD_PRODUCT_NUMBER = 0xEE;
constexpr UCHAR KV_CMD_DEVELOPMENT_NUMBER = 0xED;
constexpr UCHAR KV_CMD_NASH_IDENTIFY = 0xF2;
constexpr UCHAR KV_CMD_ADC_BITS = 0xFF;
constexpr UCHAR KV_CMD_RANGES = 0xE5;
constexpr UCHAR KV_CMD_EEPROM_READ = 0xF3;
constexpr UCHAR KV_CMD_COMMIT = 0xEF;       // Vega and Lyra
constexpr UCHAR KV_CMD_NASH_COMMIT = 0xF5;
constexpr UCHAR KV_CMD_NASH_BLOCK_READ = 0xD0;  // + block number 0 to 31

// One queued response (non-paged pool, KV_POOL_TAG); whoever takes it off the queue frees it.
struct KV_RESPONSE {
  LIST_ENTRY Entry;  // link in ResponseQueue
  UCHAR Bytes[6];    // r0-r5 (Nash: r0-r4 and a zero byte)
};
using PKV_RESPONSE = KV_RESPONSE*;

// The port routines of the command engine: the one seam between the protocol and the serial port.
// The serial transport implements them with requests to the port's stack; tests implement them with a
// port of their own. Each receives the extension's PortContext. All run at PASSIVE_LEVEL and block.
//   WritePort       write the bytes; wait at most CommandTimeout ms, then cancel the write; returns
//                   the write's final status.
//   PurgeRx         discard what the port has received and not yet read (IOCTL_SERIAL_PURGE, RXCLEAR).
//   SetReadTimeouts Milliseconds not 0: a read returns at once with the bytes present, or after that
//                   many ms without one ({MAXULONG, MAXULONG, ms, 0, 0}); 0: all time-outs 0, a read
//                   waits for its byte.
//   ReadByte        one read of one byte (ReadIrp into ReadByte), waited for at most WaitMs; when the
//                   wait runs out the read is cancelled and its completion awaited. Returns the read's
//                   status with *BytesRead 0 or 1 (STATUS_TIMEOUT when the port's time-out ended it,
//                   STATUS_CANCELLED when the wait ran out).
//   SetupComPort    port setup and baud-rate detection; TRUE when a baud rate was detected.
//   QueryBaudFixed  asks the enumerator whether the rate is fixed; TRUE when it answered, *Fixed set.
struct KV_PORT_OPS {
  NTSTATUS (*WritePort)(PVOID Context, const UCHAR* Buffer, ULONG Length);
  NTSTATUS (*PurgeRx)(PVOID Context);
  VOID (*SetReadTimeouts)(PVOID Context, ULONG Milliseconds);
  NTSTATUS (*ReadByte)(PVOID Context, PUCHAR Byte, PULONG BytesRead, ULONG WaitMs);
  BOOLEAN (*SetupComPort)(PVOID Context);
  BOOLEAN (*QueryBaudFixed)(PVOID Context, PULONG Fixed);
};
using PKV_PORT_OPS = KV_PORT_OPS*;

// The Vega and Lyra firmware settings read by KvReadFwSetting, in the order of the device information.
enum KV_FW_SETTING : ULONG {
  KvFwJitter = 0,
  KvFwPenup,
  KvFwSsd,
  KvFwDigitalFilter,
  KvFwZ,
  KvFwOuter,
  KvFwAdjoin,
  KvFwSettingCount
};

// ---------------------------------------------------------------------------------------------------
// Touch processing and click emulation (touch_*.cpp).
// ---------------------------------------------------------------------------------------------------

#if __has_include(<ntddmou.h>)
#include <ntddmou.h>
#else
// TEMPORARY, until the kernel-mode layer declares the mouse class interface: the input record of the
// mouse class service callback and its flags.
struct MOUSE_INPUT_DATA {
  USHORT UnitId;
  USHORT Flags;
  USHORT ButtonFlags;
  USHORT ButtonData;
  ULONG RawButtons;
  LONG LastX;
  LONG LastY;
  ULONG ExtraInformation;
};
using PMOUSE_INPUT_DATA = MOUSE_INPUT_DATA*;
constexpr USHORT MOUSE_MOVE_ABSOLUTE = 0x01;
constexpr USHORT MOUSE_VIRTUAL_DESKTOP = 0x02;
constexpr USHORT MOUSE_LEFT_BUTTON_DOWN = 0x0001;
constexpr USHORT MOUSE_LEFT_BUTTON_UP = 0x0002;
constexpr USHORT MOUSE_RIGHT_BUTTON_DOWN = 0x0004;
constexpr USHORT MOUSE_RIGHT_BUTTON_UP = 0x0008;
// The attributes a mouse port reports about itself.
struct MOUSE_ATTRIBUTES {
  USHORT MouseIdentifier;
  USHORT NumberOfButtons;
  USHORT SampleRate;
  ULONG InputDataQueueLength;
};
using PMOUSE_ATTRIBUTES = MOUSE_ATTRIBUTES*;
#endif

constexpr ULONG KV_CONTACT_RECORDS = 16;  // per-contact sample records, by contact id
constexpr ULONG KV_SMOOTH_RING = 32;      // points the smoothing filter keeps
constexpr ULONG KV_SMOOTH_POINTS_MIN = 2;   // "Smoothing points" is clamped to this range
constexpr ULONG KV_SMOOTH_POINTS_MAX = 32;

// Long-press states (LongPressState).
constexpr ULONG KV_LONG_PRESS_IDLE = 0;
constexpr ULONG KV_LONG_PRESS_ARMED = 1;
constexpr ULONG KV_LONG_PRESS_FIRED = 2;
constexpr ULONG KV_LONG_PRESS_DONE = 9;

// Operation modes ("OperationMode"); 4 and above give no input.
constexpr ULONG KV_MODE_PEN_EMULATION = 0;
constexpr ULONG KV_MODE_CLICK_ON_TOUCH = 1;
constexpr ULONG KV_MODE_MOUSE_EMULATION = 2;
constexpr ULONG KV_MODE_CLICK_ON_RELEASE = 3;

// HID report ids of the input reports.
constexpr UCHAR KV_REPORT_MOUSE = 1;
constexpr UCHAR KV_REPORT_DIGITIZER = 2;
constexpr UCHAR KV_REPORT_TOUCH = 3;

struct KV_CONTROL_EXTENSION;

// ---------------------------------------------------------------------------------------------------
// Device extension of the function device: everything about one controller, zero-filled by AddDevice
// and freed with the function device at IRP_MN_REMOVE_DEVICE.
// ---------------------------------------------------------------------------------------------------
struct KV_DEVICE_EXTENSION {
  // ---- Identity and frame (pnp.cpp) --------------------------------------------------------------
  // Written at passive level by AddDevice, the start sequence and the PnP and power routines; no lock:
  // RunState changes only by interlocked operations, the others are written whole.
  ULONG ExtensionTag;                      // KV_DEVICE_EXTENSION_TAG; written once by AddDevice
  KV_CONTROL_EXTENSION* ControlExtension;  // the control device's extension, null when none; AddDevice
  PDEVICE_OBJECT ControlDevice;            // the control device, null when none; AddDevice, removal
  ULONG ControlNumber;   // number of the control device within its family 0 to 15, 16 when all were taken
  ULONG RunState;        // KV_RUN_*; KV_RUN_STOPPED at AddDevice; changed only by interlocked operations
  ULONG ModelCode;       // controller family (KV_MODEL_CODE_*), 0 unknown; AddDevice, and the control device
  ULONG HidMode;         // 1 HID mode, 0 serial-mouse mode; AddDevice
  PDRIVER_OBJECT DriverObject;    // the driver object; AddDevice
  PDEVICE_OBJECT FunctionDevice;  // this device object; AddDevice
  PDEVICE_OBJECT LowerDevice;     // top of the serial port's stack we are attached to; AddDevice
  PDEVICE_OBJECT Pdo;             // the physical device object from the enumerator; AddDevice
  UNICODE_STRING InterfaceName;   // symbolic link of the registered device interface; AddDevice
  IO_REMOVE_LOCK RemoveLock;      // held by every request passed down or processed, the read loop, a queued
                                  // power-up work item; tag KV_POOL_TAG
  WMILIB_CONTEXT WmiLibInfo;        // the port-information block and the WMI callbacks; AddDevice
  MOUSE_ATTRIBUTES MouseAttributes;  // never filled: all fields 0; read by the WMI query
  ULONG ControlFamily;      // KV_CONTROL_FAMILY of the control device, fixed at AddDevice; the removal
                           // names the link and frees the number by it (ModelCode may change meanwhile)
  volatile LONG PortOpen;  // 1 while the driver holds the COM port beneath open: set by a start's open,
                           // cleared by whatever closes it; under StartStopLock
  volatile LONG TeardownBegun;  // 1 once surprise removal or removal began its teardown: no start after it
  KEVENT StartStopLock;    // synchronization event held (not signalled) by the start sequence and by every
                           // path that stops the device, so that a start and a stop never overlap
  DEVICE_POWER_STATE DevicePowerState;  // PowerDeviceD0 at AddDevice, then each device set-power request
  UCHAR Removed;           // 1 from IRP_MN_REMOVE_DEVICE
  UCHAR SurpriseRemoved;   // 1 once the surprise-removal teardown ran
  UCHAR Started;           // 1 while the device is started and its read loop is wanted; start sequence, read loop
  ULONG MajorVersion;      // 2, set at every start
  ULONG MinorVersion;      // 4, set at every start
  ULONG BuildNumber;       // 1, set at every start
  ULONG PenDown;           // 0 at every start; otherwise only served through the Pen_Down parameter

  // ---- Serial transport (transport.cpp) -----------------------------------------------------------
  ULONG ComNumber;  // number of the COM port beneath (3 for COM3), 0 when its name could not be read;
                    // AddDevice, and the control device's Device_Id; names the per-port settings key
  const struct KV_PORT_OPS* PortOps;  // the port routines of the command engine (see KV_PORT_OPS); set
                                      // before the first start by whoever provides the port, then fixed
  PVOID PortContext;                  // handed to every PortOps routine
  // ReadIrp, ReadByte, ReadState, StopRequested, ReadStopLock, ReadStopped,
  // SavedPortSettings, BaudRate and BusAnswered go here.

  // ---- Controller protocol: byte parser and command engine (parser.cpp, command.cpp) ---------------
  // KvInitProtocol sets these up when the device is added.
  USHORT CommandTimeout;   // ms a write, a one-byte read and each wait for a queued response may take;
                           // 200 at AddDevice; detection thread and read loop change it
  UCHAR InResponse;        // 1 while the parser collects a response; parser only
  UCHAR ResponseBytes[6];  // the response being collected; parser only
  LONG ResponseCount;      // bytes in ResponseBytes, 0 to 5; parser only
  volatile UCHAR AwaitedCommand;  // command byte whose response is awaited, 0 none; engine and parser
  volatile UCHAR ResyncPending;   // 1: a lone refusal arrived (Vega, Lyra), the next command starts
                                  // with one byte 0x00; set by the parser, cleared by the engine
  volatile LONG CommandBusy;      // 1 while a command runs; changed by interlocked exchange only
  KEVENT CommandDone;             // synchronization event: a command ended, or the engine closed; lets
                                  // one waiting caller try again
  volatile LONG CommandClosing;   // 1 from removal or power-down until the next start: every caller
                                  // that would wait, and every new one, fails at once
  LIST_ENTRY ResponseQueue;       // KV_RESPONSE records, oldest first; under ResponseLock
  ULONG ResponseQueueDepth;       // records in ResponseQueue, at most KV_RESPONSE_QUEUE_LIMIT; under ResponseLock
  KSPIN_LOCK ResponseLock;        // guards ResponseQueue and ResponseQueueDepth
  KEVENT ResponseArrived;         // synchronization event: a response was queued
  KSPIN_LOCK SequenceLock;        // guards SequenceOwner and SequenceDepth
  PKTHREAD SequenceOwner;         // thread that holds the command sequence, null when free
  ULONG SequenceDepth;            // nesting depth of SequenceOwner's holds; under SequenceLock
  KEVENT SequenceFreed;           // synchronization event: the sequence was released, or the engine closed
  volatile UCHAR DeviceInfoBusy;  // 1 while KvGetDeviceInfo (or the EEPROM save) runs; the read path reads it
  volatile UCHAR DetectionHold;   // 1 holds the device-change detection off; device information, read path
  KTIMER SettleTimer;             // the Ross family's 500 ms pause in the device information
  KDPC SettleDpc;                 // KvSettleTimerDpc: signals SettleEvent
  KEVENT SettleEvent;             // synchronization event

  // ---- Controller protocol: device information (commands.cpp, devinfo.cpp) --------------------------
  // Written by the device-information commands at every start, read afterwards without a lock.
  LONG XRange;  // Atik and Ross: X coordinate range of the controller, 0 = not reported; the transform scales by it
  LONG YRange;  // Atik and Ross: Y coordinate range
  ULONG ProductNumber;      // high 16 bits the model number, low 16 bits the variant (Nash: the ADC bits)
  ULONG DevelopmentNumber;  // firmware development number
  ULONG FirmwareJitterConfig;         // Vega and Lyra firmware settings, 0 when not read
  ULONG FirmwareSSDConfig;            // 24 bits
  ULONG FirmwareZConfig;              // 16 bits
  ULONG FirmwarePenupConfig;
  ULONG FirmwareDigitalFilterConfig;
  ULONG FirmwareOuter;                // 16 bits
  ULONG FirmwareAdjoin;
  ULONG FwCalibVariant;     // 1: the firmware-calibrating Vega variant; only ever set
  ULONG LimitedController;  // 1: development number's low half is 0xAA55; only versions are read at
                            // start; set once, never cleared

  // ---- Touch processing and click emulation (touch_*.cpp) -----------------------------------------
  // KvInitTouchProcessing sets these up when the device is added. SampleLock guards the sample records,
  // the long-press state, the smoothing filter and LastSampleTime: the read completion holds it around
  // each KvParseByte and the hand-on of a complete packet (the parser itself may process a sample), and
  // the flush and long-press DPCs and KvTouchCheckDpc (through KvEmitFrame) take it. Lock order:
  // SampleLock, then the auto-repeat lock, the contact lock, the report-queue lock, the touch-event lock.
  KSPIN_LOCK SampleLock;
  KV_SAMPLE CurrentSample;  // the record the byte parser fills; its first two fields are settings (see KV_SAMPLE)
  KV_SAMPLE ContactSamples[KV_CONTACT_RECORDS];  // per-contact copies the read path processes, by contact id
  LONGLONG LastSampleTime;       // five sub-devices: system time of the last completed packet, 0 none;
                                 // read path, parser, flush DPC
  KTIMER FlushTimer;             // five sub-devices: releases the contact 160 ms after the last packet
  KDPC FlushDpc;                 // KvSubDeviceFlushDpc
  // Button map: MOUSE_*_BUTTON_* flags of the primary and secondary button. KvSetButtonMap writes each
  // whole (start, mode handlers, control device); read without a lock.
  USHORT PrimaryDown;
  USHORT PrimaryUp;
  USHORT SecondaryDown;
  USHORT SecondaryUp;
  volatile ULONG SwapRequest;  // 1: the next press uses the other button; control device sets, release clears
  ULONG LongPressState;        // KV_LONG_PRESS_*; under SampleLock
  KTIMER LongPressTimer;       // fires "RightButton Timeout" - 0.5 s after the touch-down
  KDPC LongPressDpc;           // KvLongPressDpc
  // Smoothing filter, one per device; under SampleLock.
  ULONG SmoothWindow;          // entries averaged, 1 to "Smoothing points"; 0 before the first press
  ULONG SmoothIndex;           // entries written into the ring so far
  ULONG SmoothRefX;            // the previous point the window adapts to
  ULONG SmoothRefY;
  ULONG SmoothRing[KV_SMOOTH_RING][2];  // the newest points, x and y
  KTIMER BeepTimer;            // ends a beep after "BeepTime" ms
  KDPC BeepDpc;                // KvBeepStopDpc
  // Auto-repeat of touch reports (Nash): AutoRepeatLock (taken raised to DISPATCH_LEVEL) guards the
  // point, the armed flag and the timer; the DPC queues a report only while armed.
  KSPIN_LOCK AutoRepeatLock;
  KTIMER AutoRepeatTimer;      // periodic, 100 ms
  KDPC AutoRepeatDpc;          // KvAutoRepeatDpc
  LONG AutoRepeatX;            // the point the repeats report
  LONG AutoRepeatY;
  UCHAR AutoRepeatArmed;       // 1 from a touching packet until KvCancelAutoRepeat

  // ---- Coordinate transform (transform.cpp) -------------------------------------------------------
  // Read by the transform at up to DISPATCH_LEVEL without a lock; each is written whole.
  ULONG InterpolationOn;  // 1 = point-grid calibration instead of two-point; control device, settings reload, EEPROM load
  ULONG OutputRange;      // scale of the multi-monitor offsets, 4096; set at every start

  // ---- Input delivery (hid.cpp, mouse.cpp) --------------------------------------------------------
  // The HID report queue (KV_REPORT_QUEUE) and the mouse-class connection go here.

  // ---- Control device: pended requests (control.cpp) ----------------------------------------------
  // TouchEventWaits, TouchEventLock, TouchEventClosing, StoredEventCode, EventExpiryTimer and its DPC,
  // RawPacketWaits, RawPacketLock, RawPacketClosing, RawPacket1Waits, RawPacket1Lock and
  // RawPacket1Closing go here.

  // ---- Settings: parameter set and calibration blocks (settings.cpp, params.cpp) ------------------
  // Shared values (key "kvcomtch\Parameters"): loaded at every load, never saved by the driver. Written
  // by the load and in memory by the control device; no lock, each value is read and written whole.
  ULONG CustomActiveScreenRect;          // 1 = map the input into the active rectangle; 0 in memory when invalid
  ULONG CustomActiveScreenIgnoreMargin;  // 1 = a point on the rectangle's border counts as outside
  ULONG ActiveScreenRectLeft;            // rectangle in screen pixels
  ULONG ActiveScreenRectRight;
  ULONG ActiveScreenRectTop;
  ULONG ActiveScreenRectBottom;
  ULONG ActualScreenWidth;   // screen size in pixels
  ULONG ActualScreenHeight;

  // Per-port values (key "kvcomtch\Parameters\<port>"), in the order the save writes them. Written by
  // the load (AddDevice, every start) and by the control device; no lock, each value is read and
  // written whole. "Touch Region" and "Touch Mode" live in CurrentSample.
  ULONG DetectEnable;        // 1 = the device-change detection polls the controller
  ULONG XMinOffset;          // edge compensation strength, left edge
  ULONG XMaxOffset;          // right edge
  ULONG YMinOffset;          // top edge
  ULONG YMaxOffset;          // bottom edge
  ULONG CalibOffset;         // margin of the calibration target grid in percent, 0 to 15
  ULONG UartFifo;            // "UART FIFO": receive FIFO setting of the port
  ULONG UartWaitWake;        // "UART Wait Wake": 1 = the device reports wake capability
  ULONG JitterThreshold;     // jitter threshold in ADC units
  ULONG JitterEnable;        // 1 = jitter hold in mouse emulation
  ULONG EnableEEPROM;        // 1 = keep the calibration in the controller's EEPROM
  ULONG XOFFSET;             // multi-monitor sub-rectangle, 0-4096 units: X offset
  ULONG YOFFSET;             // Y offset
  ULONG XSCALE;              // width
  ULONG YSCALE;              // height
  ULONG RelRotationDegCCW;   // display rotation in degrees counter-clockwise: 0, 90, 180, 270
  ULONG BeepMode;            // bit 0 beep at touch, bit 1 at release, bit 2 no beep
  ULONG BeepFreq;            // beep frequency in Hz
  ULONG BeepTime;            // beep duration in ms
  ULONG BeepType;            // 0 = the driver beeps
  ULONG OperationMode;       // 0 pen emulation, 1 click on touch, 2 mouse emulation, 3 click on release
  ULONG TouchMainButton;     // "Touch MainButton": 2 = the right button is the primary button
  ULONG TouchReportEnable;   // "Touch Report Enable": 0 = the operation modes deliver no mouse input
  ULONG TouchReportType;     // "Touch Report Type": 1 = touch reports where the system allows them
  ULONG TouchDeviceType;     // "Touch Device Type": 2 = pen collection instead of touch screen
  ULONG TouchAutoRepeat;     // "Touch Auto Repeat": Nash repeats the touch report every 100 ms
  ULONG TouchCheckEnable;    // "Touch Check Enable": mask out a contact that stays still too long
  ULONG TouchCheckOffset;    // "Touch Check Offset": radius of that check, 0-4096 units
  ULONG TouchCheckTimeout;   // "Touch Check Timeout": time of that check in ms
  ULONG RightButtonEnable;   // "RightButton enable": a long press gives a right click
  ULONG RightButtonTimeout;  // "RightButton Timeout": long-press time in microseconds
  ULONG RightButtonOffset;   // "RightButton Offset": hold radius in raw units
  ULONG DoubleClickEnable;   // "DoubleClick enable": stored and served only
  ULONG DoubleClickTimeout;  // "DoubleClick timeout": microseconds, stored and served only
  ULONG DoubleClickOffset;   // "DoubleClick offset": stored and served only
  ULONG SmoothingEnable;     // "Smoothing enable": adaptive smoothing on
  ULONG SmoothingOffset;     // "Smoothing offset": step in ADC units below which the window grows
  ULONG SmoothingPoints;     // "Smoothing points": largest smoothing window
  ULONG TouchScreenWidth;    // "TouchScreen Width": physical X maximum of the touch and pen descriptors
  ULONG TouchScreenHeight;   // "TouchScreen Height": physical Y maximum
  ULONG TouchScreenUnit;     // "TouchScreen Unit": HID unit byte of those descriptors
  ULONG ErrorLogging;        // "Error Logging": 1 = write system error-log entries
  ULONG DriverFlags;         // KV_DRIVER_FLAG_SUB_DEVICES = five sub-devices
  ULONG DbgLevel;            // detail of the log file, 0 = no log file
  ULONG MultiMonitorMode;    // 1 = map the input into the XOFFSET/YOFFSET/XSCALE/YSCALE sub-rectangle

  ULONG MultiMonCalibMode;  // memory only, written by the control device: 1 = pin every point to the
                            // middle of the multi-monitor sub-rectangle (during a calibration run)

  // Calibration blocks. The block fields are written by the block load, the control device and the
  // EEPROM reload; the transform reads the current block without a lock.
  KV_CALIB_BLOCK CalibBlocks[KV_CALIB_BLOCK_COUNT];  // block 0 is the only one used without sub-devices
  PKV_CALIB_BLOCK CurrentBlock;  // the block the transform and the named parameters work on; block 0
                                 // when first needed; switched under BlockLock (control device,
                                 // device-change detection); with five sub-devices a reload keeps it,
                                 // without them it makes block 0 current (KvReloadSettings)
  ULONG CurrentBlockIndex;       // the sub-device whose block is current, 0 to 4; under BlockLock
  KSPIN_LOCK BlockLock;          // guards CurrentBlock and CurrentBlockIndex when they are switched or
                                 // read together (control device, device-change detection)
  ULONG TabletPC;        // the device's hardware-key TabletPC value (KvReadTabletPC); AddDevice and
                         // every start store it here and in KvTabletPC
  ULONG TouchReporting;  // 1 = touch-screen or pen reports are sent; settings load, HID feature, control device

  // ---- EEPROM, firmware calibration and detection (eeprom.cpp, detect.cpp) ------------------------
  ULONG FwCalibActive;  // 1 while the firmware-calibrating Vega variant's own calibration is on; the
                        // transform then takes the coordinates as calibrated 10-bit values
  ULONG EEPROMNotSupported;  // 1: no calibration copy in the controller; AddDevice by family, Nash
                             // identification answer
  UCHAR EepromLoaded;   // result of the last EEPROM load: 1 loaded (or counted as loaded), 0 not; 0 at
                        // AddDevice; written by the device-change check, read by the settings reload
  // DetectThread, DetectStop and DetectPeriod go here.

  // ---- Multi-touch contact tracking (contacts.cpp) -----------------------------------------------
  // The contact slots (KV_CONTACT_SLOT x 12), the contact list, the id map, the contact lock and the
  // frame counters go here.
};
using PKV_DEVICE_EXTENSION = KV_DEVICE_EXTENSION*;

// Extension of the control device: a tag, a removed flag and the way back to the function device.
struct KV_CONTROL_EXTENSION {
  ULONG ExtensionTag;                     // KV_CONTROL_EXTENSION_TAG
  ULONG ControlRemoved;                   // 1 from IRP_MN_REMOVE_DEVICE of the function device: every request fails
  PKV_DEVICE_EXTENSION DeviceExtension;   // the function device's extension; not to be touched once removed
  PDEVICE_OBJECT ControlDevice;           // the control device itself
  KSPIN_LOCK ReferenceLock;               // guards ControlRemoved against a reference being taken on the
                                          // function device (KvReferenceFromControl)
};
using PKV_CONTROL_EXTENSION = KV_CONTROL_EXTENSION*;

// ---------------------------------------------------------------------------------------------------
// Parameter tables (params.cpp). One row per registry value: its name exactly as stored, the offset of
// its 32-bit field and its REG_DWORD default. The registry load and save and the control device iterate
// these tables instead of naming the values one by one.
// ---------------------------------------------------------------------------------------------------
struct KV_PARAMETER {
  PCWSTR Name;     // registry value name
  SIZE_T Offset;   // offset of the ULONG field in KV_DEVICE_EXTENSION
  ULONG Default;   // value when the registry has none
};

// Rows of the calibration-block table.
struct KV_CALIB_VALUE {
  PCWSTR Name;          // registry value name
  SIZE_T Offset;        // offset of the 32-bit field in KV_CALIB_BLOCK
  ULONG Default;        // value when the registry has none
  BOOLEAN AdcDefault;   // TRUE: the default follows the block's ADbit (KvCalibRightDefault), not Default
};

constexpr ULONG KV_SHARED_PARAMETER_COUNT = 8;
constexpr ULONG KV_PORT_PARAMETER_COUNT = 47;
constexpr ULONG KV_CALIB_VALUE_COUNT = 61;

// The shared values of "kvcomtch\Parameters".
extern const KV_PARAMETER KvSharedParameters[KV_SHARED_PARAMETER_COUNT];
// The per-port values of "kvcomtch\Parameters\<port>", in the order the save writes them.
extern const KV_PARAMETER KvPortParameters[KV_PORT_PARAMETER_COUNT];
// The values of a block key, in the order the block save writes them (the block number is not stored).
extern const KV_CALIB_VALUE KvCalibValues[KV_CALIB_VALUE_COUNT];

// The 32-bit field a table row names.
inline PULONG KvParameterField(PKV_DEVICE_EXTENSION DeviceExtension, const KV_PARAMETER& Parameter) {
  return reinterpret_cast<PULONG>(reinterpret_cast<PUCHAR>(DeviceExtension) + Parameter.Offset);
}
inline PULONG KvCalibField(PKV_CALIB_BLOCK Block, const KV_CALIB_VALUE& Value) {
  return reinterpret_cast<PULONG>(reinterpret_cast<PUCHAR>(Block) + Value.Offset);
}

// ---------------------------------------------------------------------------------------------------
// Prototypes by role. Each concern adds its section here when it is written: the entry and dispatch
// routines (DRIVER_DISPATCH) of pnp.cpp, power.cpp and control.cpp, the completion routines
// (IO_COMPLETION_ROUTINE) of transport.cpp, the DPCs (KDEFERRED_ROUTINE) of touch_*.cpp and control.cpp,
// the settings load and save of settings.cpp, and so on.
// ---------------------------------------------------------------------------------------------------

// Settings data (params.cpp). IRQL: any; they touch only the extension.
VOID KvInitDefaults(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvInitCalibBlockDefaults(PKV_CALIB_BLOCK Block);
ULONG KvCalibRightDefault(ULONG ADbit);
VOID KvDefaultCorners(ULONG ADbit, PLONG Left, PLONG Right);
BOOLEAN KvIsActiveRectValid(const KV_DEVICE_EXTENSION* DeviceExtension);
VOID KvCheckActiveRect(PKV_DEVICE_EXTENSION DeviceExtension);
PKV_CALIB_BLOCK KvGetCurrentBlock(PKV_DEVICE_EXTENSION DeviceExtension);

// Settings in the registry (settings.cpp). IRQL: PASSIVE_LEVEL. ComNumber names the port's key.
// KvLoadParameters: STATUS_INSUFFICIENT_RESOURCES, with nothing loaded, when its query table cannot be
// allocated; otherwise the status of the per-port query. Callers do not change course for it.
NTSTATUS KvLoadParameters(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ComNumber);
NTSTATUS KvSaveParameters(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ComNumber);
BOOLEAN KvLoadCalibBlock(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ComNumber, ULONG BlockNumber);
NTSTATUS KvSaveCalibBlock(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ComNumber, ULONG BlockNumber);

// A checked REG_DWORD read (settings.cpp): the query-table entry reads Name into *Field only when the
// stored value is a REG_DWORD of exactly 4 bytes; a missing value, or one of another type or size,
// gives Default. Query keeps the field and the default for the entry and must outlive the query.
struct KV_DWORD_QUERY {
  PULONG Field;
  ULONG Default;
};
using PKV_DWORD_QUERY = KV_DWORD_QUERY*;
VOID KvFillDwordQuery(PRTL_QUERY_REGISTRY_TABLE Entry, PKV_DWORD_QUERY Query, PCWSTR Name, PULONG Field,
                      ULONG Default);

// The device's hardware key (devicekey.cpp). IRQL: PASSIVE_LEVEL.
// KvReadTabletPC: the key's TabletPC, 2 when the value is missing, 0 when the key cannot be opened.
// KvReadDeviceCalibOffset: the key's CalibOffset, KV_NO_DEVICE_CALIB_OFFSET when missing or the key
// cannot be opened.
constexpr ULONG KV_NO_DEVICE_CALIB_OFFSET = 0xFFFFFFFF;
ULONG KvReadTabletPC(PDEVICE_OBJECT Pdo);
ULONG KvReadDeviceCalibOffset(PDEVICE_OBJECT Pdo);
// The TabletPC value read last by AddDevice or a start, for the HID descriptors: the last device decides.
extern ULONG KvTabletPC;

// Reload at every start and the touch-reporting decision (reload.cpp). IRQL: PASSIVE_LEVEL.
NTSTATUS KvReloadSettings(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvDecideTouchReporting(PKV_DEVICE_EXTENSION DeviceExtension);

// EEPROM, firmware calibration and device-change detection, as the settings reload calls them; stand-ins
// in eeprom_seam.cpp until eeprom.cpp and detect.cpp are written. IRQL: PASSIVE_LEVEL.
// KvLoadFwCalibration: 1 when a valid firmware-calibration blob was read into the current block, else 0
// (always 0 but for the firmware-calibrating Vega variant).
// KvDetectDeviceChange: one device-change check; the result of the controller's status query.
// KvFwCalibSwitch: switches the variant's own calibration on (1) or off (0); FALSE when not the variant.
ULONG KvLoadFwCalibration(PKV_DEVICE_EXTENSION DeviceExtension);
BOOLEAN KvDetectDeviceChange(PKV_DEVICE_EXTENSION DeviceExtension);
BOOLEAN KvFwCalibSwitch(PKV_DEVICE_EXTENSION DeviceExtension, ULONG On);

// Coordinate transform (transform.cpp). IRQL: up to DISPATCH_LEVEL, no lock taken, nothing allocated.
// KvTransformPoint: raw point in, screen point 0-4096 out; Outside 1 for a point on the border of a
// custom active area that ignores its margin. KvExpandEdges expects a point already within 0-4096.
VOID KvTransformPoint(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y, PULONG Outside);
VOID KvRotatePoint(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y);
VOID KvExpandEdges(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y);

// Point-grid calibration (interpolate.cpp). IRQL: up to DISPATCH_LEVEL; node tables on the stack.
BOOLEAN KvIsGridCount(LONG CalibPoints);
VOID KvInterpolate(const KV_CALIB_BLOCK* Block, PLONG X, PLONG Y);
VOID KvInterpolate4(LONG Margin, PLONG X, PLONG Y, const LONG U[4], const LONG V[4]);
VOID KvInterpolate9(LONG Margin, PLONG X, PLONG Y, const LONG U[9], const LONG V[9]);
VOID KvInterpolate16(LONG Margin, PLONG X, PLONG Y, const double U[16], const double V[16]);
VOID KvInterpolate25(LONG Margin, PLONG X, PLONG Y, const double U[25], const double V[25]);
LONG KvLagrange3(const LONG Nodes[3], const LONG Values[3], LONG T);
double KvLagrange4(const double Nodes[4], const double Values[4], double T);
double KvLagrange5(const double Nodes[5], const double Values[5], double T);

// Integer helpers shared by the transform files.
inline LONG KvSaturate(LONGLONG Value) {
  if (Value > 0x7FFFFFFFLL) return 0x7FFFFFFF;
  if (Value < -0x80000000LL) return static_cast<LONG>(-0x7FFFFFFF - 1);
  return static_cast<LONG>(Value);
}
LONG KvTruncateToLong(double Value);

// Controller protocol: frames and byte parser (parser.cpp). IRQL: up to DISPATCH_LEVEL; the parser
// takes ResponseLock only to queue a response and allocates only the response record.
KV_FAMILY KvGetFamily(const KV_DEVICE_EXTENSION* DeviceExtension);
ULONG KvFrameLength(KV_FAMILY Family);
UCHAR KvChecksum(const UCHAR Bytes[5]);
BOOLEAN KvValidateResponse(const KV_DEVICE_EXTENSION* DeviceExtension, const UCHAR* Response);
BOOLEAN KvParseByte(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample, UCHAR Byte);

// Command engine (command.cpp). KvInitProtocol at AddDevice; KvSendCommand, KvWaitResponse and the
// sequence and closing routines at PASSIVE_LEVEL (they block); KvPopResponse and KvFlushResponses up to
// DISPATCH_LEVEL.
//   KvOpenCommands clears the closing state: the start sequence calls it first, before the port setup.
//   KvCloseCommands sets it (removal, power-down): a waiting caller and every new one fail at once; a
//   command already running ends by its time-outs.
//   KvAcquireSequence / KvReleaseSequence bracket a multi-command sequence (begin ... end); the holder
//   may acquire again (nested sequences); commands of other threads wait until the outermost release.
//   KvAcquireSequence fails (FALSE, nothing held) while the engine is closed.
VOID KvInitProtocol(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvOpenCommands(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvCloseCommands(PKV_DEVICE_EXTENSION DeviceExtension);
BOOLEAN KvAcquireSequence(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvReleaseSequence(PKV_DEVICE_EXTENSION DeviceExtension);
PKV_RESPONSE KvPopResponse(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvFlushResponses(PKV_DEVICE_EXTENSION DeviceExtension);
BOOLEAN KvWaitResponse(PKV_DEVICE_EXTENSION DeviceExtension, PUCHAR Buffer);
BOOLEAN KvSendCommand(PKV_DEVICE_EXTENSION DeviceExtension, const UCHAR* Frame, PUCHAR Response,
                      ULONG FrameLength);

// Command set (commands.cpp). IRQL: PASSIVE_LEVEL.
ULONG KvBuildFrame(const KV_DEVICE_EXTENSION* DeviceExtension, UCHAR Command, UCHAR P1, UCHAR P2, UCHAR P3,
                   UCHAR P4, PUCHAR Frame);
BOOLEAN KvSendFrameCommand(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR Command, UCHAR P1, UCHAR P2, UCHAR P3,
                           UCHAR P4, PUCHAR Response);
BOOLEAN KvSendRawCommand(PKV_DEVICE_EXTENSION DeviceExtension, const UCHAR Bytes[5]);
BOOLEAN KvCmdBegin(PKV_DEVICE_EXTENSION DeviceExtension);
BOOLEAN KvCmdEnd(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvCmdCommit(PKV_DEVICE_EXTENSION DeviceExtension);
BOOLEAN KvReadVersions(PKV_DEVICE_EXTENSION DeviceExtension);
BOOLEAN KvReadAdcBits(PKV_DEVICE_EXTENSION DeviceExtension);
BOOLEAN KvReadRanges(PKV_DEVICE_EXTENSION DeviceExtension);
BOOLEAN KvReadFwSetting(PKV_DEVICE_EXTENSION DeviceExtension, KV_FW_SETTING Setting);

// Device information (devinfo.cpp). IRQL: PASSIVE_LEVEL, except the DPC.
BOOLEAN KvGetDeviceInfo(PKV_DEVICE_EXTENSION DeviceExtension);
KDEFERRED_ROUTINE KvSettleTimerDpc;

// Port routines of the command engine (port_seam.cpp): each calls its KV_PORT_OPS member; without
// PortOps a write, purge or read fails with STATUS_DEVICE_NOT_CONNECTED and no rate is detected.
// IRQL: PASSIVE_LEVEL.
NTSTATUS KvWritePort(PKV_DEVICE_EXTENSION DeviceExtension, const UCHAR* Buffer, ULONG Length);
NTSTATUS KvPurgeRx(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvSetReadTimeouts(PKV_DEVICE_EXTENSION DeviceExtension, ULONG Milliseconds);
NTSTATUS KvReadPortByte(PKV_DEVICE_EXTENSION DeviceExtension, PUCHAR Byte, PULONG BytesRead);
BOOLEAN KvSetupComPort(PKV_DEVICE_EXTENSION DeviceExtension);
BOOLEAN KvQueryBaudFixed(PKV_DEVICE_EXTENSION DeviceExtension, PULONG Fixed);

// Touch processing (touch_process.cpp, touch_modes.cpp, touch_longpress.cpp, touch_smooth.cpp,
// touch_beep.cpp, touch_repeat.cpp, touch_flush.cpp). IRQL: up to DISPATCH_LEVEL, no routine waits.
//   KvInitTouchProcessing, at AddDevice: SampleLock, the flush, long-press and beep timers with their
//     DPCs, long-press state idle, and KvInitAutoRepeat.
//   KvContactSample: the record of a contact id; ids from 16 up (only a control-device write can
//     leave one in the current record) share the records of their low four bits, as in the parser.
//   KvProcessCurrentSample: the hand-on of a complete packet in the current record: copied into its
//     contact's record, processed there, copied back (not on the Lyra family), and the swap-active
//     byte taken over. Caller holds SampleLock; the read completion and KvSubDeviceFlushDpc call it.
//   KvProcessSample: one complete packet of one contact. Caller holds SampleLock.
//   KvDispatchOperationMode, KvLongPressStep: contact 0 in mouse emulation (also the first tracked
//     contact of the Lyra family, through a temporary sample). Caller holds SampleLock.
//   KvCancelLongPress: disarms the long press; takes SampleLock (not to be held by the caller).
//   KvCancelTouchTimers: at teardown, cancels the beep, long-press and flush timers (long press idle);
//     the caller then waits for DPCs that may still run (KeFlushQueuedDpcs) before freeing the device.
//   KvCancelAutoRepeat: at stop, removal and power-down too; takes the auto-repeat lock.
VOID KvInitTouchProcessing(PKV_DEVICE_EXTENSION DeviceExtension);
PKV_SAMPLE KvContactSample(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ContactId);
VOID KvProcessCurrentSample(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvProcessSample(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample);
VOID KvDispatchOperationMode(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample);
VOID KvModeMouseEmulation(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample);
VOID KvModeClickOnTouch(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample);
VOID KvModeClickOnRelease(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample);
VOID KvSetButtonMap(PKV_DEVICE_EXTENSION DeviceExtension, ULONG MainButton);
VOID KvLongPressStep(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample);
KDEFERRED_ROUTINE KvLongPressDpc;
VOID KvCancelLongPress(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvCancelTouchTimers(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvSmoothStart(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y);
VOID KvSmoothUpdate(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y);
VOID KvSmoothAdapt(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y);
VOID KvSmoothMean(PKV_DEVICE_EXTENSION DeviceExtension, PLONG X, PLONG Y);
VOID KvBeep(PKV_DEVICE_EXTENSION DeviceExtension);
KDEFERRED_ROUTINE KvBeepStopDpc;
VOID KvInitAutoRepeat(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvArmAutoRepeat(PKV_DEVICE_EXTENSION DeviceExtension, LONG X, LONG Y);
VOID KvCancelAutoRepeat(PKV_DEVICE_EXTENSION DeviceExtension);
KDEFERRED_ROUTINE KvAutoRepeatDpc;
KDEFERRED_ROUTINE KvSubDeviceFlushDpc;
// A distance in ADC units of the block's resolution as screen units: Value x 2^(12 - ADbit), for
// resolutions above 12 bits Value / 2^(ADbit - 12).
ULONG KvAdcToScreen(ULONG Value, ULONG ADbit);

// What touch processing hands on: input delivery (mouse.cpp, hid.cpp), the control device's touch
// events and raw-packet waits (control.cpp) and multi-touch contact tracking (contacts.cpp). Until
// they land, delivery_seam.cpp stands in and records every call. IRQL: up to DISPATCH_LEVEL.
//   KvDeliverMouseSample: one mouse sample (serial mouse, or report 1 in HID mode).
//   KvQueueReport: builds a report (id, status from Tip by the in-range rule and the contact number,
//     X and Y) into a new record and puts it on the report queue; a failed allocation skips it.
//   KvServeReportRead: pairs a pending read with the oldest queued report, at most one.
//   KvSignalTouchEvent: completes the touch-event waits with a code, or stores it for one second.
//   KvCompleteRawPacketWaits: completes the WaitRawPacket (List 0) or WaitRawPacket1 (List 1) requests
//     with the five packet bytes.
//   KvEndFrame: a Lyra frame end; contact tracking also sets its new-frame flag.
//   KvTrackContact: one Lyra contact packet, id 0 to 11.
VOID KvDeliverMouseSample(PKV_DEVICE_EXTENSION DeviceExtension, PMOUSE_INPUT_DATA Sample);
VOID KvQueueReport(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR ReportId, BOOLEAN Tip, ULONG ContactNumber,
                   LONG X, LONG Y);
VOID KvServeReportRead(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvSignalTouchEvent(PKV_DEVICE_EXTENSION DeviceExtension, ULONG EventCode);
VOID KvCompleteRawPacketWaits(PKV_DEVICE_EXTENSION DeviceExtension, ULONG List, const UCHAR Packet[5]);
VOID KvEndFrame(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvTrackContact(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample);

// ---------------------------------------------------------------------------------------------------
// Diagnostics: the log file (diag_log.cpp), system error-log entries (diag_errorlog.cpp), the
// operating-system version (diag_version.cpp) and the kernel-debugger lines (diag_debug.cpp).
// ---------------------------------------------------------------------------------------------------

// The log file, one for every controller of the driver: KV_LOG_FILE_NAME in the folders
// "\Program Files\Korvanta Pellavon" of KV_SYSTEM_DRIVE. Plain 8-bit text, each line ending in CR LF.
inline constexpr WCHAR KV_SYSTEM_DRIVE[] = u"\\DosDevices\\C:";
inline constexpr WCHAR KV_LOG_FILE_NAME[] = u"kvDbgLogCOM.txt";
inline constexpr CHAR KV_LOG_HEADER[] = "[Korvanta Device Driver Log]\r\n";
// Wide characters of a log path buffer.
constexpr ULONG KV_LOG_PATH_CHARS = 256;
// Bytes of a log message buffer: at most 255 characters and the terminating zero.
constexpr ULONG KV_LOG_MESSAGE_SIZE = 256;

// Error-log codes; an entry carries its code as ErrorCode and, but for the attach failure, as FinalStatus.
constexpr NTSTATUS KV_ERRLOG_ATTACH_FAILED = static_cast<NTSTATUS>(0xC005001C);          // AddDevice, always
constexpr NTSTATUS KV_ERRLOG_EEPROM_COMMAND_FAILED = static_cast<NTSTATUS>(0x8005001D);  // EEPROM load
constexpr NTSTATUS KV_ERRLOG_CALIB_NOT_FROM_EEPROM = static_cast<NTSTATUS>(0x4005001E);  // settings reload
constexpr NTSTATUS KV_ERRLOG_CALIB_FROM_EEPROM = static_cast<NTSTATUS>(0x4005001F);      // settings reload
constexpr NTSTATUS KV_ERRLOG_FW_CALIB_SAVE_FAILED = static_cast<NTSTATUS>(0x40050025);   // firmware-calibration save

// The operating-system version as KvGetOsVersion reports it; all 0 when the system cannot tell.
struct KV_OS_VERSION {
  ULONG MajorVersion;
  ULONG MinorVersion;
  ULONG Reserved;     // 0
  ULONG ProductType;  // the system's product type byte (workstation, domain controller, server)
};
using PKV_OS_VERSION = KV_OS_VERSION*;

// Driver-wide version flags, 1 or 0: set by KvSetOsVersionFlags at every AddDevice (always to the same
// values), read at any IRQL without a lock.
extern ULONG KvOsIsXp;    // version 5.1 or 5.2
extern ULONG KvOsIsWin8;  // version 6.2 or later

// Log file (diag_log.cpp). IRQL: PASSIVE_LEVEL; above it each routine does nothing and returns FALSE
// (NULL), so a line from DISPATCH_LEVEL code is dropped. No handle is kept: every line checks the drive,
// opens or creates the folders and the file, appends and closes. No drive C is not an error.
// KvOpenFile: opens a file or folder with read sharing and synchronous I/O; TRUE only on STATUS_SUCCESS.
BOOLEAN KvOpenFile(PUNICODE_STRING Path, ULONG CreateOptions, ACCESS_MASK DesiredAccess, ULONG CreateDisposition,
                   PHANDLE FileHandle);
// KvCheckSystemDrive: TRUE when the drive object can be opened.
BOOLEAN KvCheckSystemDrive(PCWSTR DriveName);
// KvCreateLogFolders: Path (a buffer of KV_LOG_PATH_CHARS wide characters) receives the log folder's
// path; TRUE when every folder on it exists or was created.
BOOLEAN KvCreateLogFolders(PCWSTR DriveName, PUNICODE_STRING Path);
// KvCreateLogFile: empties the log (creating it when missing) and writes KV_LOG_HEADER.
BOOLEAN KvCreateLogFile(PCWSTR FileName);
// KvOpenLogFile: the log opened for writing (created when missing), or NULL; close it with ZwClose.
HANDLE KvOpenLogFile(PCWSTR FileName);
// KvLog: appends Message, a zero-terminated line of at most 255 characters ending in "\r\n"; TRUE when
// written. A message with no zero in its first KV_LOG_MESSAGE_SIZE bytes is refused (FALSE).
BOOLEAN KvLog(PCSTR Message);
// KvLogFormat: formats printf-style into a KV_LOG_MESSAGE_SIZE buffer of its own, cutting the text at
// 255 characters, and appends it with KvLog. The caller compares DbgLevel with its line's threshold.
BOOLEAN KvLogFormat(PCSTR Format, ...);
// KvStartDeviceLog: at AddDevice; with DbgLevel above 0 starts the log anew (KvCreateLogFile), with
// DbgLevel 0 does nothing and returns FALSE.
BOOLEAN KvStartDeviceLog(PKV_DEVICE_EXTENSION DeviceExtension);

// System error log (diag_errorlog.cpp). IRQL: <= DISPATCH_LEVEL.
// KvWriteErrorLog: an entry with Code as ErrorCode and FinalStatus, allocated on the device's
// DriverObject, only when its "Error Logging" setting is 1; nothing when no entry can be allocated.
VOID KvWriteErrorLog(PKV_DEVICE_EXTENSION DeviceExtension, NTSTATUS Code);
// KvWriteErrorLogEntry: the same entry whatever the setting, with its own FinalStatus; for AddDevice's
// attach failure (KV_ERRLOG_ATTACH_FAILED, STATUS_DEVICE_NOT_CONNECTED).
VOID KvWriteErrorLogEntry(PVOID IoObject, NTSTATUS ErrorCode, NTSTATUS FinalStatus);

// Operating-system version (diag_version.cpp). IRQL: PASSIVE_LEVEL (RtlGetVersion is found by name).
// KvGetOsVersion: TRUE when the system has RtlGetVersion and it answered; Version is zeroed first.
BOOLEAN KvGetOsVersion(PKV_OS_VERSION Version);
ULONG KvIsWinXp();        // 1 for major version 5 with minor version at least 1
ULONG KvIsWin8OrLater();  // 1 for 6.2 or later
// KvSetOsVersionFlags: computes KvOsIsXp and KvOsIsWin8 (AddDevice). KvResetOsVersionFlags: both 0
// again, as when the driver is loaded.
VOID KvSetOsVersionFlags();
VOID KvResetOsVersionFlags();

// Kernel-debugger lines (diag_debug.cpp), printed at any IRQL whatever DbgLevel says.
VOID KvDbgPrintControlCode(ULONG IoControlCode);                  // "Control Code : %X\n"
VOID KvDbgPrintControlCodeOk(ULONG IoControlCode, ULONG Value);   // "Control Code : %X [OK] 0x%X\n"
VOID KvDbgPrintAdcBitZero();                                      // "ERROR !!! ADC Bit = 0 !\n"
VOID KvDbgPrintRightButton(LONG X, LONG Y);                       // "Send Right Mouse Button !! (%d,%d)\n"

// ---------------------------------------------------------------------------------------------------
// Driver frame: entry, device creation, Plug and Play, power, open/close/write/flush (frame_*.cpp).
// ---------------------------------------------------------------------------------------------------

// The families served with a control device, in the order of KvControlSlots.
enum KV_CONTROL_FAMILY : ULONG {
  KvControlLyra = 0,
  KvControlVega,
  KvControlNash,
  KvControlAtik,
  KvControlRoss,
  KvControlFamilyCount,
  KvControlNone = KvControlFamilyCount  // the device has no control device
};
constexpr ULONG KV_CONTROL_NUMBERS = 16;  // numbers 0 to 15 per family; KV_CONTROL_NUMBERS means "all taken"
constexpr ULONG KV_DEVICE_NAME_CHARS = 64;
constexpr ULONG KV_LINK_NAME_CHARS = 128;

// One row of the control families: model code, API name, the EEPROM flags AddDevice stores.
struct KV_CONTROL_FAMILY_INFO {
  USHORT ModelCode;
  PCWSTR ApiName;             // "KVSVega_API": "\Device\<name><n>" and "\DosDevices\<name><n>"
  ULONG EepromNotSupported;   // into EEPROMNotSupported
  ULONG EnableEeprom;         // into the EnableEEPROM setting
};
extern const KV_CONTROL_FAMILY_INFO KvControlFamilies[KvControlFamilyCount];
// The control family of a model code, KvControlNone for any other.
KV_CONTROL_FAMILY KvControlFamilyOf(ULONG ModelCode);

// Driver-wide: use counters of the control-device numbers (interlocked), KvMainDeviceId.
extern volatile LONG KvControlSlots[KvControlFamilyCount][KV_CONTROL_NUMBERS];
extern ULONG KvMainDeviceId;
// Back to the state of a freshly loaded driver (tests).
VOID KvResetFrameState();

// Entry and unload (frame_entry.cpp). KvRegistryPath: the copy kept in the driver-object extension, or
// NULL when none.
DRIVER_INITIALIZE DriverEntry;
DRIVER_UNLOAD KvUnload;
PUNICODE_STRING KvRegistryPath(PDRIVER_OBJECT DriverObject);

// Dispatch routines (frame_pnp.cpp, frame_power.cpp, frame_file.cpp, frame_wmi.cpp).
DRIVER_DISPATCH KvDispatchPnp;
DRIVER_DISPATCH KvDispatchPower;
DRIVER_DISPATCH KvDispatchCreate;
DRIVER_DISPATCH KvDispatchClose;
DRIVER_DISPATCH KvDispatchWrite;
DRIVER_DISPATCH KvDispatchFlush;
DRIVER_DISPATCH KvDispatchSystemControl;

// WMI (frame_wmi.cpp): the port-information block, read-only. KvInitWmi fills WmiLibInfo (AddDevice).
constexpr ULONG KV_WMI_PORT_INFORMATION_SIZE = 20;
extern const GUID KvMousePortInformationGuid;
VOID KvInitWmi(PKV_DEVICE_EXTENSION DeviceExtension);
WMI_QUERY_REGINFO_CALLBACK KvWmiQueryRegInfo;
WMI_QUERY_DATABLOCK_CALLBACK KvWmiQueryBlock;
WMI_SET_DATABLOCK_CALLBACK KvWmiSetBlock;
WMI_SET_DATAITEM_CALLBACK KvWmiSetItem;

// Device creation (frame_add.cpp, frame_model.cpp). IRQL: PASSIVE_LEVEL.
// KvGetModelCode: Name is the interface name from its fifth character on, Length its length in
// characters; positions beyond it never match.
DRIVER_ADD_DEVICE KvAddDevice;
USHORT KvGetModelCode(PCWSTR Name, ULONG Length);
ULONG KvIsHidMode(PDEVICE_OBJECT Pdo);
ULONG KvAllocControlIndex(KV_CONTROL_FAMILY Family, PULONG Number);

// Requests (frame_entry.cpp, frame_pnp.cpp).
// KvCompleteRequest: sets the status and byte count, completes without boost, returns the status.
// KvCompleteLockFailed: the completion of a request whose remove lock could not be acquired.
// KvForwardAndWait: passes the request to LowerDevice and waits for it to come back (Copy: the current
//   stack location is copied to the next first); returns the request's final status. IRQL: PASSIVE_LEVEL.
NTSTATUS KvCompleteRequest(PIRP Irp, NTSTATUS Status, ULONG_PTR Information);
NTSTATUS KvCompleteLockFailed(PIRP Irp, NTSTATUS Status);
NTSTATUS KvForwardAndWait(PDEVICE_OBJECT LowerDevice, PIRP Irp, BOOLEAN Copy);
IO_COMPLETION_ROUTINE KvSyncCompletion;

// A control-device request's hold on its function device. KvReferenceFromControl takes a remove-lock
// reference under Tag (the request) unless the function device is gone (ControlRemoved) or being
// removed, and returns its extension, else NULL (the request then fails with STATUS_UNSUCCESSFUL).
// The request keeps the reference until it completes, pended waits included: KvDereferenceFromControl
// with the same Tag, after the completion. The removal waits for every such reference.
// IRQL: <= DISPATCH_LEVEL.
PKV_DEVICE_EXTENSION KvReferenceFromControl(PKV_CONTROL_EXTENSION ControlExtension, PVOID Tag);
VOID KvDereferenceFromControl(PKV_DEVICE_EXTENSION DeviceExtension, PVOID Tag);

// Start and stop (frame_start.cpp). IRQL: PASSIVE_LEVEL.
// KvStartDevice: the start sequence; Irp given: the COM port is opened with it first; without one the
// port must still be held open (the return to D0). TRUE when the device runs.
// KvFrameStopDevice: the stop of close and power-down under StartStopLock (see frame_start.cpp).
// KvTeardown: the teardown of surprise removal and removal; once.
BOOLEAN KvStartDevice(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);
ULONG KvInitDeviceState(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvAcquireStartStop(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvReleaseStartStop(PKV_DEVICE_EXTENSION DeviceExtension);
NTSTATUS KvFrameStopDevice(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);
VOID KvTeardown(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);
IO_WORKITEM_ROUTINE KvPowerUpWorker;

// ---- Routines of other concerns the frame calls; stand-ins in *_seam_for_frame.cpp until they land ----
// Serial transport.
NTSTATUS KvGetComNumber(PKV_DEVICE_EXTENSION DeviceExtension, PULONG ComNumber);
NTSTATUS KvCloseComPort(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);
NTSTATUS KvStopDevice(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);
VOID KvStopReading(PKV_DEVICE_EXTENSION DeviceExtension);
NTSTATUS KvStartRead(PKV_DEVICE_EXTENSION DeviceExtension);
NTSTATUS KvSetFifoControl(PKV_DEVICE_EXTENSION DeviceExtension, ULONG Setting);
// Read-loop fields of the transport the frame sets (stand-ins for ReadIrp, ReadState, StopRequested).
BOOLEAN KvAllocateReadIrp(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvFreeReadIrp(PKV_DEVICE_EXTENSION DeviceExtension);
PIRP KvReadIrp(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvPrepareReadLoop(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvRequestReadStop(PKV_DEVICE_EXTENSION DeviceExtension);
// Control device.
DRIVER_DISPATCH KvDispatchDeviceControl;
VOID KvInitControlLists(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvFailPendingWaits(PKV_DEVICE_EXTENSION DeviceExtension);
// Input delivery.
DRIVER_DISPATCH KvDispatchInternalIoctl;
VOID KvInitDelivery(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvFlushDelivery(PKV_DEVICE_EXTENSION DeviceExtension);
BOOLEAN KvMouseClassConnected(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvPatchReportDescriptors(const KV_DEVICE_EXTENSION* DeviceExtension);
// Device-change detection.
VOID KvStopDetection(PKV_DEVICE_EXTENSION DeviceExtension);
KSTART_ROUTINE KvDetectThread;
VOID KvSetDetectThread(PKV_DEVICE_EXTENSION DeviceExtension, PKTHREAD Thread);
BOOLEAN KvDetectionRunning(PKV_DEVICE_EXTENSION DeviceExtension);
// Multi-touch contact slots.
VOID KvInitContactSlots(PKV_DEVICE_EXTENSION DeviceExtension);
