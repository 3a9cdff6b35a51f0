// The rules of DOS names that do not depend on the host: upper case as DOS
// makes it, the 8.3 form of a name, and the device names, which stand for
// devices in any directory.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace dos {
namespace host {

std::string upperall(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

std::string shortform(std::string_view name) {
  size_t point = name.find('.');
  if (point == std::string::npos) return std::string(name.substr(0, 8));
  // Made in one piece: every entry of a directory read, and every name
  // looked up, is given its form.
  const size_t from = point + 1;
  const size_t extlen = std::min<size_t>(std::min(name.find('.', from), name.size()) - from, 3);
  const size_t baselen = std::min<size_t>(point, 8);
  std::string form;
  form.reserve(baselen + 1 + extlen);
  form.append(name.substr(0, baselen));
  if (extlen != 0) {
    form += '.';
    form.append(name.substr(from, extlen));
  }
  return form;
}

bool isshortform(std::string_view name) {
  // Every entry of a directory read and every name looked up asks: one
  // pass, and a name too long for any 8.3 form is no further looked at.
  const size_t n = name.size();
  if (n > 12) return false;
  size_t point = std::string_view::npos;
  for (size_t i = 0; i < n; ++i) {
    if (name[i] != '.') continue;
    if (point != std::string_view::npos) return false;
    point = i;
  }
  if (point == std::string_view::npos) return n <= 8;
  const size_t extlen = n - point - 1;
  return point <= 8 && extlen >= 1 && extlen <= 3;
}

Kind devicekind(const char* dosname) {
  // The base begins behind the last separator, or behind the drive's colon
  // when no separator comes after it; found from the end, which is near.
  const char* last = dosname + std::strlen(dosname);
  while (last > dosname && last[-1] != '\\' && last[-1] != '/') --last;
  return devicekind(dosname, last);
}

Kind devicekind(const char* dosname, const char* last) {
  if (dosname[0] != '\0' && dosname[1] == ':' && last < dosname + 2) last = dosname + 2;
  // Every name resolved asks this: the base is gathered on the stack, and
  // one longer than any device name with its colon is a file.
  char base[6];
  size_t n = 0;
  for (const char* p = last; *p && *p != '.'; ++p) {
    if (n == sizeof base - 1) return Kind::File;
    base[n++] = upper(*p);
  }
  // DOS also takes a device name with its colon ("PRN:").
  if (n > 0 && base[n - 1] == ':') --n;
  base[n] = '\0';
  const std::string_view b(base, n);
  if (b == "NUL") return Kind::Nul;
  if (b == "CON") return Kind::Con;
  if (b == "PRN" || b == "LPT1" || b == "LPT2" || b == "LPT3") return Kind::Prn;
  if (b == "AUX" || b == "COM1" || b == "COM2" || b == "COM3" || b == "COM4") return Kind::Aux;
  return Kind::File;
}

}  // namespace host

bool isdevice(const char* dosname) { return host::devicekind(dosname) != host::Kind::File; }

}  // namespace dos
