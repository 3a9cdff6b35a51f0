#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"

namespace dos {

volatile std::sig_atomic_t g_breakpending;
void breakpoll_slow() { g_breakpending = 0; }

int Stream::getc_slow() { return -1; }
size_t Stream::read(void*, size_t, size_t) { return 0; }
size_t Stream::write(const void*, size_t, size_t) { return 0; }
int Stream::puts(const char*) { return -1; }
int Stream::printf(const char*, ...) { return -1; }
int Stream::seek(long, int) { return -1; }
long Stream::tell() { return -1; }
void Stream::rewind() {}
int Stream::flush() { return 0; }
long Stream::rawwrite(const void*, size_t) { return -1; }
int Stream::status() { return -1; }

Stream* fopen(const char*, const char*) { return nullptr; }
int fclose(Stream*) { return 0; }
Stream* out() { return nullptr; }
Stream* err() { return nullptr; }
int remove(const char*) { return -1; }
int rename(const char*, const char*) { return -1; }
const char* lasterror() { return ""; }
bool getcwd(char*, size_t) { return false; }
void fnsplit(const char*, char*, char*, char*, char*) {}
int getch() { return -1; }
int getche() { return -1; }
bool kbhit() { return false; }
void printstr(const char*) {}
void setbreak(BreakHandler) {}
void setcrit(CritHandler) {}
void exit(int status) { std::_Exit(status); }
void quit(int status) { _exit(status); }

}  // namespace dos
