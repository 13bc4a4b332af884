#include "dos/archivers/personalities/zip/member_pool.h"

#include <chrono>

namespace zkarc::zipcli {
namespace {

// Each open job holds an output file; this bounds the descriptors and the
// memory in use however many members there are.
constexpr std::size_t kMaxOpenJobs = 64;
// The counter of the member due next draws at most this often anyway.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

}  // namespace

MemberPool::MemberPool(zip::Archive& archive, unsigned threads) : archive_(archive) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Worker(); });
}

MemberPool::~MemberPool() {
    Drain();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void MemberPool::Submit(std::function<void(zip::Archive*)> work, std::function<void()> report,
                        std::function<void()> progress) {
    if (threads_.empty()) {
        work(&archive_);
        report();
        return;
    }
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->report = std::move(report);
    job->progress = std::move(progress);
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(job);
    pending_.push_back(job);
    // Wake-ups only where someone waits: thousands of small members spent
    // most of their time waking threads that had nothing to do.
    if (idle_workers_ > 0) work_ready_.notify_one();
    RunReports(lock);
    while (pending_.size() >= kMaxOpenJobs) {
        WaitForJob(lock);
        RunReports(lock);
    }
}

void MemberPool::Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        RunReports(lock);
        if (pending_.empty()) return;
        WaitForJob(lock);
    }
}

void MemberPool::RunReports(std::unique_lock<std::mutex>& lock) {
    while (!pending_.empty() && pending_.front()->done) {
        std::shared_ptr<Job> job = pending_.front();
        pending_.pop_front();
        lock.unlock();
        job->report();
        lock.lock();
    }
}

void MemberPool::WaitForJob(std::unique_lock<std::mutex>& lock) {
    const std::shared_ptr<Job> next = pending_.front();
    if (!next->done && next->progress) {
        lock.unlock();
        next->progress();
        lock.lock();
    }
    if (!next->done) {
        waiting_for_front_ = true;
        job_done_.wait_for(lock, kProgressEvery, [&] { return next->done; });
        waiting_for_front_ = false;
    }
}

void MemberPool::Worker() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++idle_workers_;
            work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_workers_;
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
        }
        job->work(&archive_);
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job->done = true;
            // The caller waits only for the oldest job, whose report is next.
            wake = waiting_for_front_ && !pending_.empty() && pending_.front() == job;
        }
        if (wake) job_done_.notify_one();
    }
}

}  // namespace zkarc::zipcli
