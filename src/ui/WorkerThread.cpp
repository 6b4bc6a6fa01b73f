/*
 * Runs a page's body on one std::thread and pauses it only where the body calls checkpoint().
 * pause() sets a flag under the mutex, checkpoint() waits on the condition variable until resume()
 * clears it, and join() resumes first so that a paused worker can finish.
 */
#include "ui/WorkerThread.h"

#include "ui/Dialog.h"

namespace kelvara::ui {

WorkerThread::~WorkerThread() { join(); }

bool WorkerThread::start(std::function<void()> body) {
    if (running_.load()) return false;
    // The earlier thread has finished, since running_ is false, but a joinable std::thread must be
    // joined before it is replaced, or the assignment terminates the process.
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
    }
    running_.store(true);
    thread_ = std::thread([this, body = std::move(body)] {
        workerId_.store(std::this_thread::get_id());
        body();
        running_.store(false);
    });
    return true;
}

void WorkerThread::pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_.load()) paused_ = true;
}

void WorkerThread::resume() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
    }
    cv_.notify_all();
}

bool WorkerThread::paused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paused_;
}

void WorkerThread::checkpoint() {
    if (std::this_thread::get_id() != workerId_.load()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !paused_; });
}

void WorkerThread::join() {
    resume();
    // Skipped on the worker's own thread, because a thread cannot join itself.
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

void pauseWorker(WorkerThread& worker, CDialog& page, int statusId) {
    if (!worker.exists()) return;
    worker.pause();
    page.setText(statusId, "Pause button pressed");
}

void resumeWorker(WorkerThread& worker, CDialog& page, int statusId) {
    if (!worker.exists()) return;
    worker.resume();
    page.setText(statusId, "Resume button pressed");
}

}  // namespace kelvara::ui
