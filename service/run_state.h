#pragma once

#include <cstdint>

namespace zeltrano {

// The application's run state.
enum RunState : int32_t {
  RunStateIdle = 0,     // the receiver has not been started in this process
  RunStateRunning = 1,  // settings applied, receiver opened, refresh timer armed
  RunStateStopped = 2,  // stopping: the status window is about to close
  RunStatePaused = 3,   // paused: the refresh timer is stopped
};

// What the control handler does with a control code.
enum class ControlOperation { kNone, kStop, kPause, kStart };

ControlOperation OperationForControl(uint32_t control);

// The service state reported after `control`: the operation's success
// state when it returned true, its pending state when it returned false,
// and `current` for the codes without an operation.
uint32_t StateAfterControl(uint32_t control, bool succeeded, uint32_t current);

}  // namespace zeltrano
