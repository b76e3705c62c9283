// Names of the cases of value-parameterised tests made from text: letters and digits kept, each run of
// other characters one "_", a minus before a digit "minus", so that a name reads like the case and
// stays the same from build to build.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace kvtest {

inline std::string ParamName(std::string_view text) {
  std::string name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool minus = c == '-' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
                       (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])));
    if (std::isalnum(c)) {
      name += static_cast<char>(c);
    } else if (minus) {
      if (!name.empty() && name.back() != '_') name += '_';
      name += "minus";
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "Empty" : name;
}

}  // namespace kvtest
