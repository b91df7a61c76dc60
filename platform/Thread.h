#pragma once
// A worker thread with a scheduling priority. The thread is joined by Join or the destructor.
#include <functional>
#include <thread>

namespace platform {

enum class ThreadPriority { Normal, AboveNormal };

class CThread
{
public:
    CThread() = default;
    ~CThread() { Join(); }
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts `body`; the priority is a request: raising it needs a privilege the process may lack, and
    // then the thread runs at normal priority.
    void Start(std::function<void()> body, ThreadPriority priority = ThreadPriority::Normal);
    bool IsStarted() const { return m_thread.joinable(); }
    void Join();

private:
    std::thread m_thread;
};

}  // namespace platform
