// Parsers of the records that reports and checks need: COMENT, LNAMES,
// PUBDEF and SEGDEF, each reading scan.in, which stands just after the
// record's type byte, and adding to the scan's current entry (which must
// exist). 1 when the record is sound; a bad checksum is reported on
// scan.list.
#pragma once

#include "omf/scan.h"

int rdcoment(Scan& scan);
int rdlnames(Scan& scan);
int rdpubdef(Scan& scan);
int rdsegdef(Scan& scan);
