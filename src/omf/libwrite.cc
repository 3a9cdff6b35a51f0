// The library writer; see libwrite.h.
#include "omf/libwrite.h"

#include "omf/catalogue.h"
#include "omf/format.h"

// Runs the steps of writer in a fixed order, head, then source, copy and modend for each module,
// then tail; the first failure ends the run, and nothing here takes back what is already written.
LibWrite writelibrary(const ModuleNode* catalogue, const LibraryWriter& writer) {
  if (!writer.head(writer.to)) return LibWrite::Unwritten;
  // The node passed in is only the list's head and is not copied, so an empty catalogue yields
  // just head and tail.
  for (const ModuleNode* m = catalogue->next; m != nullptr; m = m->next) {
    dos::Stream* in = nullptr;
    if (const LibWrite got = writer.source(writer.to, m, in); got != LibWrite::Done) return got;
    switch (copyextent(in, m, writer.records)) {
      case ModCopy::Done:
        break;
      case ModCopy::Unloaded:
        return LibWrite::Reported;  // viewrec has said why
      case ModCopy::Unwritten:
        return LibWrite::Unwritten;
      case ModCopy::Unread:
        return LibWrite::Unread;
    }
    // Runs after the last module too, before tail.
    if (writer.modend != nullptr)
      if (const LibWrite after = writer.modend(writer.to); after != LibWrite::Done) return after;
  }
  return writer.tail(writer.to) ? LibWrite::Done : LibWrite::Unwritten;
}

// Here to must point to a dos::Stream itself, as the cast is unchecked.
bool ownhead(void* to) {
  return static_cast<dos::Stream*>(to)->write(omf::libheader, sizeof omf::libheader, 1) == 1;
}

bool owntail(void* to) {
  return static_cast<dos::Stream*>(to)->write(omf::libtrailer, sizeof omf::libtrailer, 1) == 1;
}
