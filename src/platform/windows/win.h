// What the Windows files of src/platform/ share among themselves: UTF-8
// and wide names, host paths in their long form, the errno that a Windows
// error code stands for, and file identities.
#pragma once

#include <windows.h>

#include <string>

#include "platform/host.h"

namespace dos::host {

// UTF-8 to UTF-16 and back; bytes that are no valid UTF-8 become U+FFFD.
std::wstring wide(const std::string& text);
std::string narrow(const wchar_t* text, size_t n);
inline std::string narrow(const std::wstring& text) { return narrow(text.data(), text.size()); }

// The host's own form of a host path kept with '/' ("C:/a/b"): backslashes
// and the \\?\ prefix, so that no length limit applies and no component is
// taken for a device or trimmed of its points and blanks.
std::wstring longpath(const std::string& path);
// A path the host gave back ("\\?\C:\a", "C:\a\"), in the form kept here:
// "C:/a", a drive's root "C:"; "//server/share/a" for a share.
std::string keptform(const std::wstring& path);

// The errno that a Windows error code stands for: ERROR_WRITE_PROTECT is
// EROFS and the media errors EIO, which are the critical errors.
int errnoof(DWORD code);
// Sets errno from GetLastError() and returns it.
int lasterrno();

// The identity of an open file, with its attributes, size and times.
struct Info {
  FileId id;
  DWORD attributes = 0;
  int64_t size = 0;
  int64_t mtime = 0;  // 100-nanosecond units since 1601
  DWORD links = 0;
};
bool infoof(HANDLE h, Info& info);
// What the claims see of the file of info.
FileState filestate(const Info& info);

// The handle value kept in a Handle, and back. The standard handles are
// kept as STD_INPUT_HANDLE and its kin and looked up at each use, so that
// they follow SetStdHandle.
inline HANDLE winhandle(Handle h) {
  if (h <= -10 && h >= -12) return ::GetStdHandle(DWORD(h));
  return reinterpret_cast<HANDLE>(h);
}
inline Handle handleof(HANDLE h) { return reinterpret_cast<Handle>(h); }

// Opens an existing entry for its attributes alone, a symbolic link itself
// rather than its target when nofollow, a directory too.
HANDLE openentry(const std::string& path, bool nofollow);
// The final path of an open entry, links followed, in the kept form; ""
// when the host cannot tell.
std::string finalpath(HANDLE h);
// The host's own name of the entry at path, found by any letter case or by
// a short alias, or "" when there is none.
std::string ownname(const std::string& path);

}  // namespace dos::host

namespace dos::host {

// Signalled while a break or a termination request waits: a console read
// waits on it beside the console's input.
HANDLE breakevent();
// Clears breakevent() once nothing waits any more.
void breakseen();

}  // namespace dos::host
