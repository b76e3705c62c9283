// The serial port interface of the kernel-mode layer: the device-control codes of serial ports and of
// the serial enumerator, and the structures they carry. Drivers above a serial port include this.
#pragma once

#include "wdm.h"

#ifndef MAXULONG
#define MAXULONG 0xFFFFFFFFUL
#endif

// ---- Device-control codes of a serial port (IRP_MJ_DEVICE_CONTROL) ----------------------------------------
#define KV_SERIAL_CTL(function) CTL_CODE(FILE_DEVICE_SERIAL_PORT, function, METHOD_BUFFERED, FILE_ANY_ACCESS)
constexpr ULONG IOCTL_SERIAL_SET_BAUD_RATE = KV_SERIAL_CTL(1);
constexpr ULONG IOCTL_SERIAL_SET_QUEUE_SIZE = KV_SERIAL_CTL(2);
constexpr ULONG IOCTL_SERIAL_SET_LINE_CONTROL = KV_SERIAL_CTL(3);
constexpr ULONG IOCTL_SERIAL_SET_TIMEOUTS = KV_SERIAL_CTL(7);
constexpr ULONG IOCTL_SERIAL_GET_TIMEOUTS = KV_SERIAL_CTL(8);
constexpr ULONG IOCTL_SERIAL_SET_DTR = KV_SERIAL_CTL(9);
constexpr ULONG IOCTL_SERIAL_CLR_DTR = KV_SERIAL_CTL(10);
constexpr ULONG IOCTL_SERIAL_SET_RTS = KV_SERIAL_CTL(12);
constexpr ULONG IOCTL_SERIAL_CLR_RTS = KV_SERIAL_CTL(13);
constexpr ULONG IOCTL_SERIAL_GET_WAIT_MASK = KV_SERIAL_CTL(16);
constexpr ULONG IOCTL_SERIAL_SET_WAIT_MASK = KV_SERIAL_CTL(17);
constexpr ULONG IOCTL_SERIAL_PURGE = KV_SERIAL_CTL(19);
constexpr ULONG IOCTL_SERIAL_GET_BAUD_RATE = KV_SERIAL_CTL(20);
constexpr ULONG IOCTL_SERIAL_GET_LINE_CONTROL = KV_SERIAL_CTL(21);
constexpr ULONG IOCTL_SERIAL_GET_HANDFLOW = KV_SERIAL_CTL(24);
constexpr ULONG IOCTL_SERIAL_SET_HANDFLOW = KV_SERIAL_CTL(25);
constexpr ULONG IOCTL_SERIAL_GET_COMMSTATUS = KV_SERIAL_CTL(27);
constexpr ULONG IOCTL_SERIAL_GET_DTRRTS = KV_SERIAL_CTL(30);
constexpr ULONG IOCTL_SERIAL_SET_FIFO_CONTROL = KV_SERIAL_CTL(39);

// ---- Internal device-control codes of a serial port (IRP_MJ_INTERNAL_DEVICE_CONTROL) ---------------------
// BASIC_SETTINGS puts the port into its basic settings and returns the previous ones (output:
// SERIAL_BASIC_SETTINGS); RESTORE_SETTINGS takes them back (input: SERIAL_BASIC_SETTINGS).
constexpr ULONG IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS = KV_SERIAL_CTL(3);
constexpr ULONG IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS = KV_SERIAL_CTL(4);
#undef KV_SERIAL_CTL

// ---- Requests the serial enumerator answers itself --------------------------------------------------------
// The port name ("COM3"), wide characters with a terminating zero.
constexpr ULONG IOCTL_SERENUM_GET_PORT_NAME = CTL_CODE(0x37, 0x83, METHOD_BUFFERED, FILE_ANY_ACCESS);  // 0x37020C
// Private requests of the package's enumerator, each answered with a u32: nonzero when the port's baud
// rate is fixed; the fixed baud rate.
constexpr ULONG IOCTL_KVBUS_BAUD_RATE_FIXED = 0x223D90;
constexpr ULONG IOCTL_KVBUS_BAUD_RATE = 0x223CB4;

// ---- Structures ------------------------------------------------------------------------------------------
struct SERIAL_BAUD_RATE {
  ULONG BaudRate;
};
using PSERIAL_BAUD_RATE = SERIAL_BAUD_RATE*;

constexpr UCHAR STOP_BIT_1 = 0;
constexpr UCHAR STOP_BITS_1_5 = 1;
constexpr UCHAR STOP_BITS_2 = 2;
constexpr UCHAR NO_PARITY = 0;
constexpr UCHAR ODD_PARITY = 1;
constexpr UCHAR EVEN_PARITY = 2;
constexpr UCHAR MARK_PARITY = 3;
constexpr UCHAR SPACE_PARITY = 4;

struct SERIAL_LINE_CONTROL {
  UCHAR StopBits;
  UCHAR Parity;
  UCHAR WordLength;
};
using PSERIAL_LINE_CONTROL = SERIAL_LINE_CONTROL*;
static_assert(sizeof(SERIAL_LINE_CONTROL) == 3);

// Read time-outs, in milliseconds:
//  - all zero: a read completes when all its bytes have arrived;
//  - ReadIntervalTimeout MAXULONG, the two others 0: a read completes at once with what is waiting;
//  - ReadIntervalTimeout and ReadTotalTimeoutMultiplier MAXULONG, ReadTotalTimeoutConstant n (0 < n <
//    MAXULONG): a read completes at once with what is waiting, else with the first byte that arrives, else
//    after n ms with STATUS_TIMEOUT;
//  - otherwise: the read times out (STATUS_TIMEOUT) Multiplier * length + Constant ms after it started
//    (when that is not 0), or when more than ReadIntervalTimeout ms pass between two bytes (when not 0).
struct SERIAL_TIMEOUTS {
  ULONG ReadIntervalTimeout;
  ULONG ReadTotalTimeoutMultiplier;
  ULONG ReadTotalTimeoutConstant;
  ULONG WriteTotalTimeoutMultiplier;
  ULONG WriteTotalTimeoutConstant;
};
using PSERIAL_TIMEOUTS = SERIAL_TIMEOUTS*;
static_assert(sizeof(SERIAL_TIMEOUTS) == 20);

// ControlHandShake bits.
constexpr ULONG SERIAL_DTR_MASK = 0x03;
constexpr ULONG SERIAL_DTR_CONTROL = 0x01;
constexpr ULONG SERIAL_DTR_HANDSHAKE = 0x02;
constexpr ULONG SERIAL_CTS_HANDSHAKE = 0x08;
constexpr ULONG SERIAL_DSR_HANDSHAKE = 0x10;
// FlowReplace bits.
constexpr ULONG SERIAL_AUTO_TRANSMIT = 0x01;
constexpr ULONG SERIAL_AUTO_RECEIVE = 0x02;
constexpr ULONG SERIAL_RTS_MASK = 0xC0;
constexpr ULONG SERIAL_RTS_CONTROL = 0x40;
constexpr ULONG SERIAL_RTS_HANDSHAKE = 0x80;

struct SERIAL_HANDFLOW {
  ULONG ControlHandShake;
  ULONG FlowReplace;
  LONG XonLimit;
  LONG XoffLimit;
};
using PSERIAL_HANDFLOW = SERIAL_HANDFLOW*;
static_assert(sizeof(SERIAL_HANDFLOW) == 16);

struct SERIAL_BASIC_SETTINGS {
  SERIAL_TIMEOUTS Timeouts;
  SERIAL_HANDFLOW HandFlow;
  ULONG RxFifo;
  ULONG TxFifo;
};
using PSERIAL_BASIC_SETTINGS = SERIAL_BASIC_SETTINGS*;
static_assert(sizeof(SERIAL_BASIC_SETTINGS) == 44);

// IOCTL_SERIAL_PURGE flags.
constexpr ULONG SERIAL_PURGE_TXABORT = 0x00000001;
constexpr ULONG SERIAL_PURGE_RXABORT = 0x00000002;
constexpr ULONG SERIAL_PURGE_TXCLEAR = 0x00000004;
constexpr ULONG SERIAL_PURGE_RXCLEAR = 0x00000008;

// IOCTL_SERIAL_GET_DTRRTS bits.
constexpr ULONG SERIAL_DTR_STATE = 0x00000001;
constexpr ULONG SERIAL_RTS_STATE = 0x00000002;

// IOCTL_SERIAL_SET_FIFO_CONTROL bits (the UART's FIFO control register).
constexpr ULONG SERIAL_FCR_ENABLE = 0x01;
constexpr ULONG SERIAL_FCR_TRIGGER_MASK = 0xC0;

struct SERIAL_STATUS {
  ULONG Errors;
  ULONG HoldReasons;
  ULONG AmountInInQueue;
  ULONG AmountInOutQueue;
  BOOLEAN EofReceived;
  BOOLEAN WaitForImmediate;
};
using PSERIAL_STATUS = SERIAL_STATUS*;
