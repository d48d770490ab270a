// The local files of an update run digested side by side before its downloads.

#include "veri/local_check.h"

#include "signature/signature.h"
#include "veri/update_run.h"

#include <algorithm>
#include <thread>

namespace telmorax::veri {

// Threads take jobs from one shared counter, so a long file holds up only the thread that reads
// it, and each result lands in its job's slot whatever the order of finishing.
std::vector<LocalCheckResult> checkLocalFiles(const std::vector<LocalCheckJob>& jobs,
                                              const std::string& publicKeyPem, int threads,
                                              const std::atomic<bool>* stop) {
    std::vector<LocalCheckResult> results(jobs.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&]() noexcept {
        for (;;) {
            // Asked before an index is taken, so a file already begun is finished and the untaken
            // ones keep done false.
            if (stop != nullptr && stop->load(std::memory_order_acquire)) {
                return;
            }
            const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= jobs.size()) {
                return;
            }
            LocalCheckResult& result = results[index];
            // An exception that left this noexcept function would end the process, so it is kept
            // in the job's result and the loop goes on.
            try {
                result.verified =
                    signature::verifySignature(publicKeyPem, fileDigestText(jobs[index].path),
                                               jobs[index].signature, result.lines);
            } catch (...) {
                result.error = std::current_exception();
            }
            result.done = true;
        }
    };
    // Includes the calling thread: 4 threads for 2 jobs give 2, so one helper starts; 0 threads
    // count as 1 and start none.
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), jobs.size());
    std::vector<std::thread> helpers;
    try {
        for (std::size_t i = 1; i < count; ++i) {
            helpers.emplace_back(work);
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for: those begun and this one share the files.
    }
    work();
    // The helpers write into results by reference, so they must have ended before it is returned.
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return results;
}

} // namespace telmorax::veri
