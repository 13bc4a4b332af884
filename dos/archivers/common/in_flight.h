#pragma once
// Members done on worker threads and reported on the calling thread in the
// archive's order: the ring of their slots, the size of the runs a worker
// takes at a time, and the paths a run has met (which decide the members
// that must wait for their turn). The extracts and tests of the archivers
// share them.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace zkarc {

// Threads sized to the work: none of their own for a few small members
// (they are done on the calling thread), else one per member and per
// 256 KiB of `bytes` (what the members cost to read and write), up to 8.
inline unsigned WorkerThreadsFor(std::size_t members, std::uint64_t bytes) {
    constexpr std::uint64_t kBytesPerThread = 256u << 10;
    const std::uint64_t threads = std::min<std::uint64_t>(
        {std::max(1u, std::min(8u, std::thread::hardware_concurrency())), members, bytes / kBytesPerThread + 1});
    return threads < 2 ? 0 : static_cast<unsigned>(threads);
}

// The members a worker takes, a run of neighbours at a time: each thread
// then reads its own stretch of the file (one window for many small
// members) and writes its own results, with no cache line handed to and
// fro between the threads for every member.
inline std::size_t BatchSize(std::size_t members, unsigned threads) {
    return std::clamp<std::size_t>(members / (16 * std::max(threads, 1u)), 1, 64);
}

// Members done by the workers and reported by the calling thread in their
// order, with room for a bounded number of them between the one reported
// and the furthest a worker has taken: the results of 100,000 members are
// never all held at once. A worker waits for room only when it is that far
// ahead. The reporting thread is woken once for each run of members, not
// for every member.
template <typename Slot, std::size_t kRoom>
class InFlight {
public:
    // Room for many more members than all the workers take at a time.
    static_assert(kRoom >= 1024 && std::has_single_bit(kRoom));
    explicit InFlight(std::size_t count)
        : room_(std::bit_ceil(std::clamp<std::size_t>(count, 1, kRoom))),
          slots_(room_),
          done_(std::make_unique<std::atomic<std::uint64_t>[]>(room_)) {
        for (std::size_t i = 0; i < room_; ++i) done_[i].store(0, std::memory_order_relaxed);
    }
    Slot& operator[](std::size_t i) { return slots_[i & (room_ - 1)]; }

    // A worker, before it begins member i: until its slot is free. A worker
    // that has to wait waits until half the room is free, and is woken when
    // a quarter of it is, so that it is not woken for every member
    // reported. What it waits for lies before its own member (all of them
    // taken before it), so runs of members of at most kRoom / 2 never wait
    // for one another.
    void Claim(std::size_t i) {
        if (i < room_ || released_.load(std::memory_order_acquire) > i - room_) return;
        const std::size_t wanted = i - room_ / 2 + 1;  // members reported by then
        // Woken through a count of its own: released_ moves with every
        // member reported, and a wait on it would end at each.
        for (;;) {
            const std::uint32_t call = wake_.load(std::memory_order_seq_cst);
            waiting_.fetch_add(1, std::memory_order_seq_cst);
            const bool room = released_.load(std::memory_order_seq_cst) >= wanted;
            if (!room) wake_.wait(call, std::memory_order_seq_cst);
            waiting_.fetch_sub(1, std::memory_order_relaxed);
            if (room) return;
        }
    }
    // The worker: member i is done (its slot is the reporting thread's now).
    void Finish(std::size_t i) { done_[i & (room_ - 1)].store(i + 1, std::memory_order_release); }
    // The worker, after a run of members: wakes the reporting thread.
    void Tell() {
        progress_.fetch_add(1, std::memory_order_release);
        progress_.notify_one();
    }
    // The worker, for a member whose wait the reporting thread watches
    // (WaitShowing): done, and that wait ends at once.
    void FinishWatched(std::size_t i) {
        Finish(i);
        { std::lock_guard<std::mutex> lock(watch_mutex_); }
        watched_.notify_all();
    }
    bool Done(std::size_t i) const { return done_[i & (room_ - 1)].load(std::memory_order_acquire) == i + 1; }
    // The reporting thread, for a long member: waits until member i is
    // done, calling `show` (its counter) about ten times a second meanwhile.
    template <typename Show>
    void WaitShowing(std::size_t i, Show show) {
        std::unique_lock<std::mutex> lock(watch_mutex_);
        while (!Done(i)) {
            lock.unlock();
            show();
            lock.lock();
            watched_.wait_for(lock, std::chrono::milliseconds(100), [&] { return Done(i); });
        }
    }
    void Wait(std::size_t i) const {
        for (;;) {
            const std::uint32_t seen = progress_.load(std::memory_order_acquire);
            if (Done(i)) return;
            progress_.wait(seen, std::memory_order_acquire);
        }
    }
    // The reporting thread: member i is reported; its slot is emptied
    // (Slot::Reset) and given back.
    void Release(std::size_t i) {
        (*this)[i].Reset();
        if (((i + 1) & (std::max<std::size_t>(room_ / 4, 1) - 1)) == 0) {
            Publish(i + 1);
        } else {
            released_.store(i + 1, std::memory_order_release);
        }
    }
    // No member is waited for any more (the reporting thread has left).
    void Abandon() { Publish(std::numeric_limits<std::size_t>::max()); }

private:
    // What a waiting worker may be waiting for, and the wake-up: the store
    // and the look at waiting_ against the worker's count and look at
    // released_ (all sequentially consistent), so that one of the two sees
    // the other.
    void Publish(std::size_t released) {
        released_.store(released, std::memory_order_seq_cst);
        if (waiting_.load(std::memory_order_seq_cst) > 0) {
            wake_.fetch_add(1, std::memory_order_seq_cst);
            wake_.notify_all();
        }
    }
    const std::size_t room_;
    std::vector<Slot> slots_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> done_;  // member i + 1 once it is done
    std::atomic<std::uint32_t> progress_{0};
    std::atomic<std::size_t> released_{0};
    std::atomic<unsigned> waiting_{0};
    std::atomic<std::uint32_t> wake_{0};
    std::mutex watch_mutex_;
    std::condition_variable watched_;
};

// Ends the waits of the workers when the reporting thread leaves early.
template <typename Flight>
struct AbandonOnExit {
    Flight& flight;
    ~AbandonOnExit() { flight.Abandon(); }
};

// The paths met so far in this run, by a 64-bit hash each in one flat
// table instead of a set of strings. A path that repeats an earlier one is
// written at its turn on the calling thread; one whose hash only happens to
// match (once in billions) is too, which is as right, only not in parallel.
class SeenPaths {
public:
    // Room for `count` paths, a third of it left free; more make it grow.
    explicit SeenPaths(std::size_t count) : table_(count + count / 2 + 1, 0) {}
    // False when the path (or its hash) was met before.
    bool Insert(std::string_view path) {
        if (3 * (used_ + 1) > 2 * table_.size()) Grow();
        const std::uint64_t hash = Hash(path);
        std::uint64_t& place = table_[Place(hash)];
        if (place != 0) return false;
        place = hash;
        ++used_;
        return true;
    }
    bool Contains(std::string_view path) const { return table_[Place(Hash(path))] != 0; }

private:
    static std::uint64_t Hash(std::string_view path) {
        const std::uint64_t hash = std::hash<std::string_view>{}(path);
        return hash == 0 ? 1 : hash;
    }
    // Where `hash` is, or the empty place where it would go.
    std::size_t Place(std::uint64_t hash) const {
        std::size_t at = static_cast<std::size_t>(hash % table_.size());
        while (table_[at] != hash && table_[at] != 0) at = at + 1 == table_.size() ? 0 : at + 1;
        return at;
    }
    void Grow() {
        std::vector<std::uint64_t> old(table_.size() * 2 + 1, 0);
        old.swap(table_);
        for (const std::uint64_t hash : old) {
            if (hash != 0) table_[Place(hash)] = hash;
        }
    }
    std::vector<std::uint64_t> table_;  // 0: empty
    std::size_t used_ = 0;
};

}  // namespace zkarc
