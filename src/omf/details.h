// Parsers of the records that reports and checks need: COMENT, LNAMES,
// PUBDEF and SEGDEF, each adding to the current entry newmod.
#pragma once

int rdcoment();
int rdlnames();
int rdpubdef();
int rdsegdef();
