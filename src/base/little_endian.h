// Little-endian integers appended to a byte string, as ZIP and ICO headers lay them out.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

inline void AppendLittleEndian16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

inline void AppendLittleEndian32(std::string& out, uint32_t value) {
  AppendLittleEndian16(out, value & 0xFFFF);
  AppendLittleEndian16(out, value >> 16);
}

}  // namespace qv
