#pragma once

// How work runs (every subsystem relies on this):
//
// - One boost::asio::io_context drives the service: the bus, the gh children
//   (pipes, pidfds, timers) and every coroutine.
// - The session owns a strand on that context, its serial executor. Each
//   endpoint call is one coroutine task co_spawn'ed onto that strand with a
//   cancellation_signal of its own (kept by the endpoint), so session steps
//   never interleave except where a task suspends (gh, disk, the user).
// - Cancellation is cooperative: the endpoint emits `terminal` on the task's
//   signal (always from the strand); code observes it at fixed points with
//   throwIfCancelled(), and suspended operations (the gh runner, the ledger
//   lock wait, the polkit check) react to it through their slots. The
//   cancellation error is zarvopr::Cancelled.
// - Every task starts with `co_await beginTask()`: Asio's default would throw
//   operation_aborted at the next co_await after a cancellation; the task
//   instead decides at its check points and throws Cancelled.
// - Blocking work (the ledger lock's up-to-2-second wait) runs on a separate
//   thread pool via runBlocking(), so it never stalls other clients; the
//   calling coroutine is suspended meanwhile and the session's flags keep
//   conflicting work out.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <stop_token>

#include "wire/Failure.h"

namespace zarvopr {

// First statement of every task (endpoint call, inbox load): cancellation is
// observed only at the check points, never by a surprise exception.
inline boost::asio::awaitable<void> beginTask() {
  co_await boost::asio::this_coro::throw_if_cancelled(false);
}

// True when the current coroutine's task has been asked to stop.
inline boost::asio::awaitable<bool> isCancelled() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

// Throws Cancelled when the current coroutine's task has been asked to stop.
inline boost::asio::awaitable<void> throwIfCancelled() {
  // Kept as two statements: g++ 12 miscompiles `if (co_await …) throw` into a trap.
  const bool cancelled = co_await isCancelled();
  if (cancelled) throw Cancelled();
}

}  // namespace zarvopr
