#pragma once
// The signatures that open each record of a ZIP file and the general
// purpose flags the readers and the writer look at (the records' layouts
// are drawn in central_directory.h and local_headers.h).
#include <cstdint>

namespace zkarc::zip {

inline constexpr std::uint32_t kLocalSignature = 0x04034b50;       // local header
inline constexpr std::uint32_t kDescriptorSignature = 0x08074b50;  // data descriptor (optional)
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;     // central directory header
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;    // Zip64 end of central directory
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;  // end of central directory

inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;  // sizes and CRC follow the data
inline constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;  // name and comment in UTF-8

}  // namespace zkarc::zip
