#include "support/omf_builder.h"
