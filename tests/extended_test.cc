// The extended record set (/X): the option in every mode, each later record
// type read (what it gives the report, the Microsoft dictionary and the
// add step's duplicate check), damaged forms refused without a read past
// the record, checksum byte 00H, THEADRs inside a module, and the type
// bytes that stay refused. Without the option each of these files is
// refused or read as before.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mslookup.h"
#include "support/omf_builder.h"
#include "support/runner.h"

namespace {

using namespace omfb;
using testrun::Options;
using testrun::Result;
using testrun::TempDir;

// The text in input goes to the program's standard input; the record test uses it to answer "y"
// when an add has to create the library.
Result moxlar(const TempDir& d, const std::vector<std::string>& args,
              const std::string& input = "") {
  return testrun::run(d, testrun::onc(d, args, input));
}

// Pads to two upper-case digits, as the program's messages do: 5 gives "05", 145 gives "91".
// Callers pass a single type byte.
std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v);
  return b;
}

// What the examiner lists for one module with (hns).
std::string listing(const std::string& module, const std::string& names, const std::string& symbols,
                    uint32_t size) {
  // Items come in one string, already separated by blanks. "_TEXT CODE" becomes "  _TEXT CODE "
  // and a line end, while an empty string gives the "none" text followed by a blank line.
  auto list = [](const char* title, const std::string& items, const char* none) {
    return std::string(title) + (items.empty() ? std::string(none) + "\n\n" : "  " + items + " \n");
  };
  // The longest result, with eight hexadecimal and ten decimal digits, is well under 80
  // characters. A size of 16 prints as 10H (16).
  char line[80];
  std::snprintf(line, sizeof line, "Code and data size: %XH (%u) bytes\n\n", size, size);
  return "\n\n" + module + "\n" + list("\nSegment/Group Names:\n", names, "    *** no names ***") +
         list("\nPublic Symbols:\n", symbols, "    *** no symbols ***") + "\n" + line;
}

// ---- The option ------------------------------------------------------

// A module that only the extended set reads, in a library, an object file
// and a Microsoft-layout library.
struct OptionRun {
  // Either args or rsp is filled, not both. The list name is spelled as the run creates it: OUT
  // for the librarian, which completes names in upper case, and out for the examiner, which keeps
  // them as typed.
  std::vector<std::string> args;
  std::string rsp;   // when set, a response file of this text is run instead
  std::string list;  // the list file the run writes ("" for the converter)
};

// The option may stand alone, be joined to an operand, or come before a comma, and the operands
// around it must keep their places. A run that took it for a field would write to another file or
// fail.
TEST(ExtendedOption, EverySpellingInEveryModeMakesNoField) {
  // The symbol's offset is four bytes wide, which only the extended set reads, so finding _p32 in
  // an output proves that the option took effect.
  const Bytes p32 = xmodule("p32", publics(0x91, {"_p32"}, 4));
  const std::string listed = "\n\nP32\n\nPublic Symbols:\n  _p32 \n\n";
  // The rows fall into three groups, library report, "#" examiner and "!" converter, first from
  // the command line and then from a response file.
  const OptionRun runs[] = {
      {{"lib(s),", "out", "/X"}, "", "OUT"},
      {{"lib(s)/x,", "out"}, "", "OUT"},
      {{"lib(s),", "/extended", "out"}, "", "OUT"},
      {{"lib(s),", "out/EXTENDED"}, "", "OUT"},
      {{"/X", "lib(s),", "out"}, "", ""},  // an option alone names no library
      {{"#obj(s),", "out", "/X"}, "", "out"},
      {{"#obj(s)/x,", "out"}, "", "out"},
      {{"#obj(s),", "/eXtEnDeD", "out"}, "", "out"},
      {{"!ms", "conv", "/X"}, "", ""},
      {{"!ms/x", "conv"}, "", ""},
      {{"!ms", "conv/X"}, "", ""},
      {{"!ms", "/X,", "conv"}, "", ""},
      {{}, "lib(s) /X out", "OUT"},
      {{}, "lib(s)\n/extended\n, out\n", "OUT"},
      {{}, "#obj(s) /x out", "out"},
      {{}, "!ms /X conv", ""},
  };
  for (const OptionRun& run : runs) {
    // This text labels the failure and is also searched for "!" below to recognise converter runs,
    // so it has to hold the whole command in both forms.
    std::string what = run.rsp;
    for (const auto& a : run.args) what += a + " ";
    SCOPED_TRACE(what);
    TempDir d;
    d.write("LIB.LIB", moxlib({p32}));
    d.write("OBJ.OBJ", p32);
    d.write("MS.LIB", mslib({p32}));
    std::vector<std::string> args = run.args;
    // The response file must be the only argument, so it replaces the row's args, which are empty
    // here.
    if (!run.rsp.empty()) {
      d.write("RUN.RSP", run.rsp);
      args = {"@run.rsp"};
    }
    Result r = moxlar(d, args);
    EXPECT_EQ(r.status, 0);
    // With the option first, the next argument is not taken as the library name and the run ends
    // with this error, though still with status 0. The size is tested first because args is empty
    // in the response file rows.
    if (run.args.size() > 0 && run.args[0] == "/X") {
      EXPECT_EQ(r.err, "moxlar: invalid library name\n");
      continue;
    }
    EXPECT_EQ(r.err, "");
    if (!run.list.empty()) {
      EXPECT_NE(d.readtext(run.list).find(listed), std::string::npos) << d.readtext(run.list);
    }
    // The converter writes no listing; its proof is the new library, which must equal byte for
    // byte one built directly from the same module.
    if (what.find('!') != std::string::npos) {
      EXPECT_EQ(d.read("CONV.LIB"), moxlib({p32}));
    }
  }
  // And each mode without it: refused at the 32-bit PUBDEF.
  TempDir d;
  // A new directory, so that no list file or CONV.LIB from the runs above can hide a failure.
  d.write("LIB.LIB", moxlib({p32}));
  d.write("OBJ.OBJ", p32);
  d.write("MS.LIB", mslib({p32}));
  EXPECT_EQ(moxlar(d, {"lib(s),", "out"}).err,
            "moxlar: invalid library format at object record type 91H\n");
  EXPECT_EQ(moxlar(d, {"#obj(s),", "out"}).err, "moxlar: invalid object record type 91H\n");
  EXPECT_EQ(moxlar(d, {"!ms", "conv"}).err,
            "moxlar: invalid library format in module P32 at object record type 91H\n"
            "moxlar: invalid MS-LIB library format\n");
  // A refused conversion must not leave a partial library behind.
  EXPECT_FALSE(d.exists("CONV.LIB"));
}

TEST(ExtendedOption, OtherSwitchesAreNotIt) {
  // /XY is no option: the name is cut at its "/" as ever, and the module is
  // refused.
  TempDir d;
  d.write("LIB.LIB", moxlib({xmodule("p32", publics(0x91, {"_p32"}, 4))}));
  // A shortened form, a longer one and one with an extra letter in front: only the exact spellings
  // count. The refusal at 91H also shows that LIB.LIB was found and opened, so the text after the
  // slash did no harm to the name.
  for (const char* arg : {"lib(s)/XY,", "lib(s)/EXT,", "lib(s)/XEXTENDED,"}) {
    Result r = moxlar(d, {arg, "out"});
    EXPECT_EQ(r.err, "moxlar: invalid library format at object record type 91H\n") << arg;
  }
}

// ---- One module per record type ---------------------------------------

struct RecordCase {
  // One row drives the whole chain in the test below: examiner without and with /X, add, extract,
  // conversion to the Microsoft layout and back, and a second add.
  const char* what;
  // Takes the module name so that the same records can be built twice, as "one" and "two"; the
  // second copy then differs in name only and any clash comes from its symbols.
  std::function<Bytes(const std::string&)> make;  // the module of that name
  uint8_t refused;  // the type byte that refuses it without /X; 0: accepted
  // The two names that xmodule gives each module. Rows that add names list them after these, so
  // the first extra name has index 3.
  std::string names = "_TEXT CODE";
  std::string symbols = "";              // the report's public symbols with /X
  std::vector<std::string> indict = {};  // found in the /MS dictionary
  std::vector<std::string> notindict = {};
  // When empty, the second module must be accepted. That is so for local symbols, communals and
  // also COMDATs, which are public and in the dictionary but may be repeated. With several symbols
  // it is the first one that is reported, _p32 and not _q32.
  std::string duplicate = "";  // the symbol that rejects a second such module
  // The 16 bytes are xmodule's own segment; rows with a further SEGDEF add its length, as in 16 +
  // 0x12345. The 4 GB segment has 0 in its length field and is expected to leave the total at 16.
  uint32_t size = 16;
  // Only the start of the listing is compared, enough to show that the module was read and named.
  std::string plain = "";  // the listing without /X, when accepted
};

// The name becomes the third in the module, after _TEXT and CODE, which is why the records passed
// in here refer to it by index 3.
Bytes cdnames(const std::string& n, const Bytes& records, const std::string& comdat) {
  return xmodule(n, records, {comdat});
}

// Built once, on the first call, and kept until the program ends, so the returned reference stays
// valid.
const std::vector<RecordCase>& recordcases() {
  static const std::vector<RecordCase> cases = {
      {"PUBDEF32",
       [](auto n) {
         // The last argument is the width of the offsets in bytes. The Easy OMF-386 row uses the
         // same width under type 90H, where only the comment record in front tells the reader to
         // expect it.
         return xmodule(n, publics(0x91, {"_p32", "_q32"}, 4));
       },
       0x91,
       "_TEXT CODE",
       "_p32 _q32",
       {"_p32", "_q32"},
       {},
       "_p32"},
      {"Easy OMF-386 PUBDEF",
       [](auto n) { return xmodule(n, easyomf() + publics(0x90, {"_easy"}, 4)); },
       0x90,
       "_TEXT CODE",
       "_easy",
       {"_easy"},
       {},
       "_easy"},
      {"LPUBDEF",
       [](auto n) { return xmodule(n, publics(0xB6, {"_lp"}, 2)); },
       0xB6,
       "_TEXT CODE",
       "",
       {},
       {"_lp"}},
      {"LPUBDEF32",
       [](auto n) { return xmodule(n, publics(0xB7, {"_lp32"}, 4)); },
       0xB7,
       "_TEXT CODE",
       "",
       {},
       {"_lp32"}},
      {"COMDEF in every length form",
       [](auto n) {
         // The sizes sit at the limits of the length forms: 80H is the largest that fits in a
         // single byte, 81H needs two bytes after its prefix, 10000H three and 1000000H four. The
         // far communals carry two such values, so a wrong step in one would upset the names that
         // follow.
         return xmodule(
             n, record(0xB0, nearcommunal("_n1", 0x80) + farcommunal("_f2", 0x81, 2) +
                                 nearcommunal("_n3", 0x10000) + farcommunal("_f4", 3, 0x1000000)));
       },
       0xB0,
       "_TEXT CODE",
       "",
       {},
       {"_n1", "_f2", "_n3", "_f4"}},
      {"COMDEF with a segment index",
       [](auto n) {
         // The data type byte 01H takes one length, here 10H, as a near communal does; type 61H
         // would take two.
         return xmodule(n, record(0xB0, name("_bc") + index(0) + Bytes{0x01, 0x10}));
       },
       0xB0,
       "_TEXT CODE",
       "",
       {},
       {"_bc"}},
      {"LCOMDEF",
       [](auto n) { return xmodule(n, record(0xB8, nearcommunal("_lc", 4))); },
       0xB8,
       "_TEXT CODE",
       "",
       {},
       {"_lc"}},
      {"COMDAT",
       [](auto n) { return cdnames(n, comdat(0xC2, 0x00, 3), "_cd"); },
       0xC2,
       "_TEXT CODE _cd",
       "_cd",
       {"_cd"}},
      {"COMDAT32 and its continuation",
       [](auto n) { return cdnames(n, comdat(0xC3, 0x00, 3) + comdat(0xC3, 0x01, 3), "_cd32"); },
       0xC3,
       "_TEXT CODE _cd32",
       "_cd32",
       {"_cd32"}},
      {"COMDAT named twice in one module",
       [](auto n) { return cdnames(n, comdat(0xC2, 0x00, 3) + comdat(0xC2, 0x00, 3), "_cd2"); },
       0xC2,
       "_TEXT CODE _cd2",
       "_cd2",
       {"_cd2"}},
      {"local COMDAT",
       [](auto n) { return cdnames(n, comdat(0xC2, 0x04, 3), "_loc"); },
       0xC2,
       "_TEXT CODE _loc",
       "",
       {},
       {"_loc"}},
      {"ALIAS",
       [](auto n) {
         // Both aliases are public and enter the dictionary; the substitute they share is only a
         // reference, so it must not be found there. The second pair shows that reading goes on
         // after the first.
         return xmodule(n, alias({{"_al", "_sub"}, {"_al2", "_sub"}}));
       },
       0xC6,
       "_TEXT CODE",
       "_al _al2",
       {"_al", "_al2"},
       {"_sub"},
       "_al"},
      {"IMPDEF by entry name",
       [](auto n) { return theadr(n) + impdef("_imp", "KERNEL", "ENTRY") + modend(); },
       0,
       "",
       "_imp",
       {"_imp"},
       {"ENTRY", "KERNEL"},
       "_imp",
       0,
       "\n\nONE\n"},
      {"IMPDEF by ordinal",
       [](auto n) { return theadr(n) + impdef("_ord", "KERNEL", 7) + modend(); },
       0,
       "",
       "_ord",
       {"_ord"},
       {},
       "_ord",
       0,
       "\n\nONE\n"},
      {"LLNAMES",
       [](auto n) {
         // The empty name in the middle must be read like any other but leaves no mark in the
         // listing, which goes straight from _LL to LCLASS.
         return xmodule(n, llnames({"_LL", "", "LCLASS"}));
       },
       0xCA, "_TEXT CODE _LL LCLASS"},
      {"SEGDEF32",
       [](auto n) { return xmodule(n, segment(0x99, 0x12345, 4, 0x29)); },
       0x99,
       "_TEXT CODE",
       "",
       {},
       {},
       "",
       16 + 0x12345},
      {"SEGDEF32 of 4 GB",
       [](auto n) { return xmodule(n, segment(0x99, 0, 4, 0x2B)); },
       0x99,
       "_TEXT CODE",
       "",
       {},
       {},
       "",
       16},
      {"SEGDEF32 with its access byte, absolute",
       [](auto n) { return xmodule(n, segment(0x99, 0x100, 4, 0x08, true)); },
       0x99,
       "_TEXT CODE",
       "",
       {},
       {},
       "",
       16 + 0x100},
      // Read with 16-bit fields the length would be 0000H.
      {"Easy OMF-386 SEGDEF with its access byte",
       [](auto n) { return xmodule(n, easyomf() + segment(0x98, 0x20010, 4, 0x29, true)); },
       0,
       "_TEXT CODE",
       "",
       {},
       {},
       "",
       16 + 0x20010,
       "\n\nONE\n"},
      {"MODEND32",
       [](auto n) {
         // Assembled by hand because the end record itself is under test; names and segment are
         // the usual ones, so the default names and size still hold.
         return theadr(n) + lnames({"_TEXT", "CODE"}) + segdef(16) + modend32();
       },
       0x8B},
      {"LINNUM32",
       [](auto n) {
         return xmodule(n, record(0x95, Bytes{0, 1} + le(7, 2) + le(9, 4)));
       },
       0x95},
      {"FIXUPP32",
       [](auto n) {
         return xmodule(n, record(0x9D, Bytes{0xC4, 0x00, 0x54, 0x01}));
       },
       0x9D},
      {"LEDATA32", [](auto n) { return xmodule(n, record(0xA1, index(1) + le(0, 4) + str("ab"))); },
       0xA1},
      {"LIDATA32",
       [](auto n) {
         // Segment 1, offset 0, then a block repeated twice whose content is the single byte 7.
         // The offset and the repeat count are four bytes wide, while the block count, 0, stays at
         // two.
         return xmodule(n, record(0xA3, index(1) + le(0, 4) + le(2, 4) + le(0, 2) + Bytes{1, 7}));
       },
       0xA3},
      {"BAKPAT",
       [](auto n) {
         // The pair of offset 2 and value 3 takes two bytes each here and four bytes each in the
         // 32-bit row that follows.
         return xmodule(n, record(0xB2, Bytes{1, 1} + le(2, 2) + le(3, 2)));
       },
       0xB2},
      {"BAKPAT32",
       [](auto n) {
         return xmodule(n, record(0xB3, Bytes{1, 2} + le(2, 4) + le(3, 4)));
       },
       0xB3},
      {"LEXTDEF",
       [](auto n) { return xmodule(n, record(0xB4, name("_lx") + index(0))); },
       0xB4,
       "_TEXT CODE",
       "",
       {},
       {"_lx"}},
      {"LEXTDEF32",
       [](auto n) { return xmodule(n, record(0xB5, name("_lx32") + index(0))); },
       0xB5,
       "_TEXT CODE",
       "",
       {},
       {"_lx32"}},
      {"CEXTDEF",
       [](auto n) { return xmodule(n, record(0xBC, index(3) + index(0)), {"_cx"}); },
       0xBC,
       "_TEXT CODE _cx",
       "",
       {},
       {"_cx"}},
      {"LINSYM",
       [](auto n) {
         // The COMDAT comes first in the module, so without /X the refusal names C2H and never
         // reaches the LINSYM.
         return cdnames(n, comdat(0xC2, 0, 3) + record(0xC4, Bytes{0, 3} + le(1, 2) + le(0, 2)),
                        "_ls");
       },
       0xC2,
       "_TEXT CODE _ls",
       "_ls",
       {"_ls"}},
      {"LINSYM32 without its COMDAT",
       [](auto n) {
         // Without a COMDAT the name is listed among the names but is no public symbol, and the
         // record is still accepted.
         return cdnames(n, record(0xC5, Bytes{0, 3} + le(1, 2) + le(0, 4)), "_ls32");
       },
       0xC5, "_TEXT CODE _ls32"},
      {"NBKPAT",
       [](auto n) {
         // Refers to its target by name index, 3 for _nb, where BAKPAT uses a segment index; the
         // 32-bit row differs in the width of its offset and value.
         return cdnames(n, record(0xC8, Bytes{1, 3} + le(0, 2) + le(1, 2)), "_nb");
       },
       0xC8, "_TEXT CODE _nb"},
      {"NBKPAT32",
       [](auto n) {
         return cdnames(n, record(0xC9, Bytes{2, 3} + le(0, 4) + le(1, 4)), "_nb32");
       },
       0xC9, "_TEXT CODE _nb32"},
      {"VERNUM", [](auto n) { return xmodule(n, record(0xCC, name("1.01"))); }, 0xCC},
      {"VENDEXT", [](auto n) { return xmodule(n, record(0xCE, le(1, 2) + str("any"))); }, 0xCE},
  };
  return cases;
}

TEST(ExtendedRecords, EachTypeReadReportedEnteredAndCheckedForDuplicates) {
  for (const RecordCase& c : recordcases()) {
    SCOPED_TRACE(c.what);
    TempDir d;
    // Kept for the byte comparisons after extraction and after the conversion back.
    const Bytes one = c.make("one");
    d.write("ONE.OBJ", one);
    d.write("TWO.OBJ", c.make("two"));

    // Without /X as ever: refused at its type byte, or read as the 8086 set
    // reads it.
    Result r = moxlar(d, {"#one(hns),", "out"});
    EXPECT_EQ(r.status, 0);
    // refused is 0 for types that the 8086 set knows too. Those must be read without an error, yet
    // give a listing different from the extended one; otherwise the row would show no effect of
    // /X.
    if (c.refused != 0) {
      EXPECT_EQ(r.err, "moxlar: invalid object record type " + hex2(c.refused) + "H\n");
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(d.readtext("out").substr(0, c.plain.size()), c.plain);
      EXPECT_NE(d.readtext("out"), listing("ONE", c.names, c.symbols, c.size));
    }

    r = moxlar(d, {"#one(hns),", "out", "/X"});
    EXPECT_EQ(r.err, "");
    // The list file of the first run is replaced, so this compares the whole output of the second
    // run only.
    EXPECT_EQ(d.readtext("out"), listing("ONE", c.names, c.symbols, c.size));

    // Into a library, extracted byte for byte, written in the Microsoft
    // layout, whose dictionary holds the names of the table.
    r = moxlar(d, {"lib", "+one", "/X"}, "y");
    // The remaining steps all work on LIB.LIB, so the test stops here if it could not be made.
    ASSERT_EQ(r.err, "");
    // If the original stayed in place, an extraction that wrote nothing would still pass the
    // comparison below.
    std::remove(d.file("ONE.OBJ").c_str());
    r = moxlar(d, {"lib", "*one", "/X"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(d.read("ONE.OBJ"), one);
    r = moxlar(d, {"lib", "/MS", "/X,", "nul,", "ms"});
    ASSERT_EQ(r.err, "");
    const Bytes ms = d.read("MS.LIB");
    const auto h = mslookup::header(ms);
    // h is dereferenced on the next line, so a missing header has to end the test first.
    ASSERT_TRUE(h.has_value());
    // Points into ms, which must stay unchanged while the lookups run.
    const uint8_t* dict = ms.data() + h->dictat;
    // Module names are entered with a "!" at the end. The library holds a single module, so its
    // own entry and its symbols all give the same value, 1.
    EXPECT_EQ(mslookup::find(dict, h->blocks, h->flags & 1, "one!"), 1u);
    for (const std::string& n : c.indict)
      EXPECT_EQ(mslookup::find(dict, h->blocks, h->flags & 1, n), 1u) << n;
    for (const std::string& n : c.notindict)
      EXPECT_FALSE(mslookup::find(dict, h->blocks, h->flags & 1, n).has_value()) << n;
    // The way back must restore the module exactly, with nothing of the Microsoft layout left in
    // the new library.
    r = moxlar(d, {"!ms", "back", "/X"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(d.read("BACK.LIB"), moxlib({one}));

    // A second module of the same records.
    r = moxlar(d, {"lib", "+two", "/X"});
    // Module two repeats every symbol of one. Where that is allowed, the listing must show TWO as
    // added; where not, the message names the first symbol that clashes.
    if (c.duplicate.empty()) {
      EXPECT_EQ(r.err, "");
      r = moxlar(d, {"lib(h),", "lout", "/X"});
      EXPECT_NE(d.readtext("LOUT").find("\n\nTWO\n"), std::string::npos);
    } else {
      EXPECT_EQ(r.err,
                "Duplicate symbol '" + c.duplicate + "' in append module 'TWO.'  Add rejected.\n");
    }
  }
}

// ---- Damaged records ---------------------------------------------------

struct DamagedCase {
  // The same bytes are tried as an object file, as a module to add and inside a Microsoft-layout
  // library.
  const char* what;
  Bytes records;                        // between the module's SEGDEF and MODEND
  // The type in the error message. It is given separately because the damaged record may follow a
  // sound one, such as the Easy OMF-386 comment.
  uint8_t type;                         // named by the check
  std::string message;                  // in the list file
  // Added after _TEXT and CODE, to set the limit for name indexes: with _cd there are three names,
  // so index 4 is the first bad one.
  std::vector<std::string> names = {};  // more LNAMES
};

// The text for a record whose fields run past its end or hold a bad value. Checksum errors have a
// wording of their own and are written out in the rows.
std::string damaged(uint8_t type, const char* name) {
  return "moxlar: damaged record in module record type " + hex2(type) + "H (" + name + ")\n";
}

TEST(ExtendedRecords, DamagedFormsAreRefusedNamingTheirType) {
  // Most rows claim more than the record holds: in the first, the count byte says 5 characters and
  // only "_a" is there. Others are cut at the narrower 16-bit width, or hold a value that is
  // complete but not allowed, such as name index 0 or data type 00H. The two checksum rows differ
  // in wording: a record that is interpreted is named in brackets, one only stepped over is not.
  const DamagedCase cases[] = {
      {"name past the record", record(0x91, Bytes{0, 1, 5, '_', 'a'}), 0x91,
       damaged(0x91, "PUBDEF32")},
      {"32-bit offset cut short", record(0x91, Bytes{0, 1} + name("_a") + le(0, 2)), 0x91,
       damaged(0x91, "PUBDEF32")},
      {"Easy OMF-386 offset cut short",
       easyomf() + record(0x90, Bytes{0, 1} + name("_a") + le(0, 3)), 0x90,
       damaged(0x90, "PUBDEF")},
      {"type index missing", record(0xB6, Bytes{0, 1} + name("_a") + le(0, 2)), 0xB6,
       damaged(0xB6, "LPUBDEF")},
      {"two-byte index cut", record(0xB7, Bytes{0x81}), 0xB7, damaged(0xB7, "LPUBDEF32")},
      {"communal name past the record", record(0xB0, Bytes{9, '_', 'c'}), 0xB0,
       damaged(0xB0, "COMDEF")},
      {"communal length byte 85H",
       record(0xB0, name("_c") + index(0) + Bytes{0x62, 0x85, 1, 2, 3, 4, 5}), 0xB0,
       damaged(0xB0, "COMDEF")},
      {"communal length byte FFH", record(0xB8, name("_c") + index(0) + Bytes{0x62, 0xFF}), 0xB8,
       damaged(0xB8, "LCOMDEF")},
      {"communal length value cut", record(0xB0, name("_c") + index(0) + Bytes{0x62, 0x84, 1, 2}),
       0xB0, damaged(0xB0, "COMDEF")},
      {"far communal with one length", record(0xB0, name("_c") + index(0) + Bytes{0x61, 0x10}),
       0xB0, damaged(0xB0, "COMDEF")},
      {"communal data type 00H", record(0xB0, name("_c") + index(0) + Bytes{0x00, 0x10}), 0xB0,
       damaged(0xB0, "COMDEF")},
      {"COMDAT name index 0", comdat(0xC2, 0, 0), 0xC2, damaged(0xC2, "COMDAT")},
      {"COMDAT name index past the names",
       comdat(0xC3, 0, 4),
       0xC3,
       damaged(0xC3, "COMDAT32"),
       {"_cd"}},
      {"COMDAT two-byte name index past the names", comdat(0xC2, 0, 0x103), 0xC2,
       damaged(0xC2, "COMDAT")},
      {"COMDAT cut in its offset", record(0xC3, Bytes{0, 0, 0, 1, 2}), 0xC3,
       damaged(0xC3, "COMDAT32")},
      {"CEXTDEF index past the names", record(0xBC, index(3) + index(0)), 0xBC,
       damaged(0xBC, "CEXTDEF")},
      {"ALIAS substitute missing", record(0xC6, name("_al")), 0xC6, damaged(0xC6, "ALIAS")},
      {"LLNAMES name past the record", record(0xCA, name("_a") + Bytes{4, 'x'}), 0xCA,
       damaged(0xCA, "LLNAMES")},
      {"LNAMES name past the record", record(0x96, Bytes{4, 'x'}), 0x96, damaged(0x96, "LNAMES")},
      {"SEGDEF32 without its name indexes", record(0x99, Bytes{0x29} + le(16, 4)), 0x99,
       damaged(0x99, "SEGDEF32")},
      {"SEGDEF32 length cut", record(0x99, Bytes{0x29, 0x10, 0x00}), 0x99,
       damaged(0x99, "SEGDEF32")},
      {"LEDATA32 offset cut", record(0xA1, Bytes{1, 0, 0}), 0xA1, damaged(0xA1, "LEDATA32")},
      {"LINNUM32 pair cut", record(0x95, Bytes{0, 1} + le(1, 2) + le(0, 2)), 0x95,
       damaged(0x95, "LINNUM32")},
      {"BAKPAT pair cut", record(0xB2, Bytes{1, 1} + le(2, 2)), 0xB2, damaged(0xB2, "BAKPAT")},
      {"NBKPAT bad name index", record(0xC8, Bytes{1, 9} + le(0, 2) + le(1, 2)), 0xC8,
       damaged(0xC8, "NBKPAT")},
      {"LINSYM pair cut", record(0xC5, Bytes{0, 1} + le(1, 2) + le(0, 2)), 0xC5,
       damaged(0xC5, "LINSYM32")},
      {"VERNUM name past the record", record(0xCC, Bytes{8, '1'}), 0xCC, damaged(0xCC, "VERNUM")},
      {"VENDEXT without its number", record(0xCE, Bytes{1}), 0xCE, damaged(0xCE, "VENDEXT")},
      {"import definition's name past the record", record(0x88, Bytes{0, 0xA0, 1, 0, 9, 'x'}), 0x88,
       damaged(0x88, "COMENT")},
      {"import definition without its ordinal",
       record(0x88, Bytes{0, 0xA0, 1, 1} + name("_i") + name("DLL") + Bytes{1}), 0x88,
       damaged(0x88, "COMENT")},
      {"a wrong checksum", record_cs(0x91, Bytes{0, 1} + name("_a") + le(0, 4) + index(0), 0x55),
       0x91, "moxlar: bad checksum in module record type 91H (PUBDEF32)\n"},
      {"a wrong checksum in a record only stepped over", record_cs(0x8C, name("_x") + index(0), 1),
       0x8C, "moxlar: bad checksum in module record type: 8CH\n"},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    // The THEADR is sound, so the converter can name the module BAD in its message.
    const Bytes bad = xmodule("bad", c.records, c.names);
    d.write("BAD.OBJ", bad);
    Result r = moxlar(d, {"#bad(hns),", "out", "/X"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "moxlar: invalid object record type " + hex2(c.type) + "H\n");
    // Equality, not a search: the list file holds the message alone, with no module name or
    // partial listing before it.
    EXPECT_EQ(d.readtext("out"), c.message);
    // In a library, and as a file to add: the library stays as it was.
    const Bytes lib = moxlib({mod("good", {"_g"})});
    // The library has a good module of its own, so that a failed add which rewrote or emptied the
    // file would show.
    d.write("LIB.LIB", lib);
    r = moxlar(d, {"lib", "+bad", "/X"});
    EXPECT_EQ(r.err, "moxlar: invalid object record type " + hex2(c.type) + "H\n");
    EXPECT_EQ(d.read("LIB.LIB"), lib);
    d.write("BAD.LIB", mslib({bad}));
    r = moxlar(d, {"!bad", "conv", "/X"});
    EXPECT_EQ(r.err, "moxlar: invalid library format in module BAD at object record type " +
                         hex2(c.type) + "H\nmoxlar: invalid MS-LIB library format\n");
    // The converter must not leave an output file once a module has been refused.
    EXPECT_FALSE(d.exists("CONV.LIB"));
  }
}

// Detail records before the first THEADR belong to no module.
TEST(ExtendedRecords, NamesBeforeTheFirstModuleAreRefused) {
  TempDir d;
  // Each of these would give a symbol, a name or a size to the current module, and before the
  // first THEADR there is none to take it. The first byte of each is its type, which the message
  // must show.
  for (const Bytes& early :
       {publics(0x91, {"_a"}, 4), segment(0x99, 4, 4), comdat(0xC2, 0, 1), alias({{"_a", "_b"}})}) {
    // The library is put together by hand because the stray record has to stand between the A4H
    // header and the first module.
    d.write("LIB.LIB", Bytes{0xA4, 1, 0, 0} + early + mod("m") + Bytes{0xA6, 1, 0, 0});
    Result r = moxlar(d, {"lib(s)", "/X"});
    EXPECT_EQ(r.err,
              "moxlar: invalid library format at object record type " + hex2(early[0]) + "H\n");
  }
  // Records that give nothing are stepped over there, as ever.
  d.write("LIB.LIB", Bytes{0xA4, 1, 0, 0} + llnames({"X"}) + impdef("_i", "D", 1) +
                         record(0xB0, nearcommunal("_c", 2)) + mod("m", {"_m"}) +
                         Bytes{0xA6, 1, 0, 0});
  Result r = moxlar(d, {"lib(s),", "out", "/X"});
  EXPECT_EQ(r.err, "");
  // M lists _m alone: the import name _i from before the THEADR must not be carried into the
  // module that follows.
  EXPECT_NE(d.readtext("OUT").find("\n\nM\n\nPublic Symbols:\n  _m \n"), std::string::npos);
}

// ---- Checksums ----------------------------------------------------------

TEST(ExtendedRecords, ChecksumByteZeroIsNoChecksumOnlyWithTheOption) {
  // Each module has exactly one record with checksum byte 00H, and the others are sound, so a
  // refusal can come only from that record.
  struct Case {
    const char* what;
    Bytes module;
    uint8_t type;
    std::string message;  // without /X
  };
  // Group 0, segment 1, the name _z, a two-byte offset of 0 and type index 0. The PUBDEF32 row
  // repeats these fields with a four-byte offset.
  const Bytes pub = Bytes{0, 1} + name("_z") + le(0, 2) + index(0);
  // The PUBDEF32 row expects an empty list file: without /X its type byte is refused before the
  // checksum matters, so no checksum message is written.
  const Case cases[] = {
      {"THEADR", record_cs(0x80, name("zero"), 0) + segdef(16) + modend(), 0x80,
       "moxlar: bad checksum in module record type 80H (THEADR)\n"},
      {"COMENT", theadr("zero") + record_cs(0x88, Bytes{0, 0} + str("hi"), 0) + modend(), 0x88,
       "moxlar: bad checksum in module record type 88H (COMENT)\n"},
      {"PUBDEF", theadr("zero") + record_cs(0x90, pub, 0) + modend(), 0x90,
       "moxlar: bad checksum in module record type 90H (PUBDEF)\n"},
      {"EXTDEF", theadr("zero") + record_cs(0x8C, name("_x") + index(0), 0) + modend(), 0x8C,
       "moxlar: bad checksum in module record type: 8CH\n"},
      {"MODEND", theadr("zero") + record_cs(0x8A, Bytes{0}, 0), 0x8A,
       "moxlar: bad checksum in module record type: 8AH\n"},
      {"PUBDEF32",
       theadr("zero") + record_cs(0x91, Bytes{0, 1} + name("_z") + le(0, 4) + index(0), 0) +
           modend(),
       0x91, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    d.write("ZERO.OBJ", c.module);
    Result r = moxlar(d, {"#zero(hcs),", "out"});
    EXPECT_EQ(r.err, "moxlar: invalid object record type " + hex2(c.type) + "H\n");
    EXPECT_EQ(d.readtext("out"), c.message);
    r = moxlar(d, {"#zero(hcs),", "out", "/X"});
    EXPECT_EQ(r.err, "");
    // Only the first eight characters are compared, two line ends, ZERO and two more, because what
    // follows differs from row to row.
    EXPECT_EQ(d.readtext("out").substr(0, 8), "\n\nZERO\n\n");
  }
}

// ---- THEADRs inside a module -------------------------------------------

TEST(ExtendedRecords, TheadrInsideAModuleNamesAFileAndBeginsNone) {
  // The segment and the public symbol come after the inner THEADRs, so they are counted only if
  // the module goes on across them. The inner name differs from the outer one so that a wrong
  // module name would show as SYSTEM.
  const Bytes outer = theadr("outer.asm") + coment("", 0x80, 0xA2) + theadr("d:\\lib\\system.inc") +
                      lnames({"_TEXT", "CODE"}) + segdef(16) + theadr("outer.asm") +
                      pubdef({"_outer"}) + modend();
  const Bytes next = mod("next", {"_next"});
  TempDir d;
  d.write("OUTER.OBJ", outer);
  Result r = moxlar(d, {"#outer(hs),", "out"});
  EXPECT_EQ(r.err, "moxlar: invalid object record type 80H\n");
  r = moxlar(d, {"#outer(hs),", "out", "/X"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(d.readtext("out"),
            "\n\nOUTER\n\nPublic Symbols:\n  _outer \n\nCode and data size: 10H (16) bytes\n\n");

  // In a library of both layouts: two modules, copied whole.
  d.write("MS.LIB", mslib({outer, next}));
  // This run has no /X: the second THEADR is refused at type 80H in a library as it is in an
  // object file.
  r = moxlar(d, {"ms(h),", "out"});
  EXPECT_EQ(r.err, "moxlar: invalid library format at object record type 80H\n");
  r = moxlar(d, {"!ms", "own", "/X"});
  ASSERT_EQ(r.err, "");
  // The order matters in this comparison: NEXT comes before OUTER in the new library, although
  // MS.LIB holds them the other way round.
  EXPECT_EQ(d.read("OWN.LIB"), moxlib({next, outer}));
  r = moxlar(d, {"own", "/MS", "/X,", "nul,", "again"});
  ASSERT_EQ(r.err, "");
  const Bytes again = d.read("AGAIN.LIB");
  const auto h = mslookup::header(again);
  ASSERT_TRUE(h.has_value());
  const uint8_t* dict = again.data() + h->dictat;
  // The dictionary shows what counted as a module: outer! and its symbol are there, while the
  // include file's name has made no entry.
  EXPECT_TRUE(mslookup::find(dict, h->blocks, false, "outer!").has_value());
  EXPECT_TRUE(mslookup::find(dict, h->blocks, false, "_outer").has_value());
  EXPECT_FALSE(mslookup::find(dict, h->blocks, false, "system!").has_value());
  // Removed so that the comparison at the end reads a file extracted from the Microsoft-layout
  // library, not the one written above.
  std::remove(d.file("OUTER.OBJ").c_str());
  r = moxlar(d, {"again", "*outer", "/X"});
  EXPECT_EQ(r.err, "");
  // Equal to the last byte, so the inner THEADRs were copied as part of the module and did not cut
  // it short.
  EXPECT_EQ(d.read("OUTER.OBJ"), outer);
}

// ---- Type bytes that stay refused ---------------------------------------

TEST(ExtendedRecords, EveryOtherTypeByteStaysRefused) {
  // Many of these are neighbours of accepted types, such as 89H beside 88H or B1H beside B0H, so a
  // reader that ignored the lowest bit of the type would wrongly take them.
  for (unsigned type : {0x01u, 0x4Cu, 0x6Du, 0x7Fu, 0x81u, 0x89u, 0x9Fu, 0xA5u, 0xA7u, 0xA9u,
                        0xABu, 0xACu, 0xAEu, 0xB1u, 0xB9u, 0xBAu, 0xBDu, 0xBEu, 0xC0u, 0xC1u,
                        0xC7u, 0xCBu, 0xCDu, 0xCFu, 0xD0u, 0xE0u, 0xEFu, 0xF2u, 0xFFu}) {
    SCOPED_TRACE(hex2(type));
    TempDir d;
    d.write("ODD.OBJ", xmodule("odd", record(static_cast<uint8_t>(type), Bytes{0})));
    Result r = moxlar(d, {"#odd(hcns),", "out", "/X"});
    EXPECT_EQ(r.err, "moxlar: invalid object record type " + hex2(type) + "H\n");
    // Unlike a damaged record, an unknown type writes nothing to the list file; the error output
    // alone names it.
    EXPECT_EQ(d.readtext("out"), "");
  }
}

}  // namespace
