// Names table rows after the fault they catch, so a failing row reads as a sentence.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace qv::test {

struct FaultName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    std::string name;
    for (const char* p = info.param.fault; *p; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (std::isalnum(c)) {
        name += static_cast<char>(c);
      } else if (!name.empty() && name.back() != '_') {
        name += '_';
      }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? std::to_string(info.index) : name;
  }
};

}  // namespace qv::test
