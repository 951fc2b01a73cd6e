#include "convert/input_formats.h"

namespace sorvel {

// Keep in step with the switch in convert_driver.cc.
bool IsSupportedInputFormat(uint32_t code) {
  if (code <= 3) return true;                   // 16Lsb, code-2 and code-3 aliases
  if (code >= 100 && code <= 141) return true;  // Y'CbCr 4:2:2
  // R'G'B' and 4:4:4 float converters: code 4 and 142..183.
  return code == 4 || (code >= 142 && code <= 183);
}

}  // namespace sorvel
