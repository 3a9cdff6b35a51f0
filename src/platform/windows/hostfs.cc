// The Windows host's names and directories as the name resolver asks
// about them: UTF-8 and wide names, paths in their long form, the errno of
// a Windows error, directory listings and their stamps, the drives, the
// working directory and the environment.
#include <errno.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/windows/win.h"

namespace dos::host {

// Works in two spellings of a path: the kept UTF-8 form with '/', which the rest of the program
// passes in and gets back, and the prefixed wide form the host calls take. A question about an
// entry goes out through longpath, and names and paths the host answers with come back through
// narrow or keptform. Failures show as an empty string, false, a null pointer or an invalid
// handle. Environment texts live in static storage, because callers receive bare pointers into
// them.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* text, size_t n) {
  // The conversion call treats a zero length as an error, so empty text is answered here. The
  // length is passed explicitly throughout, so the result counts no terminating null.
  if (n == 0) return {};
  int len = ::WideCharToMultiByte(CP_UTF8, 0, text, int(n), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(len), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, int(n), out.data(), len, nullptr, nullptr);
  return out;
}

// "C:/a/b" becomes "\\?\C:\a\b" and "//server/share/a" becomes "\\?\UNC\server\share\a"; anything
// else only has its slashes turned. The path must come without the prefix, since one that already
// starts with "\\?\" would match the share case and be prefixed again.
std::wstring longpath(const std::string& path) {
  std::wstring w = wide(path);
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  if (w.size() >= 2 && w[1] == L':') {
    // A drive's root is kept as "C:", but behind the prefix that would name the volume itself; the
    // backslash makes it the root directory.
    if (w.size() == 2) w += L'\\';
    return L"\\\\?\\" + w;
  }
  if (w.size() >= 2 && w[0] == L'\\' && w[1] == L'\\') return L"\\\\?\\UNC\\" + w.substr(2);
  return w;
}

std::string keptform(const std::wstring& path) {
  std::wstring w = path;
  // The share prefix is tested first because it also begins with the shorter "\\?\"; the other
  // order would leave "UNC\server\share" behind.
  if (w.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    w = L"\\\\" + w.substr(8);
  else if (w.compare(0, 4, L"\\\\?\\") == 0)
    w = w.substr(4);
  for (wchar_t& c : w)
    if (c == L'\\') c = L'/';
  while (w.size() > 2 && w.back() == L'/') w.pop_back();
  if (w.size() == 3 && w[1] == L':' && w[2] == L'/') w.pop_back();
  // One spelling of the drive letter lets kept paths be compared as plain text: "c:\a\" and "C:\a"
  // both end as "C:/a".
  if (w.size() >= 2 && w[1] == L':' && w[0] >= L'a' && w[0] <= L'z') w[0] = wchar_t(w[0] - 32);
  return narrow(w);
}

// A code not listed here becomes EINVAL, so a caller that must tell a new error apart needs a case
// for it.
int errnoof(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NO_MORE_FILES:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_DELETE_PENDING:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_SEEK:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
    case ERROR_BAD_UNIT:
    case ERROR_NOT_DOS_DISK:
      return EIO;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    default:
      return EINVAL;
  }
}

int lasterrno() {
  // GetLastError is read before anything else, so call this straight after the failed host call;
  // another call in between may replace the code.
  int e = errnoof(::GetLastError());
  errno = e;
  return e;
}

bool infoof(HANDLE h, Info& info) {
  BY_HANDLE_FILE_INFORMATION bh;
  // On failure info is left untouched and the host's error code stands, which openfile then reads
  // through lasterrno.
  if (!::GetFileInformationByHandle(h, &bh)) return false;
  info.id = FileId{bh.dwVolumeSerialNumber,
                   (uint64_t(bh.nFileIndexHigh) << 32) | uint64_t(bh.nFileIndexLow)};
  info.attributes = bh.dwFileAttributes;
  info.size = int64_t((uint64_t(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow);
  info.mtime = int64_t((uint64_t(bh.ftLastWriteTime.dwHighDateTime) << 32) |
                       bh.ftLastWriteTime.dwLowDateTime);
  info.links = bh.nNumberOfLinks;
  return true;
}

HANDLE openentry(const std::string& path, bool nofollow) {
  // Without FILE_FLAG_BACKUP_SEMANTICS the host refuses to open a directory.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (nofollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  return ::CreateFileW(longpath(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

namespace {

// The last component of a kept path.
std::string lastof(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string finalpath(HANDLE h) {
  std::vector<wchar_t> buf(512);
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return "";
    // When the path fits, n excludes the terminating null and is below the buffer size; when it
    // does not, n is the size needed. The loop asks again after growing, as a rename in between
    // may have lengthened the path.
    if (n < buf.size()) return keptform(std::wstring(buf.data(), n));
    buf.resize(n + 1);
  }
}

std::string ownname(const std::string& path) {
  WIN32_FIND_DATAW fd;
  HANDLE f = ::FindFirstFileExW(longpath(path).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, 0);
  if (f == INVALID_HANDLE_VALUE) return "";
  ::FindClose(f);
  return narrow(fd.cFileName, std::wcslen(fd.cFileName));
}

std::string canonicaldir(const char* text) {
  if (!text || !*text) return "";
  std::string t = text;
  // Absolute only: a drive and its root, or a share.
  const bool drive = t.size() >= 3 && t[1] == ':' && (t[2] == '\\' || t[2] == '/');
  const bool share =
      t.size() >= 2 && (t[0] == '\\' || t[0] == '/') && (t[1] == '\\' || t[1] == '/');
  if (!drive && !share) return "";
  // "." and ".." are resolved before the prefix goes on, because the host takes a prefixed path
  // literally: "C:\a\..\b" becomes "C:\b" here, then "C:/b" for openentry.
  std::wstring w = wide(t);
  DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return "";
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  // The first call counted the terminating null and the second does not, so this cuts it off.
  full.resize(n);
  // Links are followed, so that finalpath names the real directory, whichever link led to it.
  HANDLE h = openentry(keptform(full), false);
  if (h == INVALID_HANDLE_VALUE) return "";
  Info info;
  std::string out;
  if (infoof(h, info) && (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) out = finalpath(h);
  ::CloseHandle(h);
  return out;
}

bool workingdir(std::string& dir) {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return false;
  std::wstring w(n, L'\0');
  n = ::GetCurrentDirectoryW(n, w.data());
  if (n == 0) return false;
  w.resize(n);
  dir = keptform(w);
  return !dir.empty();
}

namespace {

// The UTF-8 texts of the environment, as the variables stand now.
std::unordered_map<std::string, std::string>& vars() {
  // Allocated once and never destroyed, so pointers from getvar outlive the static destructors at
  // exit.
  static auto* all = new std::unordered_map<std::string, std::string>;
  return *all;
}

}  // namespace

const char* getvar(const char* name) {
  std::wstring w = wide(name);
  DWORD n = ::GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) {
    // Set to an empty text, or unset.
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
    return "";
  }
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(w.c_str(), value.data(), n);
  value.resize(n);
  // Entries of an unordered_map stay in place when it grows, so reading other variables leaves
  // this pointer good. Reading the same name again rewrites its text and may invalidate the
  // earlier pointer.
  std::string& kept = vars()[name];
  kept = narrow(value);
  return kept.c_str();
}

void drivevars(const char* (&texts)[26]) {
  // Each drive's text is kept in its own string, made again only when the
  // variable changed, so the pointers stay good between two calls.
  static std::string kept[26];
  static bool set[26];
  char var[] = "MOXLAR_DRIVE_X";
  for (int d = 0; d < 26; ++d) {
    // The size counts the terminating null, so this is the final X: d = 2 gives MOXLAR_DRIVE_C.
    var[sizeof var - 2] = char('A' + d);
    const char* v = getvar(var);
    set[d] = v != nullptr;
    if (v != nullptr && kept[d] != v) kept[d] = v;
    texts[d] = set[d] ? kept[d].c_str() : nullptr;
  }
}

// Each call returns a new number, so a number saved earlier never matches and the drive variables
// always count as changed.
uint64_t drivevarsgen() {
  static uint64_t n = 0;
  return ++n;
}

uint64_t drivevarsnow() { return drivevarsgen(); }
void holdenv(bool) {}
void envmaychange() {}

// Needs d from 0 to 25. The pointer follows getvar's rule: good until the same variable is read
// again.
const char* drivevar(int d) {
  char var[] = "MOXLAR_DRIVE_X";
  var[sizeof var - 2] = char('A' + d);
  return getvar(var);
}

std::string hostdrive(int d) {
  // Bit 0 stands for A, so C is bit 2. The range test comes first to keep the shift within the
  // mask.
  if (d < 0 || d >= 26 || (::GetLogicalDrives() & (DWORD(1) << d)) == 0) return "";
  std::string root;
  root += char('A' + d);
  root += ':';
  return root;
}

bool holdsdir(const std::string& dir, const std::string& cwd) {
  const size_t len = dir.size();
  if (cwd.size() < len) return false;
  for (size_t i = 0; i < len; ++i)
    if (upper(cwd[i]) != upper(dir[i])) return false;
  // The match must end at a component: "C:/a" holds "C:/A/b" but not "C:/ab".
  return cwd.size() == len || cwd[len] == '/';
}

bool dirstamp(const std::string& path, DirStamp& st) {
  HANDLE h = openentry(path, false);
  if (h == INVALID_HANDLE_VALUE) return false;
  Info info;
  // The handle information carries no change time, so this second query supplies it; st is written
  // only when both succeed.
  FILE_BASIC_INFO basic{};
  bool ok = infoof(h, info) &&
            ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0;
  ::CloseHandle(h);
  if (!ok) return false;
  st.id = info.id;
  st.mtime = basic.LastWriteTime.QuadPart * 100;
  st.ctime = basic.ChangeTime.QuadPart * 100;
  return true;
}

bool settled(const DirStamp& st) {
  FILETIME ft;
  ::GetSystemTimeAsFileTime(&ft);
  const int64_t now = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) * 100;
  const int64_t second = 1000000000;
  return st.mtime / second + 1 < now / second && st.ctime / second + 1 < now / second;
}

void listdir(const std::string& path, void (*add)(void*, const char*, Entry), void* ctx) {
  WIN32_FIND_DATAW fd;
  // The basic information leaves out the short names, which are never
  // matched.
  HANDLE f = ::FindFirstFileExW(longpath(path + "/*").c_str(), FindExInfoBasic, &fd,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (f == INVALID_HANDLE_VALUE) return;
  do {
    const DWORD a = fd.dwFileAttributes;
    // A link or junction to a directory carries both attributes, so the reparse test comes first
    // and reports it as Other.
    Entry type = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Entry::Other
                 : (a & FILE_ATTRIBUTE_DIRECTORY) != 0   ? Entry::Directory
                                                         : Entry::Regular;
    // The name lives only until add returns, so add must copy what it keeps. "." and ".." are
    // passed on when the host lists them.
    add(ctx, narrow(fd.cFileName, std::wcslen(fd.cFileName)).c_str(), type);
  } while (::FindNextFileW(f, &fd));
  ::FindClose(f);
}

bool exists(const std::string& path) {
  // Found by its own name: the host also finds an entry by another letter
  // case or by its short alias, which are other names here.
  std::string own = ownname(path);
  return !own.empty() && own == lastof(path);
}

// Unlike exists, this accepts any letter case or a short alias.
bool isdir(const std::string& path) {
  DWORD a = ::GetFileAttributesW(longpath(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace dos::host
