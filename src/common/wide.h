// UTF-8 <-> UTF-16 for the Windows API. Every string the core keeps is UTF-8; the
// Windows layers convert at the call and nowhere else.
#pragma once

#include <string>
#include <string_view>

namespace tessaly {

// Invalid input (a lone surrogate, a broken UTF-8 sequence) gives an empty string, so
// a name that cannot be represented is never passed on half converted.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace tessaly
