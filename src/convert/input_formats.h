// The host's input-format codes (SorvelInputFormat in sorvel.h): 0..4 and
// 100..183 name layouts; from 100 up they come in threes, code x a frame,
// x + 1 and x + 2 two stored fields with the first stored field on the even
// (x + 1) or odd (x + 2) rows. Code 2 is a second code of 139, code 3 of 100.
#pragma once

#include <cstdint>

namespace sorvel {

// True when the conversion driver has a converter for `code` (compared as an
// unsigned number). The encode calls refuse every other code before anything
// is written.
bool IsSupportedInputFormat(uint32_t code);

}  // namespace sorvel
