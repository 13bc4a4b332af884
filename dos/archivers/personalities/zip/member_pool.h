#pragma once
// Members decoded on several cores at once. Every worker reads the one
// archive already open (zip::Archive::Read may run on several threads), so
// the workers see the very file the member table came from, and the table
// is held once however many threads there are. What a job reports runs on
// the calling thread, in the order the jobs were given, so the progress
// reads as if they ran one by one.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dos/archivers/formats/zip/zip_archive.h"

namespace zkarc::zipcli {

class MemberPool {
public:
    // threads == 0: every job runs at once on the calling thread, on `archive`.
    MemberPool(zip::Archive& archive, unsigned threads);
    ~MemberPool();
    MemberPool(const MemberPool&) = delete;
    MemberPool& operator=(const MemberPool&) = delete;

    // `work` gets the archive to read from. Blocks while many jobs are still
    // open. `progress`, when given, runs on the calling thread about
    // ten times a second while the job is the next to report and not done
    // (without threads the job itself drives what it shows).
    void Submit(std::function<void(zip::Archive*)> work, std::function<void()> report,
                std::function<void()> progress = {});
    // No threads: work runs on the calling thread, at Submit.
    bool runs_inline() const { return threads_.empty(); }
    // Waits for every job and runs the reports still due.
    void Drain();

private:
    struct Job {
        std::function<void(zip::Archive*)> work;
        std::function<void()> report;
        std::function<void()> progress;
        bool done = false;
    };
    void Worker();
    void RunReports(std::unique_lock<std::mutex>& lock);
    // Waits a while for a job to finish, showing the progress of the next due.
    void WaitForJob(std::unique_lock<std::mutex>& lock);

    zip::Archive& archive_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable work_ready_, job_done_;
    std::deque<std::shared_ptr<Job>> queue_;    // not started
    std::deque<std::shared_ptr<Job>> pending_;  // submitted, report not yet run
    bool stopping_ = false;
    unsigned idle_workers_ = 0;       // waiting for work
    bool waiting_for_front_ = false;  // the caller waits for pending_.front() (WaitForJob)
};

}  // namespace zkarc::zipcli
