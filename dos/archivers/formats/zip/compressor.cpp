#include "dos/archivers/formats/zip/compressor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zkarc::zip {
namespace {

constexpr std::size_t kReadChunk = 256 * 1024;
// A file is deflated in pieces of this size, each on whatever core is free
// (the way pigz does it); all but the last end on a byte boundary without
// the last-block mark, so the pieces join into one deflate stream that any
// inflater reads. libdeflate takes no dictionary: a piece starts without
// the 32 KiB before it, which costs a tenth of a percent on text. Half a
// megabyte keeps every core busy on a single large file and what each
// thread holds small.
constexpr std::size_t kPiece = 512 * 1024;
// Below this much input a further thread costs more than it saves.
constexpr std::uint64_t kBytesPerThread = 256u << 10;
constexpr std::size_t kWindow = 32 * 1024;
// Compressed data kept in memory, over all members at once; the rest goes
// to temporary files.
constexpr std::uint64_t kMemoryBudget = 48ull << 20;
constexpr std::uint64_t kLargeFile = 16ull << 20;
// libdeflate at this level makes members as small as zlib's at its default
// (level 6; smaller on prose, half a percent larger on small files of a few
// words) in a quarter of its time. zlib stays for what libdeflate cannot
// do well: a few dozen bytes, which libdeflate stores as they are, and a
// small file whole, for which setting up libdeflate's tables (hundreds of
// KB written, a page fault each 4 KB) costs more than the deflate itself.
constexpr int kLevel = 4;
constexpr int kZlibLevel = 6;
constexpr std::size_t kSmallWhole = 4096;
// Its window holds the whole file, so every match zlib's 32 KiB window
// would find is found; the hash is sized to the window.
constexpr int kSmallWindowBits = 12;
constexpr int kSmallMemLevel = 6;

// Reads exactly `size` bytes at `offset`; false when the file is shorter
// (it changed since it was measured) or cannot be read.
bool ReadExactly(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t size, std::string& error) {
    while (size > 0) {
        ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (got == 0) {
            error = "the file changed while it was read";
            return false;
        }
        buffer += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Without O_NONBLOCK a FIFO would wait for a writer that never comes; a
// FIFO or a device (a link to /dev/zero) is no file to archive.
int OpenRegular(const std::string& path, std::string& error, std::uint64_t* size = nullptr) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK changes nothing for a regular file; it stays.
    if (size != nullptr) *size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

struct Piece {
    std::uint64_t offset = 0;
    std::size_t length = 0;
    std::vector<std::uint8_t> deflated;
    // `deflated` holds the file's own bytes: deflate did not make the only
    // piece of a file smaller, and the file is stored from this reading
    // instead of being read again.
    bool raw = false;
    std::uint32_t crc = 0;
    std::string error;
};

struct FileWork {
    std::string path;
    std::uint64_t size = 0;
    std::string error;  // found before any piece ran
    std::vector<Piece> pieces;
};

// What each thread keeps from piece to piece: setting these up again for
// every one of many small files cost more than deflating them.
struct ThreadState {
    libdeflate_compressor* compressor = nullptr;
    z_stream deflater{}, small_deflater{};
    bool deflater_ready = false, small_deflater_ready = false;
    z_stream inflater{};
    bool inflater_ready = false;
    std::vector<std::uint8_t> input, output, scratch;
    ~ThreadState() {
        if (compressor != nullptr) libdeflate_free_compressor(compressor);
        if (deflater_ready) deflateEnd(&deflater);
        if (small_deflater_ready) deflateEnd(&small_deflater);
        if (inflater_ready) inflateEnd(&inflater);
    }
};
ThreadState& ThisThread() {
    thread_local ThreadState state;
    return state;
}

// libdeflate ends every stream it makes with a last block; a piece that
// others follow must not. zlib's inflate, stopping at each block boundary
// (Z_BLOCK), finds where the last block begins; its last-block bit is
// cleared and the stream ended on a byte boundary with an empty stored
// block, as a sync flush ends it. `stream` has room for 5 more bytes.
bool OpenEnded(ThreadState& state, std::uint8_t* stream, std::size_t& size) {
    z_stream& z = state.inflater;
    if (!state.inflater_ready) {
        if (inflateInit2(&z, -15) != Z_OK) return false;
        state.inflater_ready = true;
    } else if (inflateReset(&z) != Z_OK) {
        return false;
    }
    if (state.scratch.size() < 64 * 1024) state.scratch.resize(64 * 1024);
    z.next_in = stream;
    z.avail_in = static_cast<uInt>(size);
    // data_type: the bits left unused in the last byte read, +64 once the
    // last block has begun, +128 at the end of a block.
    std::uint64_t last_start = 0;  // in bits
    int unused = -1;
    for (;;) {
        z.next_out = state.scratch.data();
        z.avail_out = static_cast<uInt>(state.scratch.size());
        const int code = inflate(&z, Z_BLOCK);
        if (code == Z_STREAM_END) break;
        if (code != Z_OK) return false;
        if ((z.data_type & 128) == 0) continue;
        if ((z.data_type & 64) == 0) {
            last_start = static_cast<std::uint64_t>(z.next_in - stream) * 8 - static_cast<unsigned>(z.data_type & 7);
        } else {
            unused = z.data_type & 7;
        }
    }
    if (z.avail_in != 0 || size == 0 || unused < 0 || last_start >= static_cast<std::uint64_t>(size) * 8) return false;
    stream[last_start / 8] = static_cast<std::uint8_t>(stream[last_start / 8] & ~(1u << (last_start % 8)));
    stream[size - 1] = static_cast<std::uint8_t>(stream[size - 1] & ((1u << (8 - unused)) - 1));
    // The stored block's three header bits, in what is left of the last
    // byte or in a byte of their own; then LEN 0 and its complement.
    if (unused < 3) stream[size++] = 0;
    for (std::uint8_t byte : {0x00, 0x00, 0xFF, 0xFF}) stream[size++] = byte;
    return true;
}

// The same piece with zlib: the 32 KiB before it as its dictionary, all
// but the last ended by a sync flush.
void DeflateWithZlib(ThreadState& state, const std::uint8_t* dictionary, std::size_t dictionary_size,
                     const std::uint8_t* data, std::size_t length, bool last, Piece& piece) {
    // A small file whole needs no 32 KiB window: one of its size and the
    // memory for it are set up in no time, with the same matches.
    const bool small = dictionary_size == 0 && last && length <= kSmallWhole;
    bool& ready = small ? state.small_deflater_ready : state.deflater_ready;
    z_stream& stream = small ? state.small_deflater : state.deflater;
    if (!ready) {
        if (deflateInit2(&stream, kZlibLevel, Z_DEFLATED, small ? -kSmallWindowBits : -15, small ? kSmallMemLevel : 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            piece.error = "out of memory";
            return;
        }
        ready = true;
    } else {
        deflateReset(&stream);
    }
    if (dictionary_size > 0) deflateSetDictionary(&stream, dictionary, static_cast<uInt>(dictionary_size));
    piece.deflated.resize(deflateBound(&stream, length) + 16);
    stream.next_in = const_cast<std::uint8_t*>(data);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = piece.deflated.data();
    stream.avail_out = static_cast<uInt>(piece.deflated.size());
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        int code = deflate(&stream, flush);
        // A flush is complete when it left room in the output.
        if (last ? code == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out > 0)) break;
        if (code == Z_STREAM_ERROR) {
            piece.error = "deflate failed";
            break;
        }
        std::size_t used = piece.deflated.size() - stream.avail_out;
        piece.deflated.resize(piece.deflated.size() * 2);
        stream.next_out = piece.deflated.data() + used;
        stream.avail_out = static_cast<uInt>(piece.deflated.size() - used);
    }
    piece.deflated.resize(piece.deflated.size() - stream.avail_out);
}

void DeflatePiece(FileWork& file, Piece& piece, bool only_piece) {
    std::uint64_t now = 0;
    int fd = OpenRegular(file.path, piece.error, &now);
    if (fd < 0) return;
    // Measured when it was listed; what is there now counts, as long as it
    // is still one piece (grown past it, the plan no longer fits the file).
    if (only_piece && now != file.size) {
        if (now > kPiece) {
            ::close(fd);
            piece.error = "the file changed while it was read";
            return;
        }
        file.size = now;
        piece.length = static_cast<std::size_t>(now);
    }
    ThreadState& state = ThisThread();
    const std::size_t dictionary = static_cast<std::size_t>(std::min<std::uint64_t>(piece.offset, kWindow));
    if (state.input.size() < dictionary + piece.length) state.input.resize(dictionary + piece.length);
    if (!ReadExactly(fd, piece.offset - dictionary, state.input.data(), dictionary + piece.length, piece.error)) {
        ::close(fd);
        return;
    }
    ::close(fd);
    const std::uint8_t* data = state.input.data() + dictionary;
    // A small file's CRC by zlib: libdeflate's first call probes the CPU
    // (CPUID, slow under a hypervisor), more than the whole sum costs.
    piece.crc = piece.length <= kSmallWhole
                    ? static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(piece.length)))
                    : static_cast<std::uint32_t>(libdeflate_crc32(0, data, piece.length));
    const bool last = piece.offset + piece.length == file.size;

    // An empty file is stored: nothing to deflate (zlib would clear its
    // hash for it all the same).
    if (piece.length == 0 && only_piece) {
        piece.raw = true;
        return;
    }
    // libdeflate stores a few dozen bytes as they are, and its set-up
    // outweighs a small file: zlib takes a small file whole.
    const bool small_whole = piece.offset == 0 && last && piece.length <= kSmallWhole;
    if (state.compressor == nullptr && !small_whole) state.compressor = libdeflate_alloc_compressor(kLevel);
    bool deflated = false;
    if (state.compressor != nullptr && !small_whole) {
        const std::size_t bound = libdeflate_deflate_compress_bound(state.compressor, piece.length) + 8;
        if (state.output.size() < bound) state.output.resize(bound);
        std::size_t size =
            libdeflate_deflate_compress(state.compressor, data, piece.length, state.output.data(), bound - 8);
        deflated = size > 0 && (last || OpenEnded(state, state.output.data(), size));
        if (deflated) piece.deflated.assign(state.output.data(), state.output.data() + size);
    }
    if (!deflated) DeflateWithZlib(state, state.input.data(), dictionary, data, piece.length, last, piece);
    if (only_piece && piece.error.empty() && piece.deflated.size() >= piece.length) {
        piece.deflated.assign(data, data + piece.length);
        piece.raw = true;
    }
}

// The pieces of a file are kept as they come, in order; when the last is
// in, the member is either that deflate stream or, when deflate did not
// make it smaller, the file stored. They go to `output` where one is
// given, else into the member's spool.
class Assembler {
public:
    Assembler(const std::string& spill_folder, CompressedOutput* output)
        : spill_folder_(spill_folder), output_(output) {}

    void Take(std::size_t job, FileWork& file, Piece& piece, PreparedMember& out) {
        if (!out.error.empty()) return;
        if (!piece.error.empty()) {
            out.error = piece.error;
            out.data.Reset();
            return;
        }
        if (piece.offset == 0 && output_ != nullptr && !output_->Begin(job, file.size, out.error)) return;
        crc_ = piece.offset == 0 ? piece.crc : crc32_combine(crc_, piece.crc, static_cast<z_off_t>(piece.length));
        deflated_ += piece.deflated.size();
        raw_ = piece.raw;
        // Once deflate has lost, the rest need not be kept.
        if (raw_ || deflated_ < file.size) Keep(piece.deflated.data(), piece.deflated.size(), out);
        std::vector<std::uint8_t>().swap(piece.deflated);  // its room too, not only its bytes
    }

    void Finish(FileWork& file, PreparedMember& out) {
        out.size = file.size;
        out.crc = static_cast<std::uint32_t>(crc_);
        if (out.error.empty() && !file.error.empty()) out.error = file.error;
        if (out.error.empty() && deflated_ >= file.size && !raw_) Store(file, out);
        out.method = deflated_ < file.size ? 8 : 0;
        out.stored_size = out.method == 8 ? deflated_ : file.size;
        if (!out.error.empty()) out.data.Reset();
        crc_ = crc32(0, nullptr, 0);
        deflated_ = 0;
        raw_ = false;
    }

private:
    void Keep(const std::uint8_t* data, std::size_t size, PreparedMember& out) {
        if (output_ != nullptr) {
            if (!output_->Append(data, size))
                out.error = std::string("cannot write the archive: ") + std::strerror(errno);
            return;
        }
        if (out.data.in_memory() && (out.data.size() + size > kLargeFile || in_memory_ + size > kMemoryBudget) &&
            !out.data.SpillTo(spill_folder_)) {
            out.error = std::string("no room for a temporary file: ") + std::strerror(errno);
            return;
        }
        if (out.data.in_memory()) in_memory_ += size;
        if (!out.data.Write(data, size)) {
            out.error = std::string("cannot keep the compressed data: ") + std::strerror(errno);
        }
    }

    void Store(FileWork& file, PreparedMember& out) {
        out.data.Reset();
        if (output_ != nullptr) output_->Rewind();
        int fd = OpenRegular(file.path, out.error);
        if (fd < 0) return;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, file.size)));
        uLong stored_crc = crc32(0, nullptr, 0);
        for (std::uint64_t offset = 0; offset < file.size && out.error.empty();) {
            std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file.size - offset));
            if (!ReadExactly(fd, offset, buffer.data(), count, out.error)) break;
            stored_crc = libdeflate_crc32(static_cast<std::uint32_t>(stored_crc), buffer.data(), count);
            Keep(buffer.data(), count, out);
            offset += count;
        }
        ::close(fd);
        // The second reading must be the file the CRC was taken of.
        if (out.error.empty() && stored_crc != crc_) out.error = "the file changed while it was read";
    }

    std::string spill_folder_;
    CompressedOutput* output_;
    std::uint64_t in_memory_ = 0;
    uLong crc_ = crc32(0, nullptr, 0);
    std::uint64_t deflated_ = 0;
    bool raw_ = false;  // the member's bytes were kept as they were read
};

}  // namespace

std::vector<std::shared_ptr<PreparedMember>> CompressFiles(
    const std::vector<CompressJob>& jobs, unsigned threads, const std::string& spill_folder,
    const std::function<void(std::size_t job, const PreparedMember& result)>& done,
    const std::function<void(std::size_t job, std::uint64_t done, std::uint64_t total)>& progress,
    CompressedOutput* output) {
    std::vector<std::shared_ptr<PreparedMember>> results(jobs.size());
    for (auto& result : results) result = std::make_shared<PreparedMember>();

    // Every piece of every file, in order, is one task.
    std::vector<FileWork> files(jobs.size());
    std::vector<std::pair<std::size_t, std::size_t>> tasks;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        FileWork& file = files[i];
        file.path = jobs[i].host_path;
        if (jobs[i].size && *jobs[i].size <= kPiece) {
            // One piece: its worker opens the file and sees what is there.
            file.size = *jobs[i].size;
        } else {
            struct stat info {};
            if (::stat(file.path.c_str(), &info) != 0) {
                file.error = std::strerror(errno);
                continue;
            }
            if (!S_ISREG(info.st_mode)) {
                file.error = "not a regular file";
                continue;
            }
            file.size = static_cast<std::uint64_t>(info.st_size);
        }
        std::uint64_t offset = 0;
        do {
            Piece piece;
            piece.offset = offset;
            piece.length = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, file.size - offset));
            file.pieces.push_back(std::move(piece));
            offset += kPiece;
        } while (offset < file.size);
        for (std::size_t p = 0; p < file.pieces.size(); ++p) tasks.emplace_back(i, p);
    }

    // Threads sized to the work: a handful of small files is deflated on
    // this thread, at its turn, with no thread started at all.
    std::uint64_t total_bytes = 0;
    for (const FileWork& file : files) total_bytes += file.size;
    const std::uint64_t work_for =
        std::min<std::uint64_t>(std::max<std::size_t>(tasks.size(), 1), total_bytes / kBytesPerThread + 1);
    if (threads == 0 && work_for > 1) threads = std::thread::hardware_concurrency();
    threads = static_cast<unsigned>(std::min<std::uint64_t>(std::max(1u, threads), work_for));
    // Workers run at most this far ahead of the pieces taken up, so the
    // pieces waiting in memory stay few however large a file is: a piece
    // a thread and two more (a window counted in pieces, small files
    // filled at once, and the workers spun at its edge). Each
    // piece has its own flag and the window its own counter: a finished
    // piece wakes the one thread waiting for it, not every thread, and
    // nobody is woken when nobody waits (thousands of small files spent
    // most of their time in wake-ups).
    const std::uint64_t ahead_bytes = kPiece * (std::uint64_t{std::max(1u, threads)} + 2);
    std::vector<std::uint64_t> bytes_before(tasks.size() + 1, 0);
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        bytes_before[t + 1] = bytes_before[t] + files[tasks[t].first].pieces[tasks[t].second].length;
    }
    std::unique_ptr<std::atomic<std::uint32_t>[]> piece_done(new std::atomic<std::uint32_t>[tasks.size()]);
    for (std::size_t t = 0; t < tasks.size(); ++t) piece_done[t].store(0, std::memory_order_relaxed);
    std::atomic<std::size_t> next_task{0};
    std::atomic<std::size_t> taken_full{0};  // pieces taken up
    // A worker that ran a full window ahead sleeps until the window has
    // moved on by a quarter, or the writer waits for a piece itself. Woken
    // at every piece taken, the workers went in and out of their wait (each
    // time through its spin of sched_yield calls) 90,000 times for 20,000
    // small files.
    std::atomic<std::uint32_t> window_moved{0};
    auto may_start = [&](std::size_t task) {
        const std::size_t up_to = taken_full.load(std::memory_order_acquire);
        return bytes_before[task] < bytes_before[up_to] + ahead_bytes;
    };
    auto worker = [&] {
        for (;;) {
            const std::size_t task = next_task.fetch_add(1, std::memory_order_relaxed);
            if (task >= tasks.size()) return;
            for (;;) {
                const std::uint32_t seen = window_moved.load(std::memory_order_acquire);
                if (may_start(task)) break;
                window_moved.wait(seen, std::memory_order_acquire);
            }
            FileWork& file = files[tasks[task].first];
            DeflatePiece(file, file.pieces[tasks[task].second], file.pieces.size() == 1);
            piece_done[task].store(1, std::memory_order_release);
            piece_done[task].notify_one();
        }
    };
    const bool on_this_thread = threads < 2;
    std::vector<std::thread> pool;
    if (!on_this_thread) {
        for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
    }
    Assembler assembler(spill_folder, output);
    std::size_t task = 0;
    std::uint64_t moved_at = 0;  // bytes taken up when the window last moved
    auto move_window = [&] {
        moved_at = bytes_before[task];
        // With no worker waiting, the notice makes no system call.
        window_moved.fetch_add(1, std::memory_order_release);
        window_moved.notify_all();
    };
    for (std::size_t job = 0; job < jobs.size(); ++job) {
        FileWork& file = files[job];
        for (auto& piece : file.pieces) {
            if (on_this_thread) {
                DeflatePiece(file, piece, file.pieces.size() == 1);
            } else if (piece_done[task].load(std::memory_order_acquire) == 0) {
                // Its worker may be asleep at the window's edge.
                move_window();
                piece_done[task].wait(0, std::memory_order_acquire);
            }
            assembler.Take(job, file, piece, *results[job]);
            ++task;
            taken_full.store(task, std::memory_order_release);
            if (bytes_before[task] - moved_at >= ahead_bytes / 4) move_window();
            if (progress) progress(job, piece.offset + piece.length, file.size);
        }
        assembler.Finish(file, *results[job]);
        std::vector<Piece>().swap(file.pieces);
        done(job, *results[job]);
    }
    for (auto& thread : pool) thread.join();
    return results;
}

}  // namespace zkarc::zip
