// The multithread suite: multiThread runs the function on threads of its own and joins
// them before it returns, so no thread it started outlives the call.
#include "host/ofxhost/Suites.h"

#include <mutex>
#include <thread>
#include <vector>

// The type behind the API's opaque handle. It is recursive so that one thread can hold it several
// times over, as mutexCreate needs for a lockCount above 1.
struct OfxMutex {
  std::recursive_mutex mutex;
};

namespace host::ofxhost {
namespace {

// Each thread has its own pair. Only the workers of multiThread set theirs, so any other thread
// counts as not spawned and reports index 0.
thread_local bool spawned = false;
thread_local unsigned int spawnedIndex = 0;

OfxStatus multiThread(OfxThreadFunctionV1 function, unsigned int threads, void* argument) {
  if (!function) {
    return kOfxStatErrValue;
  }
  // A request for 0 threads still runs the function once, as index 0 of 1.
  const unsigned int count = threads ? threads : 1;
  // The join is in jthread's destructor: destroying the vector on return waits for each worker.
  std::vector<std::jthread> workers;
  workers.reserve(count);
  for (unsigned int index = 0; index < count; ++index) {
    // Captured by copy, so a worker keeps its own index while the loop moves on.
    workers.emplace_back([=] {
      spawned = true;
      spawnedIndex = index;
      function(index, count, argument);
    });
  }
  return kOfxStatOK;
}

// hardware_concurrency gives 0 when it cannot tell, so the answer is raised to at least 1.
OfxStatus multiThreadNumCPUs(unsigned int* cpus) {
  if (!cpus) {
    return kOfxStatErrValue;
  }
  *cpus = std::max(1u, std::thread::hardware_concurrency());
  return kOfxStatOK;
}

OfxStatus multiThreadIndex(unsigned int* index) {
  if (!index) {
    return kOfxStatErrValue;
  }
  *index = spawned ? spawnedIndex : 0;
  return kOfxStatOK;
}

int multiThreadIsSpawnedThread() { return spawned ? 1 : 0; }

// The mutex starts out locked lockCount times by the calling thread: with 2, that thread must
// unlock it twice before another can take it.
OfxStatus mutexCreate(OfxMutexHandle* mutex, int lockCount) {
  if (!mutex || lockCount < 0) {
    return kOfxStatErrValue;
  }
  *mutex = new OfxMutex;
  for (int lock = 0; lock < lockCount; ++lock) {
    (*mutex)->mutex.lock();
  }
  return kOfxStatOK;
}

OfxStatus mutexDestroy(const OfxMutexHandle mutex) {
  if (!mutex) {
    return kOfxStatErrBadHandle;
  }
  delete mutex;
  return kOfxStatOK;
}

OfxStatus mutexLock(const OfxMutexHandle mutex) {
  if (!mutex) {
    return kOfxStatErrBadHandle;
  }
  mutex->mutex.lock();
  return kOfxStatOK;
}

OfxStatus mutexUnLock(const OfxMutexHandle mutex) {
  if (!mutex) {
    return kOfxStatErrBadHandle;
  }
  mutex->mutex.unlock();
  return kOfxStatOK;
}

OfxStatus mutexTryLock(const OfxMutexHandle mutex) {
  if (!mutex) {
    return kOfxStatErrBadHandle;
  }
  // A mutex that another thread holds gives kOfxStatFailed without waiting. A thread that already
  // owns it gains one more level, to be unlocked in its turn.
  return mutex->mutex.try_lock() ? kOfxStatOK : kOfxStatFailed;
}

} // namespace

const OfxMultiThreadSuiteV1& multiThreadSuite() {
  static const OfxMultiThreadSuiteV1 suite{multiThread, multiThreadNumCPUs, multiThreadIndex,
                                           multiThreadIsSpawnedThread, mutexCreate, mutexDestroy,
                                           mutexLock, mutexUnLock, mutexTryLock};
  return suite;
}

} // namespace host::ofxhost
