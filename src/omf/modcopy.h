// Copying one module's records, THEADR through MODEND, as they stand in
// the file being read: the extraction, the rebuild and the conversion move
// every module this way, one whole record at a time, without parsing or
// testing them again. The record stream is read as the scan that accepted
// it read it, so zero filler between records is stepped over and not copied.
#pragma once

#include <cstdint>

struct ModuleNode;

enum class ModCopy {
  Done,       // the MODEND record has been written
  Unloaded,   // a record could not be loaded (its message is printed)
  Unwritten,  // write refused a record
  Unread,     // the file ended or failed where a type byte was due
};

// Sets infp at module m where its scan found it, fetching its extent in one
// read, and reads its THEADR type byte: where copymodule starts. False when
// the place cannot be reached or holds no THEADR.
bool atmodule(const ModuleNode* m);

// Copies from infp, which stands just after the module's THEADR type byte,
// handing each whole record to write, which answers whether all of it went
// out. Sets modend once the MODEND record is written.
ModCopy copymodule(bool (*write)(const uint8_t* record, uint32_t size));

// A write for copymodule: the record goes to newfp, the library being
// written.
bool tolibrary(const uint8_t* record, uint32_t size);
