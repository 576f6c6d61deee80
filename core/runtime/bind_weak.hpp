#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/runtime/task_runner.hpp"

namespace quorvel {

// Callbacks that hold their component weakly, in the way of Chromium's
// BindOnce(&T::Method, weak_ptr) and BindPostTask: a call that finds the
// component gone does nothing, so a callback may outlive what it calls.

// `bindWeak(weak, &T::method, bound...)`: a callable that calls
// `method(bound..., args...)` on the component if it is still alive, on the
// caller's thread. It may be called many times; bound values are passed as
// lvalues, so every call sees them unchanged.
template <class T, class Method, class... Bound>
requires std::is_member_function_pointer_v<Method>
auto bindWeak(std::weak_ptr<T> weak, Method method, Bound... bound) {
    return [weak = std::move(weak), method,
            bound = std::make_tuple(std::move(bound)...)](auto&&... args) {
        if (auto self = weak.lock()) {
            std::apply(
                [&](auto&... values) {
                    std::invoke(method, *self, values..., std::forward<decltype(args)>(args)...);
                },
                bound);
        }
    };
}

// `bindWeak(queue, weak, &T::method, bound...)`: a callable for another
// component's thread (a stream's I/O thread, a connection's queue). Each call
// copies the bound values and its arguments into a task on `queue`, which
// calls `method(bound..., args...)` there if the component is still alive.
// The component is not touched on the calling thread at all; the queue is
// kept alive by the callable.
template <class Runner, class T, class Method, class... Bound>
requires std::derived_from<Runner, TaskRunner> && std::is_member_function_pointer_v<Method>
auto bindWeak(std::shared_ptr<Runner> queue, std::weak_ptr<T> weak, Method method, Bound... bound) {
    return [queue = std::shared_ptr<TaskRunner>(std::move(queue)), weak = std::move(weak), method,
            bound = std::make_tuple(std::move(bound)...)](auto&&... args) {
        queue->post([weak, method,
                     values = std::tuple_cat(
                         bound, std::make_tuple(std::decay_t<decltype(args)>(
                                    std::forward<decltype(args)>(args))...))]() mutable {
            if (auto self = weak.lock()) {
                std::apply([&](auto&... each) { std::invoke(method, *self, std::move(each)...); },
                           values);
            }
        });
    };
}

}  // namespace quorvel
