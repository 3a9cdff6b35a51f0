#include "omf/catalogue.h"

ModuleNode* newcatalogue(const char*) { return nullptr; }
void freecatalogue(ModuleNode*) {}
void catinsert(ModuleNode*, ModuleNode*) {}
ModuleNode* catunlink(ModuleNode*, ModuleNode*) { return nullptr; }
void catdiscard(ModuleNode*) {}
bool catbefore(const ModuleNode*, const ModuleNode*) { return false; }
void lnkappend(ModuleNode*, NameNode*) {}
void comappend(ModuleNode*, CommentNode*) {}
void syminsert(ModuleNode*, NameNode*) {}
