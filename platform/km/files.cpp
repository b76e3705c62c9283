// ZwCreateFile and ZwWriteFile on the system root's drive_c/ folder.
//
// A name is walked one component at a time from an open descriptor of drive_c/ with openat and
// O_NOFOLLOW, so neither ".." nor a symbolic link can lead outside the drive.
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "irql.h"
#include "ob.h"
#include "regdata.h"
#include "sysroot.h"

namespace kvplat::km {
namespace {

// Execute access counts as reading in share checks, so a handle opened only for FILE_EXECUTE still
// needs FILE_SHARE_READ from the other handles.
constexpr ACCESS_MASK kReadAccess = FILE_READ_DATA | FILE_EXECUTE;
// Either bit makes a handle a writer, both in share checks and in ZwWriteFile's access test.
constexpr ACCESS_MASK kWriteAccess = FILE_WRITE_DATA | FILE_APPEND_DATA;
// Counted in UTF-16 code units of a component, before conversion to UTF-8.
constexpr std::size_t kMaxComponentLength = 255;

using FileId = std::pair<dev_t, ino_t>;

// One handle's granted access and share mode; it lives inside its FileObject, and g_openFiles
// holds its address.
struct ShareEntry {
  ACCESS_MASK access;
  ULONG share;
};

std::mutex g_shareLock;                                   // guards g_openFiles
// Keyed by device and inode rather than by name, so two spellings of the same file (another case,
// or a hard link) share one list of holders.
std::map<FileId, std::vector<ShareEntry*>> g_openFiles;   // the share state of every open file

// A descriptor closed when it goes.
class Fd {
 public:
  // Move-only: declaring the move constructor deletes the copies, so exactly one Fd closes each
  // descriptor.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Closes the descriptor it held before taking the other's; self-assignment is skipped so the
  // descriptor is not closed and then kept.
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The object behind a file handle. Only handles that went through ClaimShare set id; volume and
// root-folder handles never register a share entry and take part in no share checks.
struct FileObject {
  Fd fd;
  bool directory = false;
  bool volume = false;
  bool synchronous = false;
  ACCESS_MASK access = 0;
  std::optional<FileId> id;
  ShareEntry share{};
  // Held for the whole of ZwWriteFile, so writes through one handle are serialized and position
  // moves in order.
  std::mutex positionLock;  // guards position
  std::int64_t position = 0;

  // Removes this handle's entry and drops the key once no holder is left. This also undoes a claim
  // when an open fails after ClaimShare, because the FileObject is then destroyed.
  ~FileObject() {
    if (!id) return;
    std::lock_guard guard(g_shareLock);
    auto found = g_openFiles.find(*id);
    if (found == g_openFiles.end()) return;
    std::erase(found->second, &share);
    if (found->second.empty()) g_openFiles.erase(found);
  }
};

// Above PASSIVE_LEVEL the call is reported through AssertIrqlAtMost and the caller fails instead
// of touching the file system.
bool AtPassive(const char* routine) {
  if (KeGetCurrentIrql() == PASSIVE_LEVEL) return true;
  AssertIrqlAtMost(PASSIVE_LEVEL, routine);
  return false;
}

// Generic bits are widened but not removed. For example, GENERIC_WRITE adds FILE_GENERIC_WRITE,
// which holds FILE_WRITE_DATA, so ZwWriteFile's write-access test passes.
ACCESS_MASK MapFileAccess(ACCESS_MASK access) {
  if (access & (GENERIC_ALL | 0x02000000 /* MAXIMUM_ALLOWED */)) access |= FILE_ALL_ACCESS;
  if (access & GENERIC_READ) access |= FILE_GENERIC_READ;
  if (access & GENERIC_WRITE) access |= FILE_GENERIC_WRITE;
  if (access & GENERIC_EXECUTE) access |= FILE_EXECUTE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
  return access;
}

// Checks both directions. The new access must be shared by the held handle, and the held access
// must be shared by the new request. Example: held FILE_WRITE_DATA sharing FILE_SHARE_READ, new
// FILE_READ_DATA sharing FILE_SHARE_READ. The read is allowed at 166, but 168 fails because the
// new request does not share writing.
bool Conflicts(const ShareEntry& held, ACCESS_MASK access, ULONG share) {
  const auto wants = [](ACCESS_MASK a, ACCESS_MASK bits) { return (a & bits) != 0; };
  if (wants(access, kWriteAccess) && !(held.share & FILE_SHARE_WRITE)) return true;
  if (wants(access, kReadAccess) && !(held.share & FILE_SHARE_READ)) return true;
  if (wants(access, DELETE) && !(held.share & FILE_SHARE_DELETE)) return true;
  if (wants(held.access, kWriteAccess) && !(share & FILE_SHARE_WRITE)) return true;
  if (wants(held.access, kReadAccess) && !(share & FILE_SHARE_READ)) return true;
  if (wants(held.access, DELETE) && !(share & FILE_SHARE_DELETE)) return true;
  return false;
}

// Length is in bytes, so it is halved to get WCHARs; a null string or buffer gives an empty view,
// which ParseName rejects.
std::u16string_view View(PCUNICODE_STRING text) {
  if (!text || !text->Buffer) return {};
  return {text->Buffer, static_cast<std::size_t>(text->Length / sizeof(WCHAR))};
}

// Folds only ASCII letters; the drive letter and the two prefixes need nothing more.
char16_t Upcase(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Upcase(text[i]) != Upcase(prefix[i])) return false;
  return true;
}

// A backslash never reaches here because ParseName splits on it. An empty part comes from a
// doubled or trailing backslash such as "Dir\\".
bool ValidComponent(std::u16string_view part) {
  if (part.empty() || part == u"." || part == u".." || part.size() > kMaxComponentLength) return false;
  for (char16_t c : part) {
    if (c < 0x20 || c == u'/' || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
        c == u'*')
      return false;
  }
  return true;
}

// A parsed name on drive C: the volume itself, or a path of components (empty for the root folder).
struct DrivePath {
  bool volume = false;
  std::vector<std::string> components;
};

NTSTATUS ParseName(std::u16string_view name, DrivePath& out) {
  static constexpr std::u16string_view kPrefixes[] = {u"\\DosDevices\\", u"\\??\\"};
  std::u16string_view rest;
  bool matched = false;
  for (auto prefix : kPrefixes) {
    if (StartsWithNoCase(name, prefix)) {
      rest = name.substr(prefix.size());
      matched = true;
      break;
    }
  }
  if (!matched || rest.size() < 2 || rest[1] != u':') return STATUS_OBJECT_NAME_NOT_FOUND;
  // Any letter other than C is treated as an absent drive, so it yields the same not-found
  // statuses as a root without drive_c/.
  const bool driveC = Upcase(rest[0]) == u'C';
  const bool driveExists = driveC && std::filesystem::is_directory(DriveC());
  rest.remove_prefix(2);
  if (rest.empty()) {
    if (!driveExists) return STATUS_OBJECT_NAME_NOT_FOUND;
    out.volume = true;
    return STATUS_SUCCESS;
  }
  if (!driveExists) return STATUS_OBJECT_PATH_NOT_FOUND;
  if (rest[0] != u'\\') return STATUS_OBJECT_NAME_INVALID;
  rest.remove_prefix(1);
  if (rest.empty()) return STATUS_SUCCESS;  // the root folder
  while (true) {
    const std::size_t slash = rest.find(u'\\');
    const std::u16string_view part = rest.substr(0, slash);
    if (!ValidComponent(part)) return STATUS_OBJECT_NAME_INVALID;
    out.components.push_back(Utf16ToUtf8(part));
    if (slash == std::u16string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return STATUS_SUCCESS;
}

// The name under which component exists in the folder dirFd, matching without case; nullopt when absent.
std::optional<std::string> FindEntry(int dirFd, const std::string& component) {
  struct stat info {};
  // An exact match is tried first, so the folder listing is read only when the name's case differs
  // or the name is absent.
  if (fstatat(dirFd, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return component;
  // fdopendir takes ownership of its descriptor and closedir closes it, so a separate descriptor
  // is opened rather than giving away dirFd.
  const int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return std::nullopt;
  DIR* dir = fdopendir(listFd);
  if (!dir) {
    close(listFd);
    return std::nullopt;
  }
  const std::string wanted = FoldRegName(component);
  std::optional<std::string> found;
  // The first listed entry whose FoldRegName form equals the wanted one wins.
  while (const dirent* entry = readdir(dir)) {
    if (FoldRegName(entry->d_name) == wanted) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

NTSTATUS FromErrno(int error) {
  switch (error) {
    case ENOENT: return STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOTDIR: return STATUS_OBJECT_PATH_NOT_FOUND;
    case EISDIR: return STATUS_FILE_IS_A_DIRECTORY;
    case EEXIST: return STATUS_OBJECT_NAME_COLLISION;
    case EACCES:
    case EPERM:
    // openat with O_NOFOLLOW on a symbolic link fails with ELOOP, so a link met at the leaf
    // reports access denied.
    case ELOOP: return STATUS_ACCESS_DENIED;
    case ENOSPC: return STATUS_DISK_FULL;
    case ENAMETOOLONG: return STATUS_OBJECT_NAME_INVALID;
    default: return STATUS_UNSUCCESSFUL;
  }
}

struct CreateRequest {
  ACCESS_MASK access;
  ULONG share;
  ULONG disposition;
  ULONG options;
};

// Registers the share state of a new handle; STATUS_SHARING_VIOLATION when an open handle forbids it.
NTSTATUS ClaimShare(FileObject& file, const struct stat& info, const CreateRequest& request) {
  const FileId id{info.st_dev, info.st_ino};
  std::lock_guard guard(g_shareLock);
  auto& holders = g_openFiles[id];
  for (const ShareEntry* held : holders) {
    if (Conflicts(*held, request.access, request.share)) return STATUS_SHARING_VIOLATION;
  }
  file.share = ShareEntry{request.access, request.share};
  file.id = id;
  holders.push_back(&file.share);
  return STATUS_SUCCESS;
}

// Opens or creates the last component in parent according to the request.
NTSTATUS OpenLeaf(int parent, const std::string& component, const CreateRequest& request, FileObject& file,
                  ULONG_PTR& information) {
  // ZwCreateFile has already refused both flags together, so at most one of these is set.
  const bool wantDirectory = request.options & FILE_DIRECTORY_FILE;
  const bool wantFile = request.options & FILE_NON_DIRECTORY_FILE;
  const bool writes = request.access & (kWriteAccess | DELETE);
  const auto existing = FindEntry(parent, component);
  struct stat info {};
  // Every lstat-style check uses the entry's on-disk name, which may differ in case from
  // component.
  bool exists = existing && fstatat(parent, existing->c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;

  if (exists) {
    // Reached only when the name itself is a link; links are neither followed nor opened.
    if (S_ISLNK(info.st_mode)) return STATUS_ACCESS_DENIED;
    const bool isDirectory = S_ISDIR(info.st_mode);
    if (isDirectory && wantFile) return STATUS_FILE_IS_A_DIRECTORY;
    if (!isDirectory && wantDirectory) return STATUS_NOT_A_DIRECTORY;
    if (request.disposition == FILE_CREATE) return STATUS_OBJECT_NAME_COLLISION;
    const bool overwrite = !isDirectory && (request.disposition == FILE_OVERWRITE ||
                                            request.disposition == FILE_OVERWRITE_IF ||
                                            request.disposition == FILE_SUPERSEDE);
    // ZwCreateFile only lets FILE_DIRECTORY_FILE through with the open or create dispositions.
    // This branch catches an existing folder opened without that flag under a supersede or
    // overwrite disposition.
    if (isDirectory && request.disposition != FILE_OPEN && request.disposition != FILE_OPEN_IF)
      return STATUS_INVALID_PARAMETER;
    // Truncation needs a writable descriptor, so overwrite forces O_RDWR even when the caller
    // asked only to read.
    const int flags = isDirectory ? O_RDONLY | O_DIRECTORY : ((writes || overwrite) ? O_RDWR : O_RDONLY);
    Fd fd(openat(parent, existing->c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return FromErrno(errno);
    if (fstat(fd.get(), &info) != 0) return FromErrno(errno);
    // The share is claimed before ftruncate, so a sharing violation leaves the existing contents
    // intact.
    const NTSTATUS status = ClaimShare(file, info, request);
    if (!NT_SUCCESS(status)) return status;
    if (overwrite && ftruncate(fd.get(), 0) != 0) return FromErrno(errno);
    file.fd = std::move(fd);
    file.directory = isDirectory;
    information = !overwrite ? FILE_OPENED : (request.disposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : FILE_OVERWRITTEN);
    return STATUS_SUCCESS;
  }

  // FILE_SUPERSEDE, FILE_CREATE, FILE_OPEN_IF and FILE_OVERWRITE_IF fall through and create the
  // name with the case given.
  if (request.disposition == FILE_OPEN || request.disposition == FILE_OVERWRITE) return STATUS_OBJECT_NAME_NOT_FOUND;
  Fd fd;
  if (wantDirectory) {
    if (mkdirat(parent, component.c_str(), 0777) != 0) return FromErrno(errno);
    fd = Fd(openat(parent, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  } else {
    // O_EXCL turns a file created by someone else since FindEntry into EEXIST, which maps to
    // STATUS_OBJECT_NAME_COLLISION.
    fd = Fd(openat(parent, component.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  }
  if (!fd.valid()) return FromErrno(errno);
  if (fstat(fd.get(), &info) != 0) return FromErrno(errno);
  const NTSTATUS status = ClaimShare(file, info, request);
  if (!NT_SUCCESS(status)) return status;
  file.fd = std::move(fd);
  file.directory = wantDirectory;
  information = FILE_CREATED;
  return STATUS_SUCCESS;
}

NTSTATUS Open(const DrivePath& path, const CreateRequest& request, FileObject& file, ULONG_PTR& information) {
  // Every lookup starts from a fresh descriptor of drive_c/. If drive_c/ cannot be opened, this
  // gives the same statuses ParseName gives for an absent drive.
  Fd current(open(DriveC().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return path.volume ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
  if (path.volume || path.components.empty()) {
    if (request.options & (path.volume ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE))
      return path.volume ? STATUS_NOT_A_DIRECTORY : STATUS_FILE_IS_A_DIRECTORY;
    // The volume and the root folder are opened only as they are, never created or overwritten;
    // the drive_c/ descriptor itself becomes the handle.
    if (request.disposition != FILE_OPEN && request.disposition != FILE_OPEN_IF) return STATUS_ACCESS_DENIED;
    file.fd = std::move(current);
    file.volume = path.volume;
    file.directory = !path.volume;
    information = FILE_OPENED;
    return STATUS_SUCCESS;
  }
  for (std::size_t i = 0; i + 1 < path.components.size(); ++i) {
    const auto entry = FindEntry(current.get(), path.components[i]);
    if (!entry) return STATUS_OBJECT_PATH_NOT_FOUND;
    // O_DIRECTORY and O_NOFOLLOW make a file or a link on the way fail, so any such component
    // reads as a missing path. Moving next into current closes the previous folder.
    Fd next(openat(current.get(), entry->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return STATUS_OBJECT_PATH_NOT_FOUND;
    current = std::move(next);
  }
  return OpenLeaf(current.get(), path.components.back(), request, file, information);
}

// The status block is written only when one is given, and the status is returned either way.
NTSTATUS Finish(PIO_STATUS_BLOCK ioStatus, NTSTATUS status, ULONG_PTR information) {
  if (ioStatus) {
    ioStatus->Status = status;
    ioStatus->Information = information;
  }
  return status;
}

}  // namespace
}  // namespace kvplat::km

using namespace kvplat;
using namespace kvplat::km;

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength) {
  UNREFERENCED_PARAMETER(AllocationSize);
  UNREFERENCED_PARAMETER(FileAttributes);
  if (!AtPassive("ZwCreateFile")) return Finish(IoStatusBlock, STATUS_INVALID_DEVICE_STATE, 0);
  // These failures return without writing IoStatusBlock, which may be the missing pointer.
  if (!FileHandle || !IoStatusBlock || !ObjectAttributes || !ObjectAttributes->ObjectName)
    return STATUS_INVALID_PARAMETER;
  if (EaBuffer || EaLength) return Finish(IoStatusBlock, STATUS_NOT_SUPPORTED, 0);
  if (ObjectAttributes->RootDirectory) {
    ReportFailure("ZwCreateFile: names relative to a RootDirectory handle are not supported");
    return Finish(IoStatusBlock, STATUS_NOT_IMPLEMENTED, 0);
  }
  // FILE_OVERWRITE_IF is the largest disposition (5). Folders are limited here to FILE_CREATE,
  // FILE_OPEN and FILE_OPEN_IF.
  if (CreateDisposition > FILE_OVERWRITE_IF ||
      (CreateOptions & FILE_DIRECTORY_FILE && CreateOptions & FILE_NON_DIRECTORY_FILE) ||
      (CreateOptions & FILE_DIRECTORY_FILE && CreateDisposition != FILE_CREATE && CreateDisposition != FILE_OPEN &&
       CreateDisposition != FILE_OPEN_IF))
    return Finish(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);

  DrivePath path;
  NTSTATUS status = ParseName(View(ObjectAttributes->ObjectName), path);
  if (!NT_SUCCESS(status)) return Finish(IoStatusBlock, status, 0);

  // Shared ownership keeps ShareEntry at a fixed address for as long as g_openFiles points at it.
  auto file = std::make_shared<FileObject>();
  file->access = MapFileAccess(DesiredAccess);
  // Only a synchronous handle may write at its file position.
  file->synchronous = CreateOptions & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT);
  const CreateRequest request{file->access, ShareAccess, CreateDisposition, CreateOptions};
  ULONG_PTR information = 0;
  status = Open(path, request, *file, information);
  if (!NT_SUCCESS(status)) return Finish(IoStatusBlock, status, 0);
  *FileHandle = InsertHandle(HandleKind::File, file, [] { return STATUS_SUCCESS; });
  return Finish(IoStatusBlock, STATUS_SUCCESS, information);
}

NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                     PULONG Key) {
  UNREFERENCED_PARAMETER(ApcContext);
  if (!AtPassive("ZwWriteFile")) return Finish(IoStatusBlock, STATUS_INVALID_DEVICE_STATE, 0);
  if (!IoStatusBlock || (Length && !Buffer)) return STATUS_INVALID_PARAMETER;
  if (Event || ApcRoutine || Key) {
    ReportFailure("ZwWriteFile: events, APC routines and keys are not supported");
    return Finish(IoStatusBlock, STATUS_NOT_IMPLEMENTED, 0);
  }
  // A handle of another kind or an unknown handle gives null, which returns without a status
  // block.
  const auto file = std::static_pointer_cast<FileObject>(LookupHandle(FileHandle, HandleKind::File));
  if (!file) return STATUS_INVALID_HANDLE;
  if (file->directory || file->volume) return Finish(IoStatusBlock, STATUS_INVALID_DEVICE_REQUEST, 0);
  if (!(file->access & kWriteAccess)) return Finish(IoStatusBlock, STATUS_ACCESS_DENIED, 0);

  std::lock_guard guard(file->positionLock);
  // A handle with FILE_APPEND_DATA but no FILE_WRITE_DATA ignores ByteOffset and always writes at
  // the current end of file.
  const bool appendOnly = !(file->access & FILE_WRITE_DATA);
  // The end-of-file marker is tested before the file-pointer marker. Any other negative offset
  // falls through to 450 and is refused.
  const bool toEnd = ByteOffset && ByteOffset->u.HighPart == -1 && ByteOffset->u.LowPart == FILE_WRITE_TO_END_OF_FILE;
  const bool atPosition = !ByteOffset || (ByteOffset->u.HighPart == -1 &&
                                          ByteOffset->u.LowPart == FILE_USE_FILE_POINTER_POSITION);
  std::int64_t offset;
  if (appendOnly || toEnd) {
    struct stat info {};
    if (fstat(file->fd.get(), &info) != 0) return Finish(IoStatusBlock, FromErrno(errno), 0);
    offset = info.st_size;
  } else if (atPosition) {
    if (!file->synchronous) return Finish(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);
    offset = file->position;
  } else if (ByteOffset->QuadPart < 0) {
    return Finish(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);
  } else {
    offset = ByteOffset->QuadPart;
  }

  const auto* bytes = static_cast<const char*>(Buffer);
  ULONG written = 0;
  while (written < Length) {
    // pwrite may write fewer bytes than asked, so the loop resumes after the bytes already
    // written; EINTR retries the same request.
    const ssize_t done = pwrite(file->fd.get(), bytes + written, Length - written, offset + written);
    if (done < 0) {
      if (errno == EINTR) continue;
      // On failure the position and Information both report the bytes that did reach the file.
      file->position = offset + written;
      return Finish(IoStatusBlock, FromErrno(errno), written);
    }
    written += static_cast<ULONG>(done);
  }
  // Set in every mode, appends included, so a later file-position write continues after these
  // bytes. A zero Length leaves the position at the chosen offset.
  file->position = offset + written;
  return Finish(IoStatusBlock, STATUS_SUCCESS, written);
}
