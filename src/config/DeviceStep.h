// What one edit of the configure-device window does, as a coroutine on the
// main thread: it reads and writes the window's state there, and each device
// exchange it waits for (co_await) runs on the window's one-worker queue
// under the engine's command lock; the reply comes back through the main
// loop, so the window keeps repainting and answering meanwhile.
//
// A step starts suspended. The window's controller starts them one at a
// time, in the order the user made the edits; a step may await another step
// (SendAllChanges, say), which then runs in its place and hands back its
// value.
//
// What a step awaits is held in a named local first
// (`auto exchange = SingleLine(...); reply = co_await exchange;`): GCC 12
// destroys some temporaries of a co_await expression twice.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace vlx {

namespace step_detail {

struct PromiseBase {
    std::coroutine_handle<> continuation;  // the step that awaits this one
    std::function<void()> finished;        // a step started on its own: told when it ends

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
            PromiseBase& promise = self.promise();
            if (promise.continuation) return promise.continuation;
            // The owner may destroy this frame in finished: nothing of it is
            // touched afterwards.
            std::function<void()> finished = std::move(promise.finished);
            if (finished) finished();
            return std::noop_coroutine();
        }
        void await_resume() const noexcept {}
    };
    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    // The window's logic throws nothing but what an out-of-memory would;
    // like an exception escaping a slot of the window, it ends the program.
    void unhandled_exception() const noexcept { std::terminate(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    void return_value(T result) { value.emplace(std::move(result)); }
    T Take() { return std::move(*value); }
};

template <>
struct Promise<void> : PromiseBase {
    void return_void() const noexcept {}
    void Take() const noexcept {}
};

}  // namespace step_detail

template <class T = void>
class [[nodiscard]] DeviceStep {
public:
    struct promise_type : step_detail::Promise<T> {
        DeviceStep get_return_object() { return DeviceStep(std::coroutine_handle<promise_type>::from_promise(*this)); }
    };

    DeviceStep() = default;
    DeviceStep(DeviceStep&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    DeviceStep& operator=(DeviceStep&& other) noexcept {
        if (this != &other) {
            Reset();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    DeviceStep(const DeviceStep&) = delete;
    DeviceStep& operator=(const DeviceStep&) = delete;
    ~DeviceStep() { Reset(); }

    explicit operator bool() const { return static_cast<bool>(m_handle); }

    // Starts a step on its own; finished runs on the main thread when it has
    // ended (possibly before Start returns).
    void Start(std::function<void()> finished) {
        m_handle.promise().finished = std::move(finished);
        m_handle.resume();
    }
    // Destroys the step wherever it is suspended: its pending exchange, if
    // any, runs to its end on the queue but nothing comes back of it.
    void Reset() {
        if (m_handle) std::exchange(m_handle, {}).destroy();
    }

    // Awaited by another step: runs this one, then goes on with that step.
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        m_handle.promise().continuation = awaiting;
        return m_handle;
    }
    T await_resume() { return m_handle.promise().Take(); }

private:
    explicit DeviceStep(std::coroutine_handle<promise_type> handle) : m_handle(handle) {}
    std::coroutine_handle<promise_type> m_handle;
};

}  // namespace vlx
