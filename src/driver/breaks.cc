/*
 * Fatal errors and aborts exit with status 1; both break handlers answer Terminate.
 */
#include "driver/breaks.h"

void fatal(const char*) { dos::exit(1); }
void userabort() { dos::exit(1); }
dos::BreakAnswer onbreak() { return dos::BreakAnswer::Terminate; }
void oncrit(const dos::CritError&) {}
dos::BreakAnswer brkquit() { return dos::BreakAnswer::Terminate; }
