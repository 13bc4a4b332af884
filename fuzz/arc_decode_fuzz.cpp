// Any bytes as an ARC or PAK archive, read as pkunpak and pak read one:
// the container scanned from a file, every member's data decoded with its
// own method, size and CRC. Also any bytes as one member of each method.
// A damaged archive ends in a status, never in a crash, a hang or memory
// that grows with a declared size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dos/archivers/formats/arc/container.h"
#include "dos/archivers/formats/arc/member_codec.h"

namespace {

constexpr std::uint64_t kOutputLimit = 4u << 20;

void Decode(std::uint8_t method, zkarc::arc::ByteSpan packed, std::uint64_t original_size, std::uint16_t crc) {
    std::uint64_t seen = 0;
    zkarc::MemorySource in(packed);
    zkarc::CallSink sink([&](const std::uint8_t*, std::size_t n) {
        seen += n;
        return seen <= kOutputLimit;
    });
    const auto outcome = zkarc::arc::DecodeMember(method, in, original_size, crc, sink);
    // Output beyond the declared size is cut off by the decoder itself.
    if (outcome.status == zkarc::arc::DecodeOutcome::Status::Ok && seen != original_size) std::abort();
    if (seen > original_size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // One member of a method the first byte chooses, its declared size
    // from the next two (so a stream may promise far more than it holds).
    const std::uint8_t method = static_cast<std::uint8_t>(1 + data[0] % 11);
    const std::uint64_t declared = (static_cast<std::uint64_t>(data[1]) << 8 | data[2]) * 37;
    Decode(method, zkarc::arc::ByteSpan(data + 3, size - 3), declared, 0);

    // The whole input as an archive file.
    const int fd = memfd_create("arc-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    try {
        const zkarc::arc::ArchiveFile archive("/proc/self/fd/" + std::to_string(fd));
        const zkarc::arc::ArchiveIndex index = archive.Scan();
        for (const auto& member : index.members) {
            if (member.data_offset + member.packed_size > size) std::abort();  // listed, so whole
            zkarc::arc::Bytes packed;
            if (!archive.ReadData(member, packed)) continue;
            Decode(member.method, packed, std::min<std::uint64_t>(member.original_size, kOutputLimit), member.crc);
        }
    } catch (const std::system_error&) {}
    close(fd);
    return 0;
}
