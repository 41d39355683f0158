// File services with DOS error numbers over POSIX calls. Locks are
// open-file-description locks: classic POSIX record locks belong to the
// process and are dropped when any descriptor of the file is closed, which
// would let a second open of USER.SL2 silently release the header lock.
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sys.h"

namespace platform {

int16_t ErrnoToDos(int err, IoCall call) {
  switch (err) {
    case 0: return dos::kOk;
    case ENOENT: return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return dos::kPathNotFound;
    case EMFILE:
    case ENFILE: return dos::kTooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    // A FIFO's write end with no reader, a device that is not there.
    case ENXIO: return dos::kAccessDenied;
    case EBADF: return dos::kInvalidHandle;
    case EAGAIN: return dos::kLockViolation;
    // No lock to be had: the lock table is full, or a network file system's
    // lock service does not answer.
    case ENOLCK: return dos::kSharingBufferOverflow;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return dos::kShortWrite;
    // Invalid function: the call makes no sense for this file, as a lock on
    // a file system that has no byte-range locks.
    case EINVAL:
    case EOPNOTSUPP:
    case ENOSYS: return dos::kInvalidFunction;
    case EIO:
      if (call == IoCall::Read) return dos::kReadFault;
      if (call == IoCall::Write) return dos::kWriteFault;
      return dos::kGeneralFailure;
    // Not 5: access denied is a sharing conflict that callers wait out, and
    // an error they can not tell apart would be retried for a minute and
    // then reported under the wrong name.
    default: return dos::kGeneralFailure;
  }
}

const char* dos::ErrorName(int16_t code) {
  switch (code) {
    case dos::kInvalidFunction: return "invalid function";
    case dos::kFileNotFound: return "file not found";
    case dos::kPathNotFound: return "path not found";
    case dos::kTooManyOpen: return "too many open files";
    case dos::kAccessDenied: return "access denied";
    case dos::kInvalidHandle: return "invalid file handle";
    case dos::kSeekError: return "seek error";
    case dos::kWriteFault: return "write fault";
    case dos::kReadFault: return "read fault";
    case dos::kGeneralFailure: return "general failure";
    case dos::kLockViolation: return "lock violation";
    case dos::kSharingBufferOverflow: return "sharing buffer overflow";
    case dos::kReadPastEnd: return "read past the end";
    case dos::kShortWrite: return "disk full";
    case dos::kNotOpen: return "file not open";
    case dos::kNotOpenForInput: return "file not open for input";
    case dos::kNotOpenForOutput: return "file not open for output";
    default: return nullptr;
  }
}

namespace {

int16_t LastError(IoCall call = IoCall::Other) { return ErrnoToDos(errno, call); }

bool NamesNoFile(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

// A FIFO nobody writes to would block the open (and later every read) for
// good, a terminal the open until its carrier comes; DOS opens neither as a
// file.
int16_t OpenDescriptor(const std::string& path, int flags, bool regularOnly, Handle& out) {
  out = kNoHandle;
  if (NamesNoFile(path)) return dos::kPathNotFound;
  int fd = sys::Open(path.c_str(), flags | O_NONBLOCK, 0664);
  if (fd < 0) return LastError();
  struct stat st {};
  int16_t err = dos::kOk;
  if (sys::Fstat(fd, &st) != 0) {
    err = LastError();
  } else if (regularOnly && !S_ISREG(st.st_mode)) {
    err = dos::kAccessDenied;
  } else {
    int fl = sys::FcntlFlags(fd, F_GETFL, 0);
    if (fl < 0 || sys::FcntlFlags(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) err = LastError();
  }
  if (err != dos::kOk) {
    sys::Close(fd);
    return err;
  }
  out = fd;
  return dos::kOk;
}

int16_t OpenFile(const std::string& path, Handle& out) { return OpenDescriptor(path, O_RDWR, true, out); }

int16_t CreateFile(const std::string& path, Handle& out) {
  return OpenDescriptor(path, O_RDWR | O_CREAT | O_TRUNC, true, out);
}

int16_t SeekFile(Handle h, int32_t position) {
  if (h == kNoHandle) return dos::kInvalidHandle;
  if (position < 0) return dos::kSeekError;
  if (sys::Lseek(h, position, SEEK_SET) < 0) return LastError();
  return dos::kOk;
}

int16_t ReadFile(Handle h, void* buf, uint16_t count, uint16_t& moved) {
  moved = 0;
  if (h == kNoHandle) return dos::kInvalidHandle;
  auto* p = static_cast<uint8_t*>(buf);
  // A regular file delivers short only at its end; keep reading in case a
  // signal cut the transfer.
  while (moved < count) {
    ssize_t r = sys::Read(h, p + moved, count - moved);
    if (r < 0) return LastError(IoCall::Read);
    if (r == 0) break;
    moved = static_cast<uint16_t>(moved + r);
  }
  return dos::kOk;
}

int16_t WriteFile(Handle h, const void* buf, uint16_t count, uint16_t& moved) {
  moved = 0;
  if (h == kNoHandle) return dos::kInvalidHandle;
  ssize_t r = sys::Write(h, buf, count);
  if (r < 0) return LastError(IoCall::Write);
  moved = static_cast<uint16_t>(r);
  return dos::kOk;
}

int16_t FileSize(Handle h, int32_t& size) {
  size = 0;
  if (h == kNoHandle) return dos::kInvalidHandle;
  struct stat st {};
  if (sys::Fstat(h, &st) != 0) return LastError();
  size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
  return dos::kOk;
}

int16_t CloseFile(Handle h) {
  if (h == kNoHandle) return dos::kInvalidHandle;
  // A close reports a write the system had deferred (network file systems).
  if (sys::Close(h) != 0 && errno != EINTR) return LastError(IoCall::Write);
  return dos::kOk;
}

int16_t FlushFile(Handle h) {
  if (h == kNoHandle) return dos::kInvalidHandle;
  if (sys::Fsync(h) == 0) return dos::kOk;
  // EINVAL: a special file (a device, a pipe) that takes no flush.
  if (errno == EINVAL) return dos::kOk;
  return LastError(IoCall::Write);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

int16_t FlushFolderOf(const std::string& path) {
  const std::string folder = FolderOf(path);
  if (NamesNoFile(folder)) return dos::kPathNotFound;
  Handle h = sys::Open(folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (h < 0) return LastError();
  int16_t err = FlushFile(h);
  sys::Close(h);
  return err;
}

int16_t FindFile(const std::string& path, int32_t& size) {
  size = 0;
  if (NamesNoFile(path)) return dos::kPathNotFound;
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                     : std::string_view(path).substr(slash + 1);
  if (name.empty() || name.front() == '.') return dos::kFileNotFound;
  struct stat st {};
  if (sys::Stat(path.c_str(), &st) != 0) {
    int16_t err = LastError();
    return err == dos::kPathNotFound ? err : dos::kFileNotFound;
  }
  if (!S_ISREG(st.st_mode)) return dos::kFileNotFound;
  size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
  return dos::kOk;
}

int16_t LockFileRange(Handle h, LockOp op, int32_t offset, int32_t length) {
  if (h == kNoHandle) return dos::kInvalidHandle;
  struct flock fl {};
  fl.l_type = op == LockOp::Lock ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  fl.l_pid = 0;  // required for open-file-description locks
  if (sys::FcntlLock(h, F_OFD_SETLK, &fl) == 0) return dos::kOk;
  // A range held elsewhere answers EAGAIN or EACCES, depending on the kernel.
  if (errno == EAGAIN || errno == EACCES) return dos::kLockViolation;
  return LastError();
}

DosVersionInfo DosVersion() { return {7, 10}; }

std::string GetEnv(const char* name) {
  const char* v = sys::Getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace platform
