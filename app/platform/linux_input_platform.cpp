#include "app/platform/linux_input_platform.hpp"

#include "hostkit/input/xcb_xtest_input_event_poster.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

namespace {
// Queued motion older than this is shed unposted.
constexpr std::uint64_t kMaximumMotionAgeMilliseconds = 100;
}  // namespace

LinuxInputPlatform::LinuxInputPlatform(IoRuntime& io, const InputBackendEnvironment& environment,
                                       std::shared_ptr<InjectedInputSources> injectedSources,
                                       const UinputInputEventPoster::Area& uinputArea,
                                       PointerLayout layout)
    : kind_(chooseInputEventPoster(
          environment, &XcbXTestInputEventPoster::probe,
          [] { return UinputInputEventPoster::isWritable(); }, &WlrVirtualInputEventPoster::probe)),
      poster_(makeInputEventPoster(kind_, environment, std::move(injectedSources), uinputArea,
                                   std::move(layout))) {
    auto queue = io.makeQueue(std::string(RemoteInputInjectionExecutor::queueLabel));
    executor_ = std::make_shared<RemoteInputInjectionExecutor>(
        InputInjector::create(poster_, queue), kMaximumMotionAgeMilliseconds, queue);
}

}  // namespace quorvel
