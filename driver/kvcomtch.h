// kvComTch: the driver's private index header.
//
// What every source file of the driver shares: the pool tag, the device extension of the function
// device and the extension of the control device, the calibration block, the parameter tables, and the
// prototypes of the driver's routines grouped by role. Each group of fields in KV_DEVICE_EXTENSION
// belongs to one concern of the driver; the comment above a group names the files that own it, and each
// field says what it means, who writes it and which lock guards it.
//
// The source files by concern:
// Driver frame
//   frame_entry.cpp          driver entry and unload, the dispatch table, driver-wide data, request helpers
//   frame_add.cpp            AddDevice: the function device, its interface, the named control device
//   frame_model.cpp          a device's family from its interface name; the families with a control device
//   frame_start.cpp          the start sequence, the per-start initialisation, the stop paths
//   frame_pnp.cpp            Plug and Play requests of the function device
//   frame_power.cpp          power requests: D0 restarts through a work item, D1 to D3 stop
//   frame_file.cpp           open, close, write and flush
//   frame_forward.cpp        forward-and-wait; the completion routine of the requests the driver waits for
//   frame_wmi.cpp            WMI: the mouse port information block
// Settings
//   params.cpp               the tables of registry values, the defaults, checks, the current block
//   settings.cpp             load and save of a port's parameter set and of the calibration blocks
//   devicekey.cpp            TabletPC and CalibOffset from the device's hardware key
//   reload.cpp               the settings at every start; the choice between mouse and touch reports
// Calibration in the controller's EEPROM
//   eeprom_image.cpp         the image of a calibration block, the block checksum
//   eeprom_save.cpp          the save of the image, the header write
//   eeprom_load.cpp          the load of the image into block 0, the read of one EEPROM word
//   eeprom_fwcalib.cpp       firmware calibration of the calibrating Vega variant
//   eeprom_detect.cpp        device-change detection and its system thread
// Controller protocol
//   parser.cpp               frame checksum, response validation, the byte parser
//   command.cpp              the command engine: one command and its response at a time
//   commands.cpp             the command set
//   devinfo.cpp              the device-information sequence of every start
// Serial transport
//   transport_port.cpp       the requests to the port's stack
//   transport_setup.cpp      port setup, baud-rate detection, close
//   transport_read.cpp       the read loop and the stops
// Touch processing and click emulation
//   touch_process.cpp        the hand-on of a complete packet, the sample handler
//   touch_modes.cpp          click emulation of contact 0: operation modes, jitter hold, button map
//   touch_longpress.cpp      the long press that gives a right click
//   touch_smooth.cpp         adaptive smoothing
//   touch_beep.cpp           the touch beep
//   touch_repeat.cpp         auto-repeat of the Nash family's touch report
//   touch_flush.cpp          the release of a five-sub-device controller after its last packet
// Multi-touch contact tracking (helpers in mtouch_internal.h)
//   mtouch_track.cpp         the slots, one contact packet, the teardown
//   mtouch_frame.cpp         the end of a Lyra frame
//   mtouch_emit.cpp          the reports of the tracked contacts, mouse emulation of the first
//   mtouch_direction.cpp     the direction of a vector from an arctangent table
//   mtouch_check.cpp         Touch Check: a stuck contact released and masked out
// Coordinate transform
//   transform.cpp            raw to screen coordinates: base mapping, clamping, edges, sub-rectangles
//   interpolate.cpp          point-grid calibration
// Input delivery
//   delivery_dispatch.cpp    the internal device-control dispatch
//   delivery_mouse.cpp       serial-mouse delivery
//   delivery_hid.cpp         the HID class driver's requests
//   delivery_descriptors.cpp the HID report descriptor
//   delivery_queue.cpp       report records and the report queue
// Control device
//   control_ioctl.cpp        the dispatch, the gate, the read and write of 32-bit parameters
//   control_calib.cpp        the calibration point set, the two-point commit, the sub-device switch
//   control_firmware.cpp     the firmware settings, a raw command and the oldest response
//   control_waits.cpp        the pended requests and the stored touch event
// Diagnostics
//   diag_log.cpp             the log file
//   diag_errorlog.cpp        entries in the system error log
//   diag_version.cpp         the operating-system version and the version flags
//   diag_debug.cpp           the kernel-debugger lines
// kvshared.h holds the numeric identities the driver shares with the simulator and the panel.
#pragma once

#include <cstdint>

#include <wdm.h>
#include <registry.h>
#include <serialio.h>
#include <ntddmou.h>
#include <kbdmou.h>
#include <hidport.h>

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

// A port of a test's own in place of the lower device, for tests of the protocol alone: with PortOps
// set, the transport's routines below hand their calls to it instead of sending requests down. Each
// receives the extension's PortContext. All run at PASSIVE_LEVEL and block.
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

struct KV_CONTROL_EXTENSION;

// ---------------------------------------------------------------------------------------------------
// HID report records and the report queue (delivery_queue.cpp).
// ---------------------------------------------------------------------------------------------------
// Every input report is 6 bytes: report id, buttons or status, X and Y (0-4096, little-endian).
constexpr ULONG KV_REPORT_LENGTH = 6;
constexpr UCHAR KV_REPORT_ID_MOUSE = 1;
constexpr UCHAR KV_REPORT_ID_DIGITIZER = 2;
constexpr UCHAR KV_REPORT_ID_TOUCH = 3;  // touch screen or pen
constexpr UCHAR KV_REPORT_ID_CONFIG = 4;  // device configuration (feature only)
// Most records a queue keeps for a reader that does not read; a put beyond it drops the oldest record.
constexpr USHORT KV_REPORT_QUEUE_LIMIT = 128;

// Status byte of reports 2 and 3: bit 0 tip, bit 1 in range, bits 4-7 the contact id.
constexpr UCHAR KV_STATUS_TIP = 0x01;
constexpr UCHAR KV_STATUS_IN_RANGE = 0x02;

// One queued report: non-paged, KV_POOL_TAG. The producer allocates it (KvAllocateReport), the queue owns
// it from a successful put, and whoever hands it to a reader or flushes the queue frees it.
struct KV_REPORT_RECORD {
  UCHAR Report[KV_REPORT_LENGTH];
  LIST_ENTRY Link;  // in KV_REPORT_QUEUE::Records
};
using PKV_REPORT_RECORD = KV_REPORT_RECORD*;

// A device's HID report queue. Reports wait here for read requests of the HID class driver, and read
// requests wait for reports. Lock order: innermost; never held while a request is completed.
struct KV_REPORT_QUEUE {
  KSPIN_LOCK Lock;          // guards PendingReads, Records, Count and Enabled
  LIST_ENTRY PendingReads;  // read requests, linked through Irp->Tail.Overlay.ListEntry; a request taken
                            // off is left self-linked, so that its cancel routine can tell
  LIST_ENTRY Records;       // KV_REPORT_RECORD, oldest first
  USHORT Count;             // records in Records, at most KV_REPORT_QUEUE_LIMIT
  UCHAR Enabled;            // 1 from the first read request on; before it, reports are discarded
  PIO_REMOVE_LOCK RemoveLock;  // the owner's remove lock: each pending read holds it with the request as tag
};
using PKV_REPORT_QUEUE = KV_REPORT_QUEUE*;

// Multi-touch contact tracking (mtouch_*.cpp): the Lyra family reports up to twelve contacts, one
// packet each, and ends each frame with a packet of id 15. One slot per packet id follows what the
// controller reports; a tracked contact carries the id the reports use and may move from slot to slot.
// ---------------------------------------------------------------------------------------------------
constexpr ULONG KV_CONTACT_SLOTS = 12;        // packet ids 0 to 11; 12 to 14 have no slot
constexpr ULONG KV_FRAME_END_ID = 15;         // packet id of the frame end

// Slot states.
constexpr UCHAR KV_SLOT_DOWN = 0;
constexpr UCHAR KV_SLOT_PENDING = 1;          // missing from the last frame
constexpr UCHAR KV_SLOT_UP = 2;

struct KV_DEVICE_EXTENSION;
struct KV_CONTACT;

// One packet id. Everything but the timer, the DPC, Id and DeviceExtension (fixed from
// KvInitContacts on) is guarded by the device's ContactLock.
struct KV_CONTACT_SLOT {
  ULONG FrameNumber;          // the last frame in which the packet id was seen
  KV_CONTACT* Contact;        // the tracked contact attached to this slot, or null
  ULONGLONG DownTime;         // frame time at which the slot last went down (100 ns units)
  ULONGLONG PendingTime;      // frame time at which the slot became pending
  UCHAR Id;                   // the packet id (slot index)
  UCHAR State;                // KV_SLOT_DOWN, KV_SLOT_PENDING or KV_SLOT_UP
  LONG X;                     // last screen point, 0-4096
  LONG Y;
  ULONG RawX;                 // last raw point
  ULONG RawY;
  UCHAR TouchCheckArmed;      // 1 while the Touch Check watches this slot
  LONG TouchCheckX;           // where the Touch Check started
  LONG TouchCheckY;
  ULONGLONG TouchCheckArmTime;  // interrupt time when the Touch Check was last armed
  KTIMER TouchCheckTimer;     // "Touch Check Timeout" ms after arming
  KDPC TouchCheckDpc;         // KvTouchCheckDpc, context: the slot
  KV_DEVICE_EXTENSION* DeviceExtension;  // back to the device
  LIST_ENTRY ActiveLink;      // link in ActiveSlots while down or pending
};
using PKV_CONTACT_SLOT = KV_CONTACT_SLOT*;

// A tracked contact: one non-paged allocation (KV_POOL_TAG), under the device's ContactLock.
struct KV_CONTACT {
  PKV_CONTACT_SLOT Slot;      // the slot the contact is attached to
  UCHAR ReportedId;           // the contact id of its reports, 0-63, its bit set in ContactIdMap
  LONG AnchorX;               // start of the current stroke segment
  LONG AnchorY;
  LONG LastX;                 // last accepted point
  LONG LastY;
  LONG MotionX;               // last point minus anchor
  LONG MotionY;
  LONG PreviousMotionX;       // the motion before the last update
  LONG PreviousMotionY;
  ULONGLONG CreationTime;     // frame time when the contact was created
  UCHAR New;                  // 1 until its down event has been signalled
  LIST_ENTRY ReportLink;      // link in ReportContacts
};
using PKV_CONTACT = KV_CONTACT*;

// ---------------------------------------------------------------------------------------------------
// Device extension of the function device: everything about one controller, zero-filled by AddDevice
// and freed with the function device at IRP_MN_REMOVE_DEVICE.
// ---------------------------------------------------------------------------------------------------
struct KV_DEVICE_EXTENSION {
  // ---- Identity and frame (frame_*.cpp) ----------------------------------------------------------
  // Written at passive level by AddDevice, the start sequence and the PnP and power routines; no lock:
  // RunState changes only by interlocked operations, the others are written whole. Where another thread
  // tests a flag without a lock (Started, Removed, SurpriseRemoved, RunState; DetectStop, DetectionHold,
  // DeviceInfoBusy, CommandClosing, CommandTimeout, AwaitedCommand, ResyncPending, DetectPeriod below),
  // it is read with Read*Acquire and written with Write*Release once the device is added.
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
  UCHAR Started;           // 1 while the device is started and its read loop is wanted; start sequence, read loop.
                           // The start clears it while it reads the device information (no read loop runs then);
                           // a close leaves it at 1 (PortOpen decides whether a return to D0 restarts)
  ULONG MajorVersion;      // 2, set at every start
  ULONG MinorVersion;      // 4, set at every start
  ULONG BuildNumber;       // 1, set at every start
  ULONG PenDown;           // 0 at every start; otherwise only served through the Pen_Down parameter

  // ---- Serial transport (transport_port.cpp, transport_setup.cpp, transport_read.cpp) --------------
  // ComNumber, BaudRate and BusAnswered are written at passive level by AddDevice and the port setup and
  // read without a lock. ReadStopLock guards StopRequested and ReadLoopActive and orders them against
  // the reuse of ReadIrp (the issuer also reads ReadLoopActive without it, with acquire: it is written
  // with release); ReadState changes by interlocked operations, but for the issuer's mark before each
  // read, a release store (no completion can run then: no read is outstanding).
  ULONG ComNumber;  // number of the COM port beneath (3 for COM3), 0 when its name could not be read or
                    // was not "COM" and digits; AddDevice, and the control device's Device_Id; names the
                    // per-port settings key
  const struct KV_PORT_OPS* PortOps;  // tests only: a port of the test's own in place of the lower device
                                      // (see KV_PORT_OPS); null in the driver
  PVOID PortContext;                  // handed to every PortOps routine
  PIRP ReadIrp;             // the one read request, allocated at AddDevice with the function device's stack
                            // size, reused for every read of the loop and the engine's polled reads
  UCHAR ReadByte;           // buffer of ReadIrp: one byte
  volatile LONG ReadState;  // KV_READ_*: whether an issuing call of the read loop is in progress
  UCHAR StopRequested;      // 1 asks the read loop to end; every stop sets it; under ReadStopLock
  UCHAR ReadLoopActive;     // 1 from the start of a read loop until it ends; written under ReadStopLock
  ULONG ReadFailures;       // reads in a row that failed or brought no byte; read completion only
  KSPIN_LOCK ReadStopLock;  // guards StopRequested and ReadLoopActive, and the reuse of ReadIrp by the loop
  KEVENT ReadStopped;       // synchronization event: the read loop ended; cleared when a loop starts
  SERIAL_BASIC_SETTINGS SavedPortSettings;  // the port's settings before the first setup of this open
  UCHAR PortSettingsSaved;  // 1 once SavedPortSettings holds this open's original settings; the close clears it
  ULONG BaudRate;           // the port's rate: 0 at AddDevice, 19200 or the rate found from the first detection
  UCHAR BusAnswered;        // 1 when the enumerator answered the fixed-rate request at the last detection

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

  // ---- Input delivery (delivery_mouse.cpp, delivery_hid.cpp, delivery_queue.cpp) -----------------
  KV_REPORT_QUEUE ReportQueue;  // HID mode: queued reports and pending reads; KvReportQueueInit at AddDevice;
                                // guarded by its own lock (see KV_REPORT_QUEUE)
  CONNECT_DATA MouseConnectData;  // serial-mouse mode: the mouse class's device and service callback; written
                                  // once by the connect request, ClassService published last (interlocked)
  volatile LONG MouseConnected;   // 1 from the first connect request on, taken by interlocked compare-exchange
  MOUSE_ATTRIBUTES MouseAttributes;  // never filled: IOCTL_MOUSE_QUERY_ATTRIBUTES reads zeros

  // ---- Control device: pended requests (control_waits.cpp) ----------------------------------------
  // KvInitControlWaits sets these up when the device is added. Each list of pended requests has its own
  // lock, held while the list changes and while a new wait decides between a stored code, cancellation
  // and queuing; its closing status is changed under that lock too (KvFailPendingWaits), so that no wait
  // can be queued after the teardown drained the list. A pended request keeps the extension in
  // DriverContext[0] and is linked through Tail.Overlay.ListEntry.
  LIST_ENTRY TouchEventWaits;           // pended WaitTouchEvent requests, oldest first; under TouchEventLock
  KSPIN_LOCK TouchEventLock;            // guards TouchEventWaits, StoredEventCode, StoredEventTime
  volatile NTSTATUS TouchEventClosing;  // 0; STATUS_CANCELLED from the teardown on
  ULONG StoredEventCode;                // newest touch event no wait took, KV_NO_TOUCH_EVENT = none
  LONGLONG StoredEventTime;             // system time StoredEventCode was stored at
  KTIMER EventExpiryTimer;              // clears StoredEventCode one second after it was stored
  KDPC EventExpiryDpc;                  // KvEventExpiryDpc
  LIST_ENTRY RawPacketWaits;            // pended WaitRawPacket requests (packets of contact 0)
  KSPIN_LOCK RawPacketLock;
  volatile NTSTATUS RawPacketClosing;
  LIST_ENTRY RawPacket1Waits;           // pended WaitRawPacket1 requests (packets of the other contact)
  KSPIN_LOCK RawPacket1Lock;
  volatile NTSTATUS RawPacket1Closing;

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

  // ---- EEPROM, firmware calibration and detection (eeprom_*.cpp) ----------------------------------
  ULONG FwCalibActive;  // 1 while the firmware-calibrating Vega variant's own calibration is on; the
                        // transform then takes the coordinates as calibrated 10-bit values
  ULONG EEPROMNotSupported;  // 1: no calibration copy in the controller; AddDevice by family, Nash
                             // identification answer
  UCHAR EepromLoaded;   // result of the last EEPROM load: 1 loaded (or counted as loaded), 0 not; 0 at
                        // AddDevice; written by the device-change check, read by the settings reload
  PKTHREAD DetectThread;       // the detection thread's object (referenced) while it runs, else null;
                               // KvStartDetection and KvStopDetection only
  volatile UCHAR DetectStop;   // 1 asks the detection thread to end; cleared by KvStartDetection before
                               // the thread is created, set by KvStopDetection
  LARGE_INTEGER DetectPeriod;  // the detection thread's pause between checks (relative, 100 ns units):
                               // 400 ms, or 150 ms with five sub-devices; the read path switches it
                               // between the two with five sub-devices

  // ---- Multi-touch contact tracking (mtouch_*.cpp) ------------------------------------------------
  // KvInitContacts sets these up when the device is added. ContactLock guards the slots' states and
  // points, both lists, the contacts, the id map and the frame counters; it is taken inside SampleLock
  // (the read path holds SampleLock around every packet, KvTouchCheckDpc takes it first) and before the
  // report-queue and touch-event locks.
  KSPIN_LOCK ContactLock;
  KV_CONTACT_SLOT ContactSlots[KV_CONTACT_SLOTS];  // by packet id
  ULONGLONG ContactIdMap;       // bit n set while reported id n is in use
  LIST_ENTRY ReportContacts;    // KV_CONTACT records in creation order (ReportLink)
  LIST_ENTRY ActiveSlots;       // slots that are down or pending, in the order they went down (ActiveLink)
  ULONG ContactFrameNumber;     // frame ends counted from 0 at AddDevice
  ULONGLONG ContactFrameTime;   // system time of the first down packet of the current frame
  UCHAR NewContactFrame;        // 1 until the first down packet of a frame stamps its time
  ULONG MultiContactRelease;    // 1 once a second contact released the emulated button (Touch Mode 0)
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
// Prototypes by role: one section per concern, naming its files and the IRQL its routines run at. Entry
// and dispatch routines are declared by their role's type (DRIVER_DISPATCH, DRIVER_CANCEL,
// DRIVER_UNLOAD, DRIVER_ADD_DEVICE), and so are completion routines (IO_COMPLETION_ROUTINE), DPCs
// (KDEFERRED_ROUTINE), work items (IO_WORKITEM_ROUTINE) and the system thread (KSTART_ROUTINE).
// ---------------------------------------------------------------------------------------------------

// Settings data (params.cpp). IRQL: any; they touch only the extension.
VOID KvInitDefaults(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvInitCalibBlockDefaults(PKV_CALIB_BLOCK Block);
ULONG KvCalibRightDefault(ULONG ADbit);
VOID KvDefaultCorners(ULONG ADbit, PLONG Left, PLONG Right);
BOOLEAN KvIsActiveRectValid(const KV_DEVICE_EXTENSION* DeviceExtension);
VOID KvCheckActiveRect(PKV_DEVICE_EXTENSION DeviceExtension);
PKV_CALIB_BLOCK KvGetCurrentBlock(PKV_DEVICE_EXTENSION DeviceExtension);
// KvLockedCurrentBlock: KvGetCurrentBlock under BlockLock. IRQL: <= DISPATCH_LEVEL.
PKV_CALIB_BLOCK KvLockedCurrentBlock(PKV_DEVICE_EXTENSION DeviceExtension);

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

// ---------------------------------------------------------------------------------------------------
// EEPROM calibration copy (eeprom_image.cpp, eeprom_save.cpp, eeprom_load.cpp), firmware calibration of
// the calibrating Vega variant (eeprom_fwcalib.cpp) and device-change detection (eeprom_detect.cpp).
// Every routine that sends more than one command holds the device's command sequence
// (KvAcquireSequence) from its first command to its last, so that no other thread's command lands in
// the middle; the nested ones (the save's firmware-calibration save and switch, the check's load, the
// load's switch) run inside their caller's hold. All run at PASSIVE_LEVEL.
// ---------------------------------------------------------------------------------------------------

// The calibration image in the controller's EEPROM: 128 bytes, 16-bit values as high byte (v / base)
// then low byte (v mod base), base 256 for Vega and Lyra, 128 for Nash (7-bit bytes).
constexpr ULONG KV_EEPROM_IMAGE_SIZE = 128;
constexpr ULONG KV_EEPROM_OFFSET_ROTATE = 0;
constexpr ULONG KV_EEPROM_OFFSET_POINTS = 1;
constexpr ULONG KV_EEPROM_OFFSET_ORIENTATION = 2;   // RefScreenOrientation / 90
constexpr ULONG KV_EEPROM_OFFSET_ADBIT = 3;
constexpr ULONG KV_EEPROM_OFFSET_LEFT_X = 4;
constexpr ULONG KV_EEPROM_OFFSET_RIGHT_X = 6;
constexpr ULONG KV_EEPROM_OFFSET_LEFT_Y = 8;
constexpr ULONG KV_EEPROM_OFFSET_RIGHT_Y = 10;
constexpr ULONG KV_EEPROM_OFFSET_POINT = 12;        // X_i at 12 + 4i, Y_i at 14 + 4i
constexpr ULONG KV_EEPROM_OFFSET_CALIB_OFFSET = 125;
constexpr ULONG KV_EEPROM_OFFSET_CHECKSUM = 126;    // header: checksum and device index
constexpr ULONG KV_EEPROM_OFFSET_INDEX = 127;
constexpr UCHAR KV_EEPROM_HEADER_ADDRESS = 0x7E;    // Vega and Lyra: the header word
constexpr UCHAR KV_CMD_EEPROM_WRITE = 0xF2;         // Vega and Lyra
constexpr UCHAR KV_CMD_NASH_BLOCK_WRITE = 0x80;     // + block number 0 to 31
constexpr UCHAR KV_CMD_FW_CALIB_SWITCH = 0xE6;      // the variant: own calibration on or off
constexpr UCHAR KV_CMD_FW_RAW_POINT = 0xE5;         // the variant: last uncalibrated point
constexpr ULONG KV_NASH_EEPROM_BLOCKS = 32;

struct KV_EEPROM_IMAGE {
  UCHAR Bytes[KV_EEPROM_IMAGE_SIZE];
};
using PKV_EEPROM_IMAGE = KV_EEPROM_IMAGE*;

// The firmware-calibration blob of the variant at EEPROM address 0x80: the four corners' raw X and Y
// big-endian (top-left, top-right, bottom-right, bottom-left), the one's complement of the 8-bit sum of
// the eight values, one filler byte.
constexpr UCHAR KV_FW_CALIB_ADDRESS = 0x80;
constexpr ULONG KV_FW_CALIB_BLOB_SIZE = 18;
struct KV_FW_CALIB_BLOB {
  UCHAR Bytes[KV_FW_CALIB_BLOB_SIZE];
};
using PKV_FW_CALIB_BLOB = KV_FW_CALIB_BLOB*;

// Image and checksum (eeprom_image.cpp). IRQL: any; they touch only their arguments.
//   KvCalibChecksum: the checksum of a block as the EEPROM header and the block's CheckSUM keep it.
//   KvEepromBase: 128 for Nash, 256 for every other family.
//   KvEncodeEepromImage: the image of Block (number BlockNumber), the device's calibration margin in
//     byte 125; the block's CheckSUM is set to its checksum first.
//   KvEepromValue: the 16-bit value at Offset of an image.
//   KvCheckEepromImage: TRUE when the image's header fields and two-point values are plausible.
//   KvFwCalibBlobChecksum: byte 16 of a blob for its eight values.
UCHAR KvCalibChecksum(KV_FAMILY Family, const KV_CALIB_BLOCK* Block);
ULONG KvEepromBase(KV_FAMILY Family);
VOID KvEncodeEepromImage(KV_FAMILY Family, PKV_CALIB_BLOCK Block, ULONG BlockNumber, ULONG CalibOffset,
                         PKV_EEPROM_IMAGE Image);
ULONG KvEepromValue(const KV_EEPROM_IMAGE* Image, ULONG Offset, ULONG Base);
BOOLEAN KvCheckEepromImage(const KV_EEPROM_IMAGE* Image, ULONG Base);
UCHAR KvFwCalibBlobChecksum(const KV_FW_CALIB_BLOB* Blob);

// The EEPROM copy (eeprom_save.cpp, eeprom_load.cpp).
//   KvSaveEeprom: TRUE when every word of the image was written (echo matched) and committed. The
//     caller (SaveCalibToEEPROM) checks EnableEEPROM and EEPROMNotSupported.
//   KvLoadEeprom: 1 loaded (or counted as loaded while the variant's own calibration is on), else 0;
//     sets EepromLoaded on the failure paths of the reads and the checks.
//   KvWriteEepromHeader: writes the current block's checksum and CurrentBlockIndex into the header and
//     commits; the write's result, TRUE for families without EEPROM commands. The caller checks
//     EnableEEPROM and EEPROMNotSupported.
//   KvReadEepromWord: Vega and Lyra: the word at Address into Word[0..1], up to three tries; TRUE when
//     a try was answered with r0-r2 echoing the frame. Also the reads of the firmware-calibration blob.
BOOLEAN KvSaveEeprom(PKV_DEVICE_EXTENSION DeviceExtension);
ULONG KvLoadEeprom(PKV_DEVICE_EXTENSION DeviceExtension);
BOOLEAN KvWriteEepromHeader(PKV_DEVICE_EXTENSION DeviceExtension);
BOOLEAN KvReadEepromWord(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR Address, PUCHAR Word);

// Firmware calibration of the variant (eeprom_fwcalib.cpp); each returns 0 at once, sending nothing,
// when the controller is not the variant (FwCalibVariant 0).
//   KvSaveFwCalibration: 1 when the blob was written (single failed words are logged), 0 when the
//     current block has no 4, 9, 16 or 25 points.
//   KvLoadFwCalibration: 1 when a valid blob was read into the current block, else 0.
//   KvFwCalibSwitch: switches the variant's own calibration on (1) or off (0); the result of 0xE6.
//   KvReadFwRawPoint: the controller's last uncalibrated point; the result of 0xE5.
ULONG KvSaveFwCalibration(PKV_DEVICE_EXTENSION DeviceExtension);
ULONG KvLoadFwCalibration(PKV_DEVICE_EXTENSION DeviceExtension);
BOOLEAN KvFwCalibSwitch(PKV_DEVICE_EXTENSION DeviceExtension, ULONG On);
BOOLEAN KvReadFwRawPoint(PKV_DEVICE_EXTENSION DeviceExtension, PULONG RawX, PULONG RawY);

// Device-change detection (eeprom_detect.cpp).
//   KvDetectDeviceChange: one check; the result of the controller's status query (FALSE when nothing
//     is stored or the family has none).
//   KvStartDetection: the start sequence, for every family (only Vega and Nash get a thread): clears
//     DetectStop, then creates the thread running KvDetectThread and keeps its object in DetectThread.
//     At most one thread per device: while one runs nothing new is created. STATUS_SUCCESS also when
//     the family gets no thread; a failure to create it is returned and otherwise ignored.
//   KvStopDetection: removal and power-down: asks the thread to end and waits for it (nothing to wait
//     for when none runs).
BOOLEAN KvDetectDeviceChange(PKV_DEVICE_EXTENSION DeviceExtension);
KSTART_ROUTINE KvDetectThread;
NTSTATUS KvStartDetection(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvStopDetection(PKV_DEVICE_EXTENSION DeviceExtension);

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

// Serial transport (transport_port.cpp, transport_setup.cpp, transport_read.cpp).
// Requests to the port's stack, at PASSIVE_LEVEL. With PortOps set (tests of the protocol) the write,
// purge, read time-outs, polled read, setup and fixed-rate query go to it instead.
//   KvSendIoctlSync: a (internal) device-control request to Device, waited for without time-out; the
//     call's status, or the status block's when the call succeeded or was pending.
//   KvParseComName: TRUE for "COM" followed by 1 to 4 decimal digits and a zero within MaxChars, the
//     number not 0; Number set only then.
//   KvGetComNumber: the enumerator's port name as a number; a failed request leaves Number unchanged
//     and returns its status, a refused name STATUS_OBJECT_NAME_INVALID.
//   KvWritePort: the write's final status; a write still pending after CommandTimeout ms is cancelled.
//   KvReadPortByte: one polled read of one byte on ReadIrp, waited for at most CommandTimeout ms (then
//     cancelled, STATUS_CANCELLED); only while the read loop does not run.
//   KvFifoControlByte: the FIFO control register value of a "UART FIFO" setting (low byte used).
NTSTATUS KvSendIoctlSync(BOOLEAN Internal, ULONG IoControlCode, PDEVICE_OBJECT Device, PKEVENT Event,
                         PIO_STATUS_BLOCK IoStatus, PVOID InputBuffer, ULONG InputLength, PVOID OutputBuffer,
                         ULONG OutputLength);
BOOLEAN KvParseComName(PCWSTR Name, SIZE_T MaxChars, PULONG Number);
NTSTATUS KvGetComNumber(PKV_DEVICE_EXTENSION DeviceExtension, PULONG Number);
NTSTATUS KvWritePort(PKV_DEVICE_EXTENSION DeviceExtension, const UCHAR* Buffer, ULONG Length);
NTSTATUS KvPurgeRx(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvSetReadTimeouts(PKV_DEVICE_EXTENSION DeviceExtension, ULONG Milliseconds);
NTSTATUS KvReadPortByte(PKV_DEVICE_EXTENSION DeviceExtension, PUCHAR Byte, PULONG BytesRead);
NTSTATUS KvSetBaudRate(PKV_DEVICE_EXTENSION DeviceExtension, ULONG BaudRate);
UCHAR KvFifoControlByte(ULONG Setting);
NTSTATUS KvSetFifoControl(PKV_DEVICE_EXTENSION DeviceExtension, ULONG Setting);
BOOLEAN KvQueryBaudFixed(PKV_DEVICE_EXTENSION DeviceExtension, PULONG Fixed);
BOOLEAN KvQueryBusBaudRate(PKV_DEVICE_EXTENSION DeviceExtension, PULONG BaudRate);

// Port setup, baud-rate detection and close (transport_setup.cpp). IRQL: PASSIVE_LEVEL.
//   KvSetupComPort: TRUE when a baud rate was detected. The port's own settings are saved at the first
//     setup after the port was opened; later setups of the same open keep them.
//   KvRestorePortSettings: puts the saved settings back (nothing when none were saved).
//   KvCloseComPort: restores, then with a request sends IRP_MJ_CLEANUP and IRP_MJ_CLOSE down on it and
//     returns the close's status (the saved settings are then forgotten); without one returns success.
BOOLEAN KvSetupComPort(PKV_DEVICE_EXTENSION DeviceExtension);
BOOLEAN KvDetectBaudRate(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvRestorePortSettings(PKV_DEVICE_EXTENSION DeviceExtension);
NTSTATUS KvCloseComPort(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);

// The read loop and the stops (transport_read.cpp).
//   KvStartReadLoop: the start sequence's last step: takes the remove-lock reference tagged ReadIrp
//     (which the loop releases exactly once when it ends), sets the loop up (ReadStopped cleared,
//     StopRequested 0, Started 1) and issues the first read. Returns KvStartRead's status; when that is
//     neither success nor STATUS_PENDING, Started is 0 and StopRequested 1 again. PASSIVE_LEVEL.
//   KvStartRead: issues reads until one pends; ends the loop when asked to or when the device is gone.
//   KvReadComplete: the completion of ReadIrp, up to DISPATCH_LEVEL: parses the byte under SampleLock
//     and hands a complete packet on (KvHandOnPacket, DISPATCH_LEVEL with SampleLock held); a cancelled
//     read or a port that is gone ends the loop.
//   KvStopReading (IRP_MN_STOP_DEVICE) and KvStopDevice (close, power-down, teardown) both ask the loop
//     to end and wait until it has ended before they return. PASSIVE_LEVEL.
constexpr LONG KV_READ_ISSUING = 1;         // the issuing call to the lower driver has not returned
constexpr LONG KV_READ_IDLE = 2;            // no issuing call in progress
constexpr LONG KV_READ_COMPLETED_IN_CALL = 3;  // the read completed inside the issuing call
constexpr LONG KV_READ_ENDED_IN_CALL = 4;      // ... and its completion ended the loop: the issuer ends it
constexpr ULONG KV_READ_MAX_FAILURES = 64;  // reads in a row that fail or bring no byte before the loop ends
NTSTATUS KvStartReadLoop(PKV_DEVICE_EXTENSION DeviceExtension);
NTSTATUS KvStartRead(PKV_DEVICE_EXTENSION DeviceExtension);
IO_COMPLETION_ROUTINE KvReadComplete;
VOID KvHandOnPacket(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvStopReading(PKV_DEVICE_EXTENSION DeviceExtension);
NTSTATUS KvStopDevice(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);

// Of the frame and the device-change detection, as the transport calls them.
//   KvForwardAndWait: passes Irp down to LowerDevice (copying the stack location when Copy is set) and
//     waits for it; the request's final status.
//   KvSetDetectPeriod: the detection thread's pause between checks, in milliseconds.
NTSTATUS KvForwardAndWait(PDEVICE_OBJECT LowerDevice, PIRP Irp, BOOLEAN Copy);
VOID KvSetDetectPeriod(PKV_DEVICE_EXTENSION DeviceExtension, ULONG Milliseconds);

// Touch processing (touch_process.cpp, touch_modes.cpp, touch_longpress.cpp, touch_smooth.cpp,
// touch_beep.cpp, touch_repeat.cpp, touch_flush.cpp, touch_cutoff.cpp). IRQL: up to DISPATCH_LEVEL, no
// routine waits.
//   KvInitTouchProcessing, at AddDevice: SampleLock, the flush, long-press and beep timers with their
//     DPCs, long-press state idle, and KvInitAutoRepeat.
//   KvContactSample: the record of a contact id; ids from 16 up (only a control-device write can
//     leave one in the current record) share the records of their low four bits, as in the parser.
//   KvProcessCurrentSample: the hand-on of a complete packet in the current record: copied into its
//     contact's record, processed there, copied back (not on the Lyra family), and the swap-active
//     byte taken over. Caller holds SampleLock; the read completion and KvSubDeviceFlushDpc call it.
//   KvReleaseCurrentSample: the current record's contact released now, as by a release packet at its
//     last point; the bytes of a packet the parser had not finished are dropped. Caller holds
//     SampleLock.
//   KvEndContactsDown: after input was discarded, every contact still down ends as its lift would;
//     takes SampleLock, then ContactLock (not to be held by the caller).
//   KvProcessSample: one complete packet of one contact. Caller holds SampleLock.
//   KvDispatchOperationMode, KvLongPressStep: contact 0 in mouse emulation (also the first tracked
//     contact of the Lyra family, through a temporary sample). Caller holds SampleLock.
//   KvCancelLongPress: disarms the long press; takes SampleLock (not to be held by the caller).
//   KvCancelTouchTimers: at teardown, cancels the beep, long-press and flush timers (long press idle);
//     the caller then waits for DPCs that may still run (KeFlushQueuedDpcs) before freeing the device.
//   KvCancelAutoRepeat: at stop, removal and power-down too; takes the auto-repeat lock.
//   KvPauseAutoRepeat: no repeat until the next KvArmAutoRepeat, the timer left queued for that arm to
//     move; takes the auto-repeat lock.
//   KvArmSubDeviceFlush: five sub-devices, (re)sets the flush timer to release the contact 160 ms from
//     now; the read path at every touching packet, the parser at a touching header.
VOID KvInitTouchProcessing(PKV_DEVICE_EXTENSION DeviceExtension);
PKV_SAMPLE KvContactSample(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ContactId);
VOID KvProcessCurrentSample(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvReleaseCurrentSample(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvEndContactsDown(PKV_DEVICE_EXTENSION DeviceExtension);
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
VOID KvPauseAutoRepeat(PKV_DEVICE_EXTENSION DeviceExtension);
KDEFERRED_ROUTINE KvAutoRepeatDpc;
KDEFERRED_ROUTINE KvSubDeviceFlushDpc;
VOID KvArmSubDeviceFlush(PKV_DEVICE_EXTENSION DeviceExtension);
// A distance in ADC units of the block's resolution as screen units: Value x 2^(12 - ADbit), for
// resolutions above 12 bits Value / 2^(ADbit - 12).
ULONG KvAdcToScreen(ULONG Value, ULONG ADbit);

// What touch processing hands on besides input delivery (KvDeliverMouseSample, KvQueueReport,
// KvServeReportRead, declared with the delivery below): the control device's touch events and
// raw-packet waits (control_waits.cpp) and multi-touch contact tracking (mtouch_*.cpp, KvEndFrame and
// KvTrackContact declared in its section below). IRQL: up to DISPATCH_LEVEL.
//   KvSignalTouchEvent: completes the touch-event waits with a code, or stores it for one second.
//   KvCompleteRawPacketWaits: completes the WaitRawPacket (List 0) or WaitRawPacket1 (List 1) requests
//     with the five packet bytes.
//   KvEndFrame: a Lyra frame end; contact tracking also sets its new-frame flag.
//   KvTrackContact: one Lyra contact packet, id 0 to 11.
VOID KvSignalTouchEvent(PKV_DEVICE_EXTENSION DeviceExtension, ULONG EventCode);
VOID KvCompleteRawPacketWaits(PKV_DEVICE_EXTENSION DeviceExtension, ULONG List, const UCHAR Packet[5]);

// ---------------------------------------------------------------------------------------------------
// Multi-touch contact tracking (mtouch_track.cpp, mtouch_frame.cpp, mtouch_emit.cpp,
// mtouch_direction.cpp, mtouch_check.cpp). IRQL: up to DISPATCH_LEVEL but for the work item.
//   KvInitContacts, at AddDevice: the lock, the slots (ids, up, timers and DPCs), empty lists, id map
//     0, frame number 0, new-frame flag 1.
//   KvTrackContact (one packet of id 0-11) and KvEndFrame (id 15; also sets the new-frame flag): from
//     KvProcessSample, SampleLock held; they take ContactLock.
//   KvMatchLostContacts, KvAssignContacts, KvEmitFrame: the steps of a frame end; KvEmitFrame also
//     after a release and a Touch Check. Caller holds SampleLock and ContactLock.
//   KvBuildContactReport: report 2 or 3 of a contact, HID mode only. Caller holds ContactLock.
//   KvDirection: direction of (X, Y), 32768 units per turn counter-clockwise from the positive x axis.
//   KvTouchCheckDpc: a contact that stayed still for "Touch Check Timeout" ms is released and its
//     packet id masked out of "Touch Region"; KvTouchCheckSaveWork (PASSIVE_LEVEL) saves the settings.
//   KvReleaseContactSlots: every slot down or pending released as by its up packet (KvEndContactsDown).
//     Caller holds SampleLock; takes ContactLock.
//   KvCancelContactTimers: at teardown (KvFailPendingWaits): every Touch Check disarmed and its timer
//     cancelled; the caller waits for DPCs still queued (KeFlushQueuedDpcs) before freeing the device.
//   KvFreeContacts: at teardown, after KvCancelContactTimers: every slot up, every contact freed.
VOID KvInitContacts(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvTrackContact(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample);
VOID KvEndFrame(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvMatchLostContacts(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvAssignContacts(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvEmitFrame(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvBuildContactReport(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR ReportId, UCHAR ReportedId, BOOLEAN Tip,
                          LONG X, LONG Y);
ULONG KvDirection(LONG X, LONG Y);
KDEFERRED_ROUTINE KvTouchCheckDpc;
IO_WORKITEM_ROUTINE KvTouchCheckSaveWork;
VOID KvReleaseContactSlots(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvCancelContactTimers(PKV_DEVICE_EXTENSION DeviceExtension);
VOID KvFreeContacts(PKV_DEVICE_EXTENSION DeviceExtension);

// ---------------------------------------------------------------------------------------------------
// Input delivery: internal requests (delivery_dispatch.cpp), serial mouse (delivery_mouse.cpp), HID
// requests (delivery_hid.cpp), report descriptors (delivery_descriptors.cpp), report records and the
// report queue (delivery_queue.cpp).
// ---------------------------------------------------------------------------------------------------

// The internal device-control dispatch of the function device: HID requests in HID mode, mouse-port
// requests otherwise, under the remove lock. IRQL: <= DISPATCH_LEVEL (the feature requests: PASSIVE_LEVEL).
DRIVER_DISPATCH KvDispatchInternalIoctl;
// The mouse-port and HID requests; STATUS_PENDING means the request was marked pending and belongs to the
// queue, any other status is the caller's to complete.
NTSTATUS KvMousePortIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);
NTSTATUS KvHidIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);
NTSTATUS KvHidReadReport(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);
NTSTATUS KvHidSetFeature(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);  // IRQL: PASSIVE_LEVEL
NTSTATUS KvHidGetFeature(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);  // IRQL: PASSIVE_LEVEL
// Cancel routine of a pending read request.
DRIVER_CANCEL KvHidReadCancel;

// KvDeliverMouseSample: one mouse sample (LastX, LastY 0-4096; RawButtons) from touch processing. Serial-
// mouse mode: to the mouse class service callback at DISPATCH_LEVEL, coordinates shifted left by 4,
// dropped before the class connected. HID mode: a mouse report (id 1) is queued, then reads are paired.
// IRQL: <= DISPATCH_LEVEL.
VOID KvDeliverMouseSample(PKV_DEVICE_EXTENSION DeviceExtension, PMOUSE_INPUT_DATA Sample);

// What touch processing and contact tracking call for reports 2 and 3. KvQueueReport: a record with
// ReportId, the status of contact ContactNumber (KvReportStatus by Tip) and X, Y, put on the device's
// queue; skipped when it cannot be allocated. KvServeReportRead: KvReportQueuePair on the device's queue.
// IRQL: <= DISPATCH_LEVEL.
VOID KvQueueReport(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR ReportId, BOOLEAN Tip, ULONG ContactNumber,
                   LONG X, LONG Y);
VOID KvServeReportRead(PKV_DEVICE_EXTENSION DeviceExtension);

// Report records. KvAllocateReport: a record holding ReportId, Byte1 (buttons or status) and X, Y; NULL
// when the pool is out (the caller skips that report). KvReportStatus: the status byte of a contact,
// tip and in range when down; in range alone when up where the system or the pen collection wants it
// (Windows XP or Server 2003, Windows 8 or later, "Touch Device Type" 2). IRQL: <= DISPATCH_LEVEL.
PKV_REPORT_RECORD KvAllocateReport(UCHAR ReportId, UCHAR Byte1, LONG X, LONG Y);
VOID KvFreeReport(PKV_REPORT_RECORD Record);
UCHAR KvReportStatus(const KV_DEVICE_EXTENSION* DeviceExtension, ULONG ContactId, BOOLEAN Down);

// The report queue. KvReportQueueInit at AddDevice (RemoveLock: the device's). KvReportQueuePut takes
// the record in every case: queued (STATUS_SUCCESS) or freed (STATUS_UNSUCCESSFUL before the first read
// request); a full queue drops its oldest record. KvReportQueuePair completes at most one pending read
// with the oldest record. KvReportQueueFlush (stop and teardown) frees the queued records;
// KvReportQueueCancelReads (teardown) completes every pending read with STATUS_CANCELLED.
// IRQL: <= DISPATCH_LEVEL; takes the queue lock.
VOID KvReportQueueInit(PKV_REPORT_QUEUE Queue, PIO_REMOVE_LOCK RemoveLock);
NTSTATUS KvReportQueuePut(PKV_REPORT_QUEUE Queue, PKV_REPORT_RECORD Record);
VOID KvReportQueuePair(PKV_REPORT_QUEUE Queue);
VOID KvReportQueueFlush(PKV_REPORT_QUEUE Queue);
VOID KvReportQueueCancelReads(PKV_REPORT_QUEUE Queue);

// Report descriptors, driver-wide and shared by every device, under one lock; KvTabletPC (the value read
// last) chooses the collections and is read once per call. KvPatchReportDescriptors: the per-start
// patches from this device (its "TouchScreen Unit", "TouchScreen Width" and "TouchScreen Height"; on
// Windows 8 and later the in-range usage of the touch collection); the last device started wins.
// KvReportDescriptorLength: 99, 237 or 209 for this device. KvBuildReportDescriptor: copies the
// descriptor into Buffer when BufferLength holds it, and returns its length either way (length and
// contents from one lock hold). KvResetReportDescriptors: the unpatched collections, as when the driver
// is loaded. IRQL: <= DISPATCH_LEVEL.
VOID KvPatchReportDescriptors(const KV_DEVICE_EXTENSION* DeviceExtension);
ULONG KvReportDescriptorLength(const KV_DEVICE_EXTENSION* DeviceExtension);
ULONG KvBuildReportDescriptor(const KV_DEVICE_EXTENSION* DeviceExtension, PUCHAR Buffer, ULONG BufferLength);
VOID KvResetReportDescriptors();

// ---------------------------------------------------------------------------------------------------
// Control device: named parameters and waits (control_*.cpp).
// ---------------------------------------------------------------------------------------------------

// Device-control codes: device type 0x22, function 0xF00 + index, buffered, any access.
constexpr ULONG KvControlCode(ULONG Index) { return 0x223C00 + 4 * Index; }
constexpr ULONG KvControlIndex(ULONG Code) { return (Code >> 2) & 0xFF; }
constexpr ULONG KV_NO_TOUCH_EVENT = 255;                 // StoredEventCode: nothing stored
constexpr LONGLONG KV_TOUCH_EVENT_LIFETIME = 10000000;   // a stored touch event lives 1 s (100 ns units)
constexpr ULONG KV_CALIB_POINT_SET_SIZE = 4 + 8 * KV_MAX_CALIB_POINTS;  // the 204-byte read
constexpr ULONG KV_RAW_PACKET_SIZE = 5;

// Dispatch (control_ioctl.cpp). IRQL: PASSIVE_LEVEL.
//   KvDispatchDeviceControl: IRP_MJ_DEVICE_CONTROL of either device object: the function device's fail
//     with STATUS_UNSUCCESSFUL, so do the control device's once ControlRemoved is set; the others go
//     to KvControlDeviceIoctl. Completes every request that does not pend.
//   KvControlDeviceIoctl: the gate, then the handler of the code; returns the status with
//     Irp->IoStatus.Information set, or STATUS_PENDING for a queued wait (then not to be touched).
DRIVER_DISPATCH KvDispatchDeviceControl;
NTSTATUS KvControlDeviceIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);

// Handlers with more than a value (control_calib.cpp, control_firmware.cpp). IRQL: PASSIVE_LEVEL. Each
// sets Irp->IoStatus.Information and returns the status.
NTSTATUS KvCalibPointsIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);
NTSTATUS KvActDeviceIdIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);
VOID KvCommitCalibBlock(PKV_DEVICE_EXTENSION DeviceExtension);
PKV_CALIB_BLOCK KvTakeCurrentBlock(PKV_DEVICE_EXTENSION DeviceExtension, PULONG BlockIndex);
NTSTATUS KvFirmwareConfigIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp, ULONG IoControlCode);
NTSTATUS KvRawCommandIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);
NTSTATUS KvRawResponseIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);

// Pended requests (control_waits.cpp).
//   KvInitControlWaits: at AddDevice; lists empty and open, no stored event, the expiry timer and DPC.
//   KvWaitTouchEvent, KvWaitRawPacket (List 0 WaitRawPacket, 1 WaitRawPacket1): PASSIVE_LEVEL; a
//     request whose output is too short fails with STATUS_INVALID_BUFFER_SIZE before anything else.
//   KvSignalTouchEvent, KvCompleteRawPacketWaits: up to DISPATCH_LEVEL, from touch processing.
//   KvFailPendingWaits: at the teardown, PASSIVE_LEVEL: closes the three lists, fails what they hold,
//     cancels the expiry timer and waits for its DPC, cancels the contact timers. Nothing of the three
//     lists or the timer touches the extension once it returns, so it may be freed after it.
VOID KvInitControlWaits(PKV_DEVICE_EXTENSION DeviceExtension);
NTSTATUS KvWaitTouchEvent(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp);
NTSTATUS KvWaitRawPacket(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp, ULONG List);
VOID KvFailPendingWaits(PKV_DEVICE_EXTENSION DeviceExtension);
DRIVER_CANCEL KvCancelTouchEventWait;
DRIVER_CANCEL KvCancelRawPacketWait;
DRIVER_CANCEL KvCancelRawPacket1Wait;
KDEFERRED_ROUTINE KvEventExpiryDpc;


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
// KvSyncCompletion: the completion routine of KvForwardAndWait, of the power-up's forward and of the
//   transport's own requests (frame_forward.cpp): signals the caller's event and keeps the request for
//   the caller.
NTSTATUS KvCompleteRequest(PIRP Irp, NTSTATUS Status, ULONG_PTR Information);
NTSTATUS KvCompleteLockFailed(PIRP Irp, NTSTATUS Status);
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
