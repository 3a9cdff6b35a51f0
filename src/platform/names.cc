// The rules of DOS names that do not depend on the host: upper case as DOS
// makes it, the 8.3 form of a name, and the device names, which stand for
// devices in any directory.
#include <algorithm>
#include <string>

#include "platform/host.h"

namespace dos {
namespace host {

std::string upperall(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = upper(c);
  return out;
}

std::string shortform(const std::string& name) {
  size_t point = name.find('.');
  if (point == std::string::npos) return name.substr(0, 8);
  std::string ext = name.substr(point + 1);
  ext.resize(std::min<size_t>(std::min(ext.find('.'), ext.size()), 3));
  std::string form = name.substr(0, std::min<size_t>(point, 8));
  if (!ext.empty()) form += "." + ext;
  return form;
}

Kind devicekind(const char* dosname) {
  const char* last = dosname;
  for (const char* p = dosname; *p; ++p)
    if (*p == '\\' || *p == '/' || (*p == ':' && p == dosname + 1)) last = p + 1;
  std::string base;
  for (const char* p = last; *p && *p != '.'; ++p) base += upper(*p);
  // DOS also takes a device name with its colon ("PRN:").
  if (!base.empty() && base.back() == ':') base.pop_back();
  if (base == "NUL") return Kind::Nul;
  if (base == "CON") return Kind::Con;
  if (base == "PRN" || base == "LPT1" || base == "LPT2" || base == "LPT3") return Kind::Prn;
  if (base == "AUX" || base == "COM1" || base == "COM2" || base == "COM3" || base == "COM4")
    return Kind::Aux;
  return Kind::File;
}

}  // namespace host

bool isdevice(const char* dosname) { return host::devicekind(dosname) != host::Kind::File; }

}  // namespace dos
