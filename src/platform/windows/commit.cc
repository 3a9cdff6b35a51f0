// The Windows host's calls for the claims and the update in place (the
// steps and their order are commit.cc's).
//
// A claim is an exclusive byte-range lock far past the end of the file,
// where it keeps other runs' claims out without keeping anyone from
// reading or writing the file; the host drops it when the process ends,
// however it ends. Every handle is opened with all sharing modes, and the
// claim on a library is let go just before the finished file replaces it:
// a file open anywhere cannot be replaced or deleted here.
//
// The one exception is the claim on the temporary file of an update: it
// shares reading and writing but not deletion, so that no other process
// deletes or renames that name while the run holds it (a name deleted
// under an open file could be made again for another file, which the
// switch by name would then make the library). The run's own switch and
// deletion of that file go through the claim's handle.
#include <errno.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/windows/win.h"

namespace dos::host {

namespace {

constexpr DWORD SHAREALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The locked byte: far beyond any library's end.
constexpr DWORD LOCKHIGH = 0x40000000;

HANDLE openfile(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0) {
  return ::CreateFileW(longpath(path).c_str(), access, SHAREALL, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

Handle kept(HANDLE h) { return h == INVALID_HANDLE_VALUE ? NOHANDLE : handleof(h); }

}  // namespace

FileState filestate(const Info& info) {
  FileState s;
  s.type = (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0       ? Is::Directory
           : (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Is::Link
                                                                   : Is::Regular;
  s.id = info.id;
  s.size = info.size;
  s.mtime = info.mtime;
  s.mode = info.attributes;
  return s;
}

bool stateat(const std::string& path, FileState& st, bool nofollow) {
  HANDLE h = openentry(path, nofollow);
  if (h == INVALID_HANDLE_VALUE) {
    lasterrno();
    return false;
  }
  Info info;
  bool ok = infoof(h, info);
  if (!ok) lasterrno();
  ::CloseHandle(h);
  if (ok) st = filestate(info);
  return ok;
}

bool stateof(Handle h, FileState& st) {
  Info info;
  if (!infoof(winhandle(h), info)) {
    lasterrno();
    return false;
  }
  st = filestate(info);
  return true;
}

// The attributes alone: no handle is opened for them.
int lookat(const std::string& path, FileState& st) {
  DWORD a = ::GetFileAttributesW(longpath(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return ENOENT;
  st.type = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Is::Link
            : (a & FILE_ATTRIBUTE_DIRECTORY) != 0   ? Is::Directory
                                                    : Is::Regular;
  st.mode = a;
  return 0;
}

std::string realof(const std::string& path) {
  HANDLE h = openentry(path, false);
  std::string real = h == INVALID_HANDLE_VALUE ? "" : finalpath(h);
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  return real;
}

std::string entryin(const std::string& dir, const std::string& name) {
  std::string own = ownname(dir + "/" + name);
  return dir + "/" + (own.empty() ? name : own);
}

Lock lockfile(Handle h) {
  OVERLAPPED at{};
  at.OffsetHigh = LOCKHIGH;
  if (::LockFileEx(winhandle(h), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return Lock::Held;
  DWORD code = ::GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Lock::Busy;
  seterror(errnoof(code));
  return Lock::Failed;
}

Found openclaimed(const std::string& path, Handle& h) {
  HANDLE f = openfile(path, GENERIC_READ, OPEN_EXISTING);
  if (f != INVALID_HANDLE_VALUE) {
    h = handleof(f);
    return Found::Opened;
  }
  DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND) return Found::Missing;
  if (code != ERROR_PATH_NOT_FOUND) return Found::Other;
  errno = errnoof(code);
  return Found::Failed;
}

int makenew(const std::string& path, Handle& h, bool temp) {
  HANDLE f = temp ? ::CreateFileW(longpath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)
                  : openfile(path, GENERIC_READ, CREATE_NEW);
  if (f == INVALID_HANDLE_VALUE)
    return ::GetLastError() == ERROR_FILE_EXISTS ? EEXIST : lasterrno();
  h = handleof(f);
  return 0;
}

// A link is never opened here (lookat() told of it), so nothing is followed.
Handle openheld(const std::string& path) {
  HANDLE f = openfile(path, GENERIC_READ, OPEN_EXISTING);
  if (f == INVALID_HANDLE_VALUE) lasterrno();
  return kept(f);
}

int removeentry(const std::string& path, const FileState&) {
  return deletefile(path, true) ? 0 : errno;
}

// The temporary file of an update, held by the run, is deleted through the
// claim's handle: nobody else can open it for that. Another held file is
// deleted by name, its claim shares that.
bool deletefile(const std::string& path, bool anyway) {
  if (const Handle held = heldon(path); held != NOHANDLE) {
    FILE_DISPOSITION_INFO gone{TRUE};
    if (::SetFileInformationByHandle(winhandle(held), FileDispositionInfo, &gone, sizeof gone))
      return true;
    if (::GetLastError() != ERROR_ACCESS_DENIED) {
      lasterrno();
      return false;
    }
  }
  std::wstring w = longpath(path);
  if (!anyway) {
    if (::DeleteFileW(w.c_str())) return true;
    lasterrno();
    return false;
  }
  DWORD a = ::GetFileAttributesW(w.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0)
    ::SetFileAttributesW(w.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (::DeleteFileW(w.c_str())) return true;
  int e = lasterrno();
  if (a != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(w.c_str(), a);
  errno = e;
  return false;
}

int openlibrary(const std::string& path, bool& link, std::string& real, Handle& h) {
  DWORD a = ::GetFileAttributesW(longpath(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return lasterrno();
  link = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  HANDLE f = openfile(path, GENERIC_READ, OPEN_EXISTING);
  if (f == INVALID_HANDLE_VALUE) return lasterrno();
  h = handleof(f);
  if (link) {
    real = finalpath(f);
    if (real.empty()) lasterrno();
  }
  return 0;
}

Handle openfinished(const std::string& path) {
  HANDLE f =
      openfile(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (f == INVALID_HANDLE_VALUE) lasterrno();
  return kept(f);
}

// What a file system without hard links, or without another one for this
// file, answers. Any other failure (no room, no access) is one that a copy
// would meet as well.
bool nolinks(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_NOT_SAME_DEVICE || code == ERROR_TOO_MANY_LINKS ||
         code == ERROR_CALL_NOT_IMPLEMENTED;
}

// A copy where the file system has no links (FAT); one cut short (no
// room) is no backup and goes.
int linkorcopy(const std::string& from, const std::string& to, const FileState&) {
  const std::wstring t = longpath(to), f = longpath(from);
  if (::CreateHardLinkW(t.c_str(), f.c_str(), nullptr)) return 0;
  DWORD code = ::GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return EEXIST;
  if (!nolinks(code)) return lasterrno();
  if (::CopyFileW(f.c_str(), t.c_str(), TRUE)) return 0;
  int e = lasterrno();
  if (e != EEXIST) ::DeleteFileW(t.c_str());
  return e;
}

// The attributes come along with the switch (replacefile()).
int settle(Handle tfd, const FileState&, const FileState&) {
  return ::FlushFileBuffers(winhandle(tfd)) ? 0 : lasterrno();
}

int movefile(const std::string& from, const std::string& to) {
  return ::MoveFileExW(longpath(from).c_str(), longpath(to).c_str(), 0) ? 0 : lasterrno();
}

namespace {

// Renames the file open as h over the entry at to (the host's long form).
bool renameover(HANDLE h, const std::wstring& to) {
  const size_t bytes = to.size() * sizeof(wchar_t);
  std::string buf(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t), '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = DWORD(bytes);
  std::memcpy(info->FileName, to.data(), bytes);
  return ::SetFileInformationByHandle(h, FileRenameInfo, info, DWORD(buf.size())) != 0;
}

// The claim on the file that has become the library, held from now on by
// a handle that shares everything, as any claim on a library does: the
// temporary file's handle would keep every program that opens files
// without sharing deletion from reading the new library. While held is
// open nobody renames or deletes the name, so it opens that very file;
// should the swap fail, the claim stays as it is.
void plainclaim(const std::string& from, Handle held, const std::wstring& real) {
  HANDLE plain = ::CreateFileW(real.c_str(), GENERIC_READ, SHAREALL, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (plain == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at{};
  at.OffsetHigh = LOCKHIGH;
  ::UnlockFileEx(winhandle(held), 0, 1, 0, &at);
  if (lockfile(handleof(plain)) != Lock::Held) {
    ::LockFileEx(winhandle(held), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &at);
    ::CloseHandle(plain);
    return;
  }
  rehold(from, handleof(plain));
  ::CloseHandle(winhandle(held));
}

}  // namespace

// The read-only and other attributes of the library come along (a
// read-only file cannot be replaced, so the old library loses the
// attribute for the switch); every handle on it is closed first (the
// claim, and any stream kept). The temporary file goes through the claim's
// handle on it, which stays open on the library.
int replacefile(const std::string& from, const std::string& to, const FileState& lib) {
  const std::wstring real = longpath(to);
  const DWORD attrs = lib.mode & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  const bool readonly = (attrs & FILE_ATTRIBUTE_READONLY) != 0;
  if (readonly) ::SetFileAttributesW(real.c_str(), lib.mode & ~DWORD(FILE_ATTRIBUTE_READONLY));
  release(to);
  closeparked();
  const Handle held = heldon(from);
  if (held != NOHANDLE ? !renameover(winhandle(held), real)
                       : !::MoveFileExW(longpath(from).c_str(), real.c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    int e = lasterrno();
    if (readonly) ::SetFileAttributesW(real.c_str(), lib.mode);
    return e;
  }
  if (attrs != 0) ::SetFileAttributesW(real.c_str(), attrs);
  if (held != NOHANDLE) plainclaim(from, held, real);
  return 0;
}

// The switch was written through.
int syncdir(const std::string&) { return 0; }

unsigned long processid() { return ::GetCurrentProcessId(); }

}  // namespace dos::host
