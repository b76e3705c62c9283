// Pool allocation with tags.
//
// Every block is counted by tag while it lives, so tests can check that a driver frees what it
// allocates (kvplat::km::LivePoolBlocks in testing.h), and a test can make a chosen allocation fail.
// Paged pool may be allocated only at or below APC_LEVEL, non-paged pool at or below DISPATCH_LEVEL.
// Freeing a block twice, with the wrong tag or that the pool never gave is reported through the failure
// hook.
#pragma once

#include "ntdef.h"

enum POOL_TYPE {
  NonPagedPool = 0,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
  NonPagedPoolNx = 512,
};

// A tag from its four characters as written in a multi-character literal: PoolTag("KVT2") == 'KVT2'.
constexpr ULONG PoolTag(const char (&text)[5]) {
  return (static_cast<ULONG>(static_cast<UCHAR>(text[0])) << 24) |
         (static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 16) |
         (static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 8) | static_cast<ULONG>(static_cast<UCHAR>(text[3]));
}

// A block of NumberOfBytes (uninitialised), or NULL when the pool is out of memory.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);

// Frees a block; Tag must be the tag it was allocated with.
VOID ExFreePoolWithTag(PVOID P, ULONG Tag);
VOID ExFreePool(PVOID P);
