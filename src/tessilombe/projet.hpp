// Identité du programme.
#pragma once

#include <string_view>

namespace tessilombe::projet {

inline constexpr std::string_view NOM = "Tessilombe";
inline constexpr std::string_view VERSION = TESSILOMBE_VERSION;

}  // namespace tessilombe::projet
