// The instruction tables, one per prefix group, each indexed by the value of
// the byte that selects an entry within the group. Each is built at compile
// time from its group's source file.
#pragma once

#include "form.h"

namespace zendrik {

// By the first byte; the four prefixes CB, DD, ED and FD have no entry.
extern const FormTable kUnprefixedForms;

// By the second byte after CB: rotates and shifts keyed by exact text, bit
// instructions by the number the byte text stands for.
extern const FormTable kCbForms;

// By the second byte after ED: the Z80 and Z180 forms.
extern const FormTable kEdForms;

// By the second byte after DD (IX) or FD (IY).
extern const FormTable kIxForms;
extern const FormTable kIyForms;

// By the fourth byte of DD CB d op (IX) or FD CB d op (IY).
extern const FormTable kIxBitForms;
extern const FormTable kIyBitForms;

}  // namespace zendrik
