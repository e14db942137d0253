// Lets threads begin a piece of work together. Each party arrives once and waits until all
// have; a party that cannot do its work must still arrive, so that no other is left waiting.
#pragma once

#include <condition_variable>
#include <mutex>

class StartGate {
  public:
    explicit StartGate(int parties) : missing(parties) {}

    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex);
        if (--missing <= 0) {
            lock.unlock();
            allArrived.notify_all();
            return;
        }
        allArrived.wait(lock, [this] { return missing <= 0; });
    }

  private:
    std::mutex mutex;
    std::condition_variable allArrived;
    int missing;
};
