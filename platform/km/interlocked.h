// Interlocked operations on 32-bit values and pointers, sequentially consistent like the kernel's.
// Each returns what the kernel's routine of the same name returns.
#pragma once

#include "ntdef.h"

// Returns the incremented value.
inline LONG InterlockedIncrement(volatile LONG* addend) {
  return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
// Returns the decremented value.
inline LONG InterlockedDecrement(volatile LONG* addend) {
  return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
// Stores value and returns the previous value.
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Stores exchange when *destination equals comparand; returns the previous value either way.
inline LONG InterlockedCompareExchange(volatile LONG* destination, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}
// Adds value and returns the previous value.
inline LONG InterlockedExchangeAdd(volatile LONG* addend, LONG value) {
  return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAdd(volatile LONG* addend, LONG value) {
  return __atomic_add_fetch(addend, value, __ATOMIC_SEQ_CST);
}
// Bitwise or/and; return the previous value.
inline LONG InterlockedOr(volatile LONG* destination, LONG value) {
  return __atomic_fetch_or(destination, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAnd(volatile LONG* destination, LONG value) {
  return __atomic_fetch_and(destination, value, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedIncrement64(volatile LONGLONG* addend) {
  return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedDecrement64(volatile LONGLONG* addend) {
  return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchange64(volatile LONGLONG* target, LONGLONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedCompareExchange64(volatile LONGLONG* destination, LONGLONG exchange,
                                             LONGLONG comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}
// Pointer forms: return the previous pointer.
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange,
                                               PVOID comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}

// Reads and writes of a whole value that other threads change or test without a lock (a device
// extension's flags): each is one atomic access; a read acquires what the write it sees released.
inline UCHAR ReadUCharAcquire(const volatile UCHAR* source) { return __atomic_load_n(source, __ATOMIC_ACQUIRE); }
inline VOID WriteUCharRelease(volatile UCHAR* destination, UCHAR value) {
  __atomic_store_n(destination, value, __ATOMIC_RELEASE);
}
inline USHORT ReadUShortAcquire(const volatile USHORT* source) { return __atomic_load_n(source, __ATOMIC_ACQUIRE); }
inline VOID WriteUShortRelease(volatile USHORT* destination, USHORT value) {
  __atomic_store_n(destination, value, __ATOMIC_RELEASE);
}
inline LONG ReadAcquire(const volatile LONG* source) { return __atomic_load_n(source, __ATOMIC_ACQUIRE); }
inline VOID WriteRelease(volatile LONG* destination, LONG value) {
  __atomic_store_n(destination, value, __ATOMIC_RELEASE);
}
inline ULONG ReadULongAcquire(const volatile ULONG* source) { return __atomic_load_n(source, __ATOMIC_ACQUIRE); }
inline VOID WriteULongRelease(volatile ULONG* destination, ULONG value) {
  __atomic_store_n(destination, value, __ATOMIC_RELEASE);
}
inline PVOID ReadPointerAcquire(PVOID const volatile* source) { return __atomic_load_n(source, __ATOMIC_ACQUIRE); }
inline LONG64 ReadAcquire64(const volatile LONG64* source) { return __atomic_load_n(source, __ATOMIC_ACQUIRE); }
inline VOID WriteRelease64(volatile LONG64* destination, LONG64 value) {
  __atomic_store_n(destination, value, __ATOMIC_RELEASE);
}
