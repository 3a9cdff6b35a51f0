// The shared text helpers and refusals; see names.h.
#include "core/names.h"

#include <cstring>

#include "core/state.h"

// The C library's toupper in the C locale, which the program never
// leaves: ASCII letters only, without a call for every character.
void upcase(char* text) {
  for (; *text != '\0'; ++text) *text = upper(*text);
}

void cutat(char* text, char c) {
  if (char* p = std::strchr(text, c)) *p = '\0';
}

int countof(const char* text, char c) {
  int n = 0;
  for (; *text != '\0'; ++text) n += *text == c;
  return n;
}

void toolong(const char* name, const char* extension) {
  dos::err()->printf("moxlar: file name too long: %s%s\n", name, extension);
}

bool fitsname(const char* name, const char* extension) {
  if (std::strlen(name) + std::strlen(extension) <= static_cast<size_t>(PATHSIZE)) return true;
  toolong(name, extension);
  return false;
}

bool fitsarg(const char* arg) {
  if (std::strlen(arg) <= static_cast<size_t>(ARGSIZE)) return true;
  dos::err()->printf("moxlar: argument too long: %s\n", arg);
  return false;
}

bool defaultext(char* name, const char* extension) {
  if (std::strchr(lastpart(name), '.') != nullptr) return true;
  if (!fitsname(name, extension)) return false;
  std::strcat(name, extension);
  return true;
}

const char* lastpart(const char* name) {
  const char* part = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') part = p + 1;
  return part;
}

bool withext(const char* name, const char* ext, char* out) {
  const char* part = lastpart(name);
  const char* point = std::strrchr(part, '.');
  size_t cut = point != nullptr ? size_t(point - name) : std::strlen(name);
  if (cut + std::strlen(ext) > static_cast<size_t>(PATHSIZE)) return false;
  std::memmove(out, name, cut);
  std::strcpy(out + cut, ext);
  return true;
}
