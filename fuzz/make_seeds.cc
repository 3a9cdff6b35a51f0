// Writes the fuzzer's seed inputs into the folder given (fuzz/corpus/): a
// valid object module, a library in the program's own layout, a Microsoft
// layout library, and a library cut short inside a module. Rebuild with
//   g++ -std=c++20 -Itests fuzz/make_seeds.cc tests/support/omf_builder.cc
//   -o /tmp/make_seeds && /tmp/make_seeds fuzz/corpus
#include <fstream>
#include <iostream>
#include <string>

#include "support/omf_builder.h"

using omfb::Bytes;
using omfb::operator+;

namespace {

void put(const std::string& dir, const std::string& name, const Bytes& b) {
  std::ofstream f(dir + "/" + name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds DIR\n";
    return 2;
  }
  std::string dir = argv[1];
  Bytes hello = omfb::module({"hello.asm", {"_hello", "_greet"}, 0x30, "seed module"});
  Bytes strlen_ = omfb::theadr("strlen") + omfb::coment("no list", 0x40) +
                  omfb::lnames({"", "_TEXT", "CODE", "DGROUP"}) + omfb::segdef(0x12) +
                  omfb::segdef(0, 0x00) + omfb::segdef(0, 0x62) +
                  omfb::record(0x9A, {4, 0xFF, 1}) + omfb::pubdef({"_strlen", ""}) +
                  omfb::record(0x8C, {6, '_', 'p', 'u', 't', 'c', 'h', 0}) +
                  omfb::record(0xA0, {1, 0, 0, 0x55, 0x8B, 0xEC, 0xC3}) +
                  omfb::record(0x9C, {0x84, 0x01, 0x56, 0x01}) + omfb::modend();
  Bytes putc_ = omfb::module({"putc", {"_putc"}, 9, ""});
  put(dir, "object.obj", hello);
  put(dir, "moxlib.lib", omfb::moxlib({putc_, hello, strlen_}));
  put(dir, "mslib.lib", omfb::mslib({hello, strlen_, putc_}, 16, Bytes(512, 0)));
  Bytes lib = omfb::moxlib({hello, strlen_});
  put(dir, "cut.lib", Bytes(lib.begin(), lib.begin() + static_cast<long>(lib.size() - 20)));
  return 0;
}
