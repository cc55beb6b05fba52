// The runtime's short text for each result code.
#pragma once

#include <cstdint>

namespace zelrt {

// Never null; unknown codes get a fallback text.
const wchar_t* ResultText(int32_t code);

}  // namespace zelrt
