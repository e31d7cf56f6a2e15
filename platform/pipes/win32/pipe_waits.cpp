/*
 * Bounds waits on pipe operations that could otherwise block for ever. Overlapped calls wait on
 * their own event and an optional abort event, and are cancelled when stopped. A flush, which is a
 * blocking call, runs on a separate thread that shares a State with its BoundedFlush, so a caller
 * can give up and a later Flush can pick up the same one.
 */
#include "platform/pipes/win32/pipe_waits.h"

#include <thread>

namespace zeltrano {

DWORD WaitMilliseconds(WaitLimit limit) {
  if (limit.count() < 0) return INFINITE;
  // A huge finite limit stays finite: 0xFFFFFFFF ms would read as INFINITE, so it becomes
  // 0xFFFFFFFE.
  if (limit.count() >= static_cast<long long>(INFINITE)) return INFINITE - 1;
  return static_cast<DWORD>(limit.count());
}

bool FinishOverlapped(HANDLE handle, OVERLAPPED& overlapped, DWORD* transferred, WaitLimit limit,
                      HANDLE abort) {
  HANDLE events[2] = {overlapped.hEvent, abort};
  DWORD count = abort != nullptr ? 2 : 1;
  DWORD woken = ::WaitForMultipleObjects(count, events, FALSE, WaitMilliseconds(limit));
  // Cancelling is only a request. The waiting GetOverlappedResult below must see the operation end
  // before the caller's OVERLAPPED and buffer go away.
  if (woken != WAIT_OBJECT_0) ::CancelIoEx(handle, &overlapped);
  DWORD bytes = 0;
  BOOL done = ::GetOverlappedResult(handle, &overlapped, &bytes, TRUE);
  *transferred = bytes;
  if (done) return true;
  DWORD error = ::GetLastError();
  if (error == ERROR_OPERATION_ABORTED && woken != WAIT_OBJECT_0) {
    error = woken == WAIT_OBJECT_0 + 1 ? kErrorOperationAborted : kErrorTimeout;
  }
  return Fail(error);
}

struct BoundedFlush::State {
  // Manual reset, so a flush that ends after its caller timed out is still seen by the next wait.
  UniqueHandle done{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  std::thread thread;
  BOOL flushed = FALSE;
  DWORD error = 0;
};

BoundedFlush::BoundedFlush() = default;

BoundedFlush::~BoundedFlush() {
  // A flush that never ends (a peer that neither reads nor goes) keeps its
  // own state; it ends when the handle's connection does.
  if (running_ && running_->thread.joinable()) running_->thread.detach();
}

bool BoundedFlush::Flush(HANDLE handle, WaitLimit limit, HANDLE abort) {
  if (!running_) {
    auto state = std::make_shared<State>();
    if (!state->done.valid()) return Fail(::GetLastError());
    // The thread shares the state, so that a flush given up by a caller
    // that has gone still has its state.
    state->thread = std::thread([handle, state] {
      state->flushed = ::FlushFileBuffers(handle);
      state->error = state->flushed ? ERROR_SUCCESS : ::GetLastError();
      ::SetEvent(state->done.get());
    });
    running_ = std::move(state);
  }
  HANDLE events[2] = {running_->done.get(), abort};
  DWORD woken = ::WaitForMultipleObjects(abort != nullptr ? 2 : 1, events, FALSE,
                                         WaitMilliseconds(limit));
  if (woken == WAIT_OBJECT_0 + 1) return Fail(kErrorOperationAborted);
  if (woken != WAIT_OBJECT_0) return Fail(kErrorTimeout);
  // Emptying running_ lets the next Flush start a new one; the timeout and abort returns above
  // leave it in place.
  std::shared_ptr<State> state = std::move(running_);
  state->thread.join();
  if (state->flushed) return true;
  DWORD error = state->error;
  if (error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED) error = ERROR_BROKEN_PIPE;
  return Fail(error);
}

void BoundedFlush::Join() {
  if (!running_) return;
  running_->thread.join();
  running_.reset();
}

}  // namespace zeltrano
