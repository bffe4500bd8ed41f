// The instruction tables, one per prefix group, each keyed by the byte text
// that selects an entry within the group (see KeyTable). Each is built at
// compile time from its group's source file.
#pragma once

#include "form.h"

namespace zendrik {

// By the first byte; the four prefixes CB, DD, ED and FD redirect to their groups.
extern const KeyTable kUnprefixedForms;

// By the second byte after CB: rotates and shifts keyed by exact text, bit
// instructions by the number the byte text stands for.
extern const KeyTable kCbForms;

// By the second byte after ED: the Z80 and Z180 forms.
extern const KeyTable kEdForms;

// By the second byte after DD (IX) or FD (IY); CB redirects to the bit forms.
extern const KeyTable kIxForms;
extern const KeyTable kIyForms;

// By the fourth byte of DD CB d op (IX) or FD CB d op (IY).
extern const KeyTable kIxBitForms;
extern const KeyTable kIyBitForms;

}  // namespace zendrik
