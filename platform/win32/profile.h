// Private-profile (INI) files, read and written with the platform's rules:
// - section and key names compare without regard to (ASCII) case; blanks around names and values are
//   ignored; a value in matching single or double quotes loses them;
// - the first section of a name and the first key of a name in it win; lines before any section and
//   lines without "=" hold no value;
// - a missing file or key gives the default (trailing blanks of the default removed);
// - results longer than the buffer are cut to fit and always terminated; other bytes pass unchanged.
// File names are Windows paths (paths.h); a name without a folder lies in the Windows directory.
//
// Only a regular file of at most kMaxProfileFileBytes is a profile file: a name that stands for
// anything else (a directory, a FIFO, a device, a larger file) reads as a missing file, and a write to
// it fails. A file is read and parsed once and used again while it stays the same file with the same
// size and time stamps, so a lookup costs the same in a file of any size; writes by these functions,
// and changes by other processes, are seen by the next read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "windef.h"

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName);
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);
// lpKeyName null deletes the section, lpString null deletes the key. Names and values that would break
// the file's lines (line breaks, "=" in a key, "]" in a section name) are refused with FALSE. Writes to
// one file from any number of threads and processes each keep what they wrote; a write through a
// symbolic link changes the link's target; a write that would take the file over kMaxProfileFileBytes
// fails and leaves the file as it was (profile_store.h). A failure sets the last error.
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName);

#include <optional>
#include <string>

namespace kvwin32 {

// The largest profile file read: the package's own are a few kilobytes.
constexpr std::uint64_t kMaxProfileFileBytes = 1u << 20;

// The value of a key in the text of a profile file, found by the rules above; nullopt when missing. For
// a reader that takes many values of one file it has read once.
std::optional<std::string> ProfileValue(const std::string& content, const char* section, const char* key);

// Whether the file holds the key in the section (with any value, the empty one too).
bool ProfileKeyExists(const char* fileName, const char* section, const char* key);

// For tests: forgets every file read so far, and how many times profile files were read whole since.
void ResetProfileCache();
std::size_t ProfileFileReads();

}  // namespace kvwin32
