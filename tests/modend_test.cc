// A module runs from its THEADR through its MODEND, and the maintenance
// steps and the converter copy it that way. A file in which another module
// or the library's end record follows a module before its MODEND is not
// sound: copied, the module would take the records that follow it along.
#include "maint_fixture.h"

using namespace maintfx;

namespace {

const Bytes HEAD{0xA4, 0x01, 0x00, 0x00};
const Bytes TAIL{0xA6, 0x01, 0x00, 0x00};

using omfb::opened;

TEST(ModuleEnd, MissingBeforeTheNextModuleOrTheEndIsUnsound) {
  const Bytes a = mod("ALPHA"), b = mod("BETA");
  struct Case {
    const char* what;
    bool object;
    Bytes file;
    std::string err;
  };
  const Case cases[] = {
      {"another module follows", false, HEAD + opened("ALPHA") + b + TAIL,
       "moxlar: invalid library format in module ALPHA at object record type 80H\n"},
      {"filler, then another module", false, HEAD + opened("ALPHA") + Bytes(5, 0) + b + TAIL,
       "moxlar: invalid library format in module ALPHA at object record type 00H\n"},
      {"the end record follows", false, HEAD + a + opened("BETA") + TAIL,
       "moxlar: invalid library format in module BETA at object record type A6H\n"},
      {"Microsoft layout, filler before the next module", false,
       omfb::mslib({opened("BETA"), a}, 16, Bytes(32, 0)),
       "moxlar: invalid library format in module BETA at object record type 00H\n"},
      {"object file", true, opened("ALPHA") + b, "moxlar: invalid object record type 80H\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    dir.write(c.object ? "IN.OBJ" : "IN.LIB", c.file);
    auto r = moxlar(dir, {c.object ? "#in" : "in"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
  }
}

// Found by fuzzing the converter: the first module's records ran on into
// the second's, which came out twice.
TEST(ModuleEnd, NeitherConvertedNorRebuiltNorExtracted) {
  const Bytes lib = HEAD + opened("ONE") + mod("TWO") + TAIL;
  const std::string refusal =
      "moxlar: invalid library format in module ONE at object record type 80H\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"conversion", {"!lib", "conv"}, refusal + "moxlar: invalid MS-LIB library format\n"},
      {"update", {"lib", "-two"}, refusal},
      {"extraction", {"lib", "*one"}, refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    dir.write("LIB.LIB", lib);
    auto r = moxlar(dir, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.read("LIB.LIB"), lib);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"LIB.LIB"});
  }
}

}  // namespace

namespace {

// Found by fuzzing the converter: zero bytes between two records of a
// module, filler to the check, were copied as records of type 00H whose
// "length" swallowed the records after them.
TEST(Filler, BetweenRecordsOfAModuleIsNotCopiedByTheConversion) {
  const Bytes b = mod("BETA", {"b1"});
  Bytes padded = omfb::theadr("ALPHA") + omfb::pubdef({"a1"}) + Bytes(25, 0) + omfb::segdef(8) +
                 Bytes(1, 0) + omfb::modend();
  Bytes clean = omfb::theadr("ALPHA") + omfb::pubdef({"a1"}) + omfb::segdef(8) + omfb::modend();
  testrun::TempDir dir;
  dir.write("MS.LIB", omfb::mslib({padded, b}, 16, Bytes(16, 0)));
  auto r = moxlar(dir, {"!ms", "conv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("CONV.LIB"), omfb::moxlib({clean, b}));
}

}  // namespace
