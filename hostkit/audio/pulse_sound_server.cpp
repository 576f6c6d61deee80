/*
 * Holds a connection to the default PulseAudio server on a libpulse threaded main loop, and offers
 * it as whole snapshots, calls with completions, and record and playback streams. Callbacks arrive
 * on the loop's thread: a ready context subscribes to changes and runs five listings that together
 * fill one snapshot, which is published under a mutex before the change handlers are notified.
 * Other threads take the loop lock to start a call or touch a stream, and results reach them as
 * tasks posted to a runner. Take the loop lock before stateMutex, not after, and not on the loop's
 * own thread, where libpulse forbids it.
 */
#include "hostkit/audio/pulse_sound_server.hpp"

#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/runtime/task_runner.hpp"

namespace quorvel {
namespace {

// Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2,000,000,005. The
// monotonic clock does not jump when the wall clock is set, so stamps can be subtracted from one
// another.
std::uint64_t monotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

// Positions without a case here fall to other. That includes mono, so a one-channel record stream
// reports its single channel as other, not frontCenter.
AudioChannelPosition positionOf(pa_channel_position_t p) {
    switch (p) {
        case PA_CHANNEL_POSITION_FRONT_LEFT:
            return AudioChannelPosition::frontLeft;
        case PA_CHANNEL_POSITION_FRONT_RIGHT:
            return AudioChannelPosition::frontRight;
        case PA_CHANNEL_POSITION_FRONT_CENTER:
            return AudioChannelPosition::frontCenter;
        case PA_CHANNEL_POSITION_LFE:
            return AudioChannelPosition::lowFrequency;
        case PA_CHANNEL_POSITION_REAR_LEFT:
            return AudioChannelPosition::rearLeft;
        case PA_CHANNEL_POSITION_REAR_RIGHT:
            return AudioChannelPosition::rearRight;
        case PA_CHANNEL_POSITION_SIDE_LEFT:
            return AudioChannelPosition::sideLeft;
        case PA_CHANNEL_POSITION_SIDE_RIGHT:
            return AudioChannelPosition::sideRight;
        default:
            return AudioChannelPosition::other;
    }
}

// The two kind flags are set from explicit lists, so a format in neither list, such as unsigned
// 8-bit or A-law, leaves both false. Sizes come from libpulse: stereo S16LE gives 16 bits per
// channel and 4 bytes per frame.
AudioStreamFormat formatOf(const pa_sample_spec& sample) {
    AudioStreamFormat f;
    f.sampleRate = sample.rate;
    f.channelsPerFrame = sample.channels;
    f.isFloat = sample.format == PA_SAMPLE_FLOAT32LE || sample.format == PA_SAMPLE_FLOAT32BE;
    f.isSignedInteger = sample.format == PA_SAMPLE_S16LE || sample.format == PA_SAMPLE_S16BE ||
                        sample.format == PA_SAMPLE_S32LE || sample.format == PA_SAMPLE_S32BE ||
                        sample.format == PA_SAMPLE_S24LE || sample.format == PA_SAMPLE_S24BE;
    // The call answers -1 where byte order does not apply, so it is compared with 1 instead of
    // being used as a truth value.
    f.isBigEndian = pa_sample_format_is_be(sample.format) == 1;
    f.bitsPerChannel = static_cast<std::uint32_t>(pa_sample_size(&sample) * 8);
    f.bytesPerFrame = static_cast<std::uint32_t>(pa_frame_size(&sample));
    return f;
}

// The null state starts the iteration and libpulse advances it. pa_proplist_gets returns null for
// a value that is not text, and such a key is left out of the map.
std::map<std::string, std::string> propertiesOf(pa_proplist* list) {
    std::map<std::string, std::string> out;
    void* state = nullptr;
    while (const char* key = pa_proplist_iterate(list, &state)) {
        if (const char* value = pa_proplist_gets(list, key)) out[key] = value;
    }
    return out;
}

}  // namespace

// Everything the server's thread touches. Shared with the record streams so
// that a stream closed after the connection is gone stays harmless.
struct PulseSoundServer::Impl : std::enable_shared_from_this<PulseSoundServer::Impl> {
    TaskRunner& runner;
    std::string applicationName;
    // Null once the server object has freed it. Stream destructors test this before taking the
    // lock, so it must be cleared after the loop is gone.
    pa_threaded_mainloop* loop = nullptr;
    // Null between connections, so code that uses it under the loop lock checks for null first and
    // then for the ready state.
    pa_context* context = nullptr;
    pa_time_event* retry = nullptr;

    mutable std::mutex stateMutex;
    std::optional<SoundServerSnapshot> published;  // under stateMutex
    SoundServerChangeHandlers changeHandlers;

    // Loop-thread state: the snapshot being assembled from the subscription.
    SoundServerSnapshot building;
    // How many of the five listings have yet to end. While it is above zero, building belongs to
    // the listing in progress and must not be reset.
    int outstandingListings = 0;

    // libpulse hands a callback one untyped pointer, so this bundles what the callback needs to
    // find its way back. The map owns it through a unique_ptr, which keeps the address steady when
    // the map rehashes.
    struct PendingCall {
        Impl* impl;
        std::uint64_t id;
        std::function<void(std::optional<std::uint32_t>, int)> done;
    };
    std::unordered_map<std::uint64_t, std::unique_ptr<PendingCall>> pending;  // loop lock
    std::uint64_t nextCall = 1;

    Impl(TaskRunner& r, std::string name) : runner(r), applicationName(std::move(name)) {}

    void post(std::function<void()> task) { runner.post(std::move(task)); }

    void notifyChange() { changeHandlers.notify(runner); }

    // An equal snapshot stops here, so a refetch that found nothing new, or a second failed
    // connection attempt that publishes nothing again, wakes no handler. The inner scope releases
    // stateMutex before the handlers are notified.
    void publish(std::optional<SoundServerSnapshot> value) {
        {
            std::lock_guard lock(stateMutex);
            if (published == value) return;
            published = std::move(value);
        }
        notifyChange();
    }

    // --- connection (loop thread, or under the loop lock) ---

    void connect() {
        // Expects context to be null, since the pointer is overwritten without a release. The
        // property list may be freed at once because the new context keeps its own copy.
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, applicationName.c_str());
        context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop),
                                               applicationName.c_str(), props);
        pa_proplist_free(props);
        pa_context_set_state_callback(context, &Impl::onContextState, this);
        pa_context_set_subscribe_callback(context, &Impl::onSubscription, this);
        // No autospawn means a missing server is not started from here. An immediate failure takes
        // the same way out as a later one; dropContext returns on a null context and scheduleRetry
        // on an armed timer, so both tolerate being reached twice.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            dropContext();
            scheduleRetry();
        }
    }

    void dropContext() {
        if (context == nullptr) return;
        // Disconnecting moves the context to its terminated state, which would call onContextState
        // again from inside this function. The callbacks are therefore removed first.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
        // After the disconnect no reply can come for calls still waiting, so their completions are
        // given the error here.
        failPending(PA_ERR_CONNECTIONTERMINATED);
    }

    // Takes the whole map, then posts each completion with no index and the given error. The
    // PendingCall objects die with the local map, so the callbacks must already be cut off by the
    // disconnect.
    void failPending(int error) {
        auto calls = std::move(pending);
        pending.clear();
        for (auto& [id, call] : calls) {
            auto done = std::move(call->done);
            post([done = std::move(done), error] { done(std::nullopt, error); });
        }
    }

    void scheduleRetry() {
        // One timer at a time; a second request while one is armed changes nothing.
        if (retry != nullptr) return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        timeval when{};
        // The offset is in microseconds, so the next attempt comes one second from now.
        pa_timeval_add(pa_gettimeofday(&when), 1'000'000);
        retry = api->time_new(api, &when, &Impl::onRetry, this);
    }

    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* data) {
        auto* self = static_cast<Impl*>(data);
        // The event is freed and the pointer cleared before connecting, because a connect that
        // fails at once calls scheduleRetry, which would see the old pointer and arm nothing.
        api->time_free(event);
        self->retry = nullptr;
        self->connect();
    }

    static void onContextState(pa_context* c, void* data) {
        auto* self = static_cast<Impl*>(data);
        switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY: {
                // Subscribing comes before the first listing, so a change made while the listings
                // run still raises an event. The mask names the kinds of object the snapshot
                // holds, plus the server itself for the default sink.
                const auto mask = static_cast<pa_subscription_mask_t>(
                    PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                    PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_MODULE |
                    PA_SUBSCRIPTION_MASK_SERVER);
                if (auto* o = pa_context_subscribe(c, mask, nullptr, nullptr))
                    pa_operation_unref(o);
                self->refreshAll();
                break;
            }
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                // The context is released before the empty snapshot goes out, so a call made in
                // answer to that news finds no context and is refused, not sent to a dead
                // connection.
                self->dropContext();
                self->publish(std::nullopt);
                self->scheduleRetry();
                break;
            default:
                break;
        }
    }

    static void onSubscription(pa_context*, pa_subscription_event_type_t, std::uint32_t,
                               void* data) {
        // Any change refetches the whole picture: a handful of objects, and
        // no partial snapshot is ever published.
        static_cast<Impl*>(data)->refreshAll();
    }

    // Starts one listing round, or marks that another is wanted if one is running. Three events
    // during a round lead to one further round, not three, and that round begins only after the
    // current one has been published.
    void refreshAll() {
        if (context == nullptr || outstandingListings > 0) {
            if (outstandingListings > 0) refreshAgain = true;
            return;
        }
        building = {};
        building.ownClientIndex = pa_context_get_index(context);
        // Set in full before the first request, so a request that fails at once cannot bring the
        // count to zero early. The number must match the run calls below.
        outstandingListings = 5;
        auto run = [this](pa_operation* o) {
            if (o != nullptr) {
                pa_operation_unref(o);
            } else {
                // A request that could not start has no callback to come, so it is counted as
                // ended here. Its part of the snapshot then stays empty for this round.
                listingDone();
            }
        };
        run(pa_context_get_server_info(context, &Impl::onServerInfo, this));
        run(pa_context_get_sink_info_list(context, &Impl::onSinkInfo, this));
        run(pa_context_get_sink_input_info_list(context, &Impl::onSinkInputInfo, this));
        run(pa_context_get_module_info_list(context, &Impl::onModuleInfo, this));
        run(pa_context_get_source_output_info_list(context, &Impl::onSourceOutputInfo, this));
    }
    bool refreshAgain = false;

    // The last listing to end publishes, whichever it is, so the five replies may be counted down
    // in any order. The flag is cleared before the new round starts, so that events during that
    // round can set it again.
    void listingDone() {
        if (--outstandingListings > 0) return;
        publish(building);
        if (refreshAgain) {
            refreshAgain = false;
            refreshAll();
        }
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
        auto* self = static_cast<Impl*>(data);
        // This reply comes once and has no end marker, unlike the lists, so it counts down
        // directly. A null info means the request failed and the name keeps its default.
        if (info != nullptr && info->default_sink_name != nullptr) {
            self->building.defaultSinkName = info->default_sink_name;
        }
        self->listingDone();
    }

    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* self = static_cast<Impl*>(data);
        // Called once for each sink with eol zero, then a last time with eol nonzero: positive at
        // the end of the list, negative on an error. On that last call info is not valid, so it
        // must be tested before any field is read.
        if (eol != 0) return self->listingDone();
        SoundServerSink sink;
        sink.index = info->index;
        sink.name = info->name ? info->name : "";
        sink.description = info->description ? info->description : "";
        sink.monitorSourceName = info->monitor_source_name ? info->monitor_source_name : "";
        sink.sampleRate = info->sample_spec.rate;
        sink.channelCount = info->sample_spec.channels;
        sink.latencyMicroseconds = info->latency;
        sink.configuredLatencyMicroseconds = info->configured_latency;
        sink.isMuted = info->mute != 0;
        sink.isSuspended = info->state == PA_SINK_SUSPENDED;
        sink.ownerModule = info->owner_module;
        sink.properties = propertiesOf(info->proplist);
        self->building.sinks.push_back(std::move(sink));
    }

    static void onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (eol != 0) return self->listingDone();
        SoundServerSinkInput input;
        input.index = info->index;
        input.sink = info->sink;
        input.client = info->client;
        input.name = info->name ? info->name : "";
        // The process id is a text property that the client may not have set; without it the field
        // stays empty. The text 4242 becomes the number 4242.
        if (const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
            input.processID = static_cast<pid_t>(std::strtol(pid, nullptr, 10));
        }
        self->building.sinkInputs.push_back(std::move(input));
    }

    static void onModuleInfo(pa_context*, const pa_module_info* info, int eol, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (eol != 0) return self->listingDone();
        self->building.modules.push_back(
            {info->index, info->name ? info->name : "", info->argument ? info->argument : ""});
    }

    static void onSourceOutputInfo(pa_context*, const pa_source_output_info* info, int eol,
                                   void* data) {
        auto* self = static_cast<Impl*>(data);
        if (eol != 0) return self->listingDone();
        self->building.sourceOutputs.push_back(
            {info->index, info->client, info->name ? info->name : ""});
    }

    // --- calls (under the loop lock) ---

    PendingCall* remember(std::function<void(std::optional<std::uint32_t>, int)> done) {
        const std::uint64_t id = nextCall++;
        auto call = std::make_unique<PendingCall>(PendingCall{this, id, std::move(done)});
        auto* raw = call.get();
        pending.emplace(id, std::move(call));
        return raw;
    }

    // The completion is moved out before the erase, because erasing frees the PendingCall that
    // call points to. Callers must not use the pointer afterwards.
    void finish(PendingCall* call, std::optional<std::uint32_t> index, int error) {
        auto found = pending.find(call->id);
        if (found == pending.end()) return;
        auto done = std::move(found->second->done);
        pending.erase(found);
        post([done = std::move(done), index, error] { done(index, error); });
    }

    static void onIndex(pa_context* c, std::uint32_t index, void* data) {
        auto* call = static_cast<PendingCall*>(data);
        // The invalid index is how libpulse reports failure here. The error is read from the
        // context inside the callback, before another operation can replace it.
        const bool failed = index == PA_INVALID_INDEX;
        call->impl->finish(call, failed ? std::nullopt : std::optional(index),
                           failed ? pa_context_errno(c) : 0);
    }

    static void onSuccess(pa_context* c, int success, void* data) {
        auto* call = static_cast<PendingCall*>(data);
        call->impl->finish(call, std::nullopt, success ? 0 : pa_context_errno(c));
    }

    template <class Start>
    void call(std::function<void(std::optional<std::uint32_t>, int)> done, Start start) {
        pa_threaded_mainloop_lock(loop);
        if (context == nullptr || pa_context_get_state(context) != PA_CONTEXT_READY) {
            pa_threaded_mainloop_unlock(loop);
            post([done = std::move(done)] { done(std::nullopt, PA_ERR_CONNECTIONREFUSED); });
            return;
        }
        auto* pendingCall = remember(std::move(done));
        pa_operation* o = start(pendingCall);
        if (o == nullptr) {
            finish(pendingCall, std::nullopt, pa_context_errno(context));
        } else {
            // This gives up only our own reference. The operation goes on and its callback still
            // fires.
            pa_operation_unref(o);
        }
        pa_threaded_mainloop_unlock(loop);
    }
};

namespace {

// The posted tasks call the completion without testing it, so an empty one is replaced by a
// function that does nothing.
SoundServerCompletion orNothing(SoundServerCompletion done) {
    return done ? std::move(done) : [](int) {};
}

// A record stream: the server's thread peeks each fragment, copies it, drops
// it and posts the copy.
class PulseRecordStream final : public SoundRecordStream {
public:
    PulseRecordStream(std::shared_ptr<PulseSoundServer::Impl> impl, TaskRunner& runner,
                      std::function<void(SoundCaptureFragment)> onFragment,
                      std::function<void(int)> onFailure)
        : impl_(std::move(impl)),
          runner_(runner),
          onFragment_(std::move(onFragment)),
          onFailure_(std::move(onFailure)) {}

    // Streams close before their connection; one outliving it keeps the
    // server's memory rather than touch a freed loop.
    ~PulseRecordStream() override {
        if (impl_->loop == nullptr) return;
        pa_threaded_mainloop_lock(impl_->loop);
        if (stream_ != nullptr) {
            // The callbacks hold a bare pointer to this object, and the disconnect is answered
            // later on the loop's thread. Clearing them first keeps that answer from reaching a
            // destroyed object or being reported as a failure.
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        pa_threaded_mainloop_unlock(impl_->loop);
    }

    std::optional<std::uint32_t> index() const override {
        pa_threaded_mainloop_lock(impl_->loop);
        std::optional<std::uint32_t> result;
        // The server assigns the index when it creates the stream, so there is none to give before
        // the ready state.
        if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY) {
            result = pa_stream_get_index(stream_);
        }
        pa_threaded_mainloop_unlock(impl_->loop);
        return result;
    }

    // Under the loop lock.
    int open(const SoundRecordStreamRequest& request) {
        pa_context* context = impl_->context;
        if (context == nullptr || pa_context_get_state(context) != PA_CONTEXT_READY) {
            return PA_ERR_CONNECTIONREFUSED;
        }
        sampleFormat_ = {PA_SAMPLE_S16LE, request.sampleRate,
                         static_cast<std::uint8_t>(request.channelCount)};
        pa_channel_map map;
        pa_channel_map_init_auto(&map, sampleFormat_.channels, PA_CHANNEL_MAP_DEFAULT);
        // The positions are worked out once from the default map, in interleaving order: stereo
        // gives frontLeft, then frontRight. Each fragment is given a copy.
        for (unsigned i = 0; i < map.channels; ++i) positions_.push_back(positionOf(map.map[i]));
        pa_proplist* props = pa_proplist_new();
        for (const auto& [key, value] : request.properties) {
            pa_proplist_sets(props, key.c_str(), value.c_str());
        }
        stream_ = pa_stream_new_with_proplist(context, request.streamName.c_str(), &sampleFormat_,
                                              &map, props);
        pa_proplist_free(props);
        if (stream_ == nullptr) return pa_context_errno(context);
        pa_stream_set_read_callback(stream_, &PulseRecordStream::onRead, this);
        pa_stream_set_state_callback(stream_, &PulseRecordStream::onState, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // Kept as well as sent, because the server treats it as a wish and onRead cuts to this
        // size itself. 480 frames of stereo S16 are 480 * 4 = 1920 bytes.
        fragmentBytes_ = request.fragmentFrames * pa_frame_size(&sampleFormat_);
        attr.fragsize = static_cast<std::uint32_t>(fragmentBytes_);
        // The two timing flags keep the figures fresh that fragmentHeader asks for. The last flag
        // holds the stream on the named source, so the server does not move it to another.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                           PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, request.sourceName.c_str(), &attr, flags) < 0) {
            return pa_context_errno(context);
        }
        return 0;
    }

private:
    static void onState(pa_stream* s, void* data) {
        auto* self = static_cast<PulseRecordStream*>(data);
        const auto state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            const int error = pa_context_errno(pa_stream_get_context(s));
            if (self->onFailure_) {
                // The task owns a copy of the handler and no pointer to the stream, so it can
                // still run after the stream is destroyed.
                self->runner_.post([done = self->onFailure_, error] { done(error); });
            }
        }
    }

    // The server hands out memory blocks of any size; the stream passes on
    // whole fragments only, carrying the rest to the next read, so no chunk
    // ends in a short block. A hole flushes the carry.
    static void onRead(pa_stream* s, std::size_t, void* data) {
        auto* self = static_cast<PulseRecordStream*>(data);
        for (;;) {
            const void* bytes = nullptr;
            std::size_t size = 0;
            // A size of zero means the buffer is drained. A null pointer with a size above zero is
            // a hole, handled below.
            if (pa_stream_peek(s, &bytes, &size) < 0 || size == 0) break;
            if (bytes == nullptr) {
                self->carry_.clear();
                SoundCaptureFragment hole = self->fragmentHeader(s);
                // A hole carries its length but no data, so the receiver can account for the
                // missing time. It must be dropped like a block, or the next peek would return it
                // again.
                hole.holeBytes = size;
                pa_stream_drop(s);
                self->emit(std::move(hole));
                continue;
            }
            const auto* begin = static_cast<const std::uint8_t*>(bytes);
            self->carry_.insert(self->carry_.end(), begin, begin + size);
            pa_stream_drop(s);
        }
        // With 1920-byte fragments and 5000 bytes in the carry, two fragments go out and 1160
        // bytes stay for the next read. The test for a zero unit keeps the loop from running
        // without end.
        const std::size_t unit = self->fragmentBytes_;
        std::size_t offset = 0;
        while (unit > 0 && self->carry_.size() - offset >= unit) {
            SoundCaptureFragment fragment = self->fragmentHeader(s);
            // Counts this fragment and all that lies behind it: 5000 for the first in that
            // example, 3080 for the second. Fragments cut in one read have almost the same read
            // time, so this tells their places apart.
            fragment.queuedBytes = self->carry_.size() - offset;
            fragment.data.assign(self->carry_.begin() + static_cast<std::ptrdiff_t>(offset),
                                 self->carry_.begin() + static_cast<std::ptrdiff_t>(offset + unit));
            offset += unit;
            self->emit(std::move(fragment));
        }
        // Erased once after the loop, so the remainder is shifted down a single time however many
        // fragments were cut.
        self->carry_.erase(self->carry_.begin(),
                           self->carry_.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    SoundCaptureFragment fragmentHeader(pa_stream* s) const {
        SoundCaptureFragment fragment;
        fragment.format = formatOf(sampleFormat_);
        fragment.positions = positions_;
        fragment.readAtNanoseconds = monotonicNanoseconds();
        pa_usec_t latency = 0;
        int negative = 0;
        // Fails until timing data has arrived, and may report a negative latency; either way the
        // field stays unset. Otherwise microseconds become nanoseconds: 2500 gives 2,500,000.
        if (pa_stream_get_latency(s, &latency, &negative) == 0 && negative == 0) {
            fragment.sourceLatencyNanoseconds = latency * 1000;
        }
        return fragment;
    }

    // The handler is copied into the task and the fragment moved, so nothing in the task refers to
    // the stream. Fragments already posted are still delivered after the stream is closed.
    void emit(SoundCaptureFragment fragment) {
        if (!onFragment_) return;
        runner_.post(
            [done = onFragment_, f = std::move(fragment)]() mutable { done(std::move(f)); });
    }

    std::shared_ptr<PulseSoundServer::Impl> impl_;
    TaskRunner& runner_;
    std::function<void(SoundCaptureFragment)> onFragment_;
    std::function<void(int)> onFailure_;
    pa_sample_spec sampleFormat_{};
    std::vector<AudioChannelPosition> positions_;
    std::size_t fragmentBytes_ = 0;
    // Bytes read but not yet passed on, kept between reads. With a fragment size above zero, less
    // than one fragment remains after each read.
    Bytes carry_;
    pa_stream* stream_ = nullptr;
};

// A playback stream of ours. Until the server says the stream is ready,
// frames, the cork and the rate wait here and are handed over in order on
// that moment, so a caller never has to wait for the round trip.
class PulsePlaybackStream final : public SoundPlaybackStream {
public:
    PulsePlaybackStream(std::shared_ptr<PulseSoundServer::Impl> impl, TaskRunner& runner,
                        std::function<void(std::uint64_t)> onConsumed,
                        std::function<void(int)> onFailure)
        : impl_(std::move(impl)),
          runner_(runner),
          onConsumed_(std::move(onConsumed)),
          onFailure_(std::move(onFailure)) {}

    ~PulsePlaybackStream() override {
        if (impl_->loop == nullptr) return;
        pa_threaded_mainloop_lock(impl_->loop);
        if (stream_ != nullptr) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        pa_threaded_mainloop_unlock(impl_->loop);
    }

    // Under the loop lock.
    int open(const SoundPlaybackStreamRequest& request) {
        pa_context* context = impl_->context;
        if (context == nullptr || pa_context_get_state(context) != PA_CONTEXT_READY) {
            return PA_ERR_CONNECTIONREFUSED;
        }
        // The request names a sink by index but libpulse connects by name, so the name is looked
        // up in the published snapshot. It is copied out because the sink pointer is valid only
        // while stateMutex is held. With no snapshot, or no such sink in it, the open fails.
        std::string sinkName;
        {
            std::lock_guard lock(impl_->stateMutex);
            const SoundServerSink* sink =
                impl_->published ? impl_->published->sink(request.sink) : nullptr;
            if (sink == nullptr) return PA_ERR_NOENTITY;
            sinkName = sink->name;
        }
        // Checked before the count is narrowed to eight bits, where 257 would turn into 1 and pass
        // unnoticed.
        if (request.channelCount == 0 || request.channelCount > PA_CHANNELS_MAX) {
            return PA_ERR_INVALID;
        }
        sampleFormat_ = {PA_SAMPLE_FLOAT32LE, request.sampleRate,
                         static_cast<std::uint8_t>(request.channelCount)};
        rate_ = request.sampleRate;
        volume_ = request.volume;
        pa_channel_map map;
        pa_channel_map_init_auto(&map, sampleFormat_.channels, PA_CHANNEL_MAP_DEFAULT);
        pa_proplist* props = pa_proplist_new();
        for (const auto& [key, value] : request.properties) {
            pa_proplist_sets(props, key.c_str(), value.c_str());
        }
        stream_ = pa_stream_new_with_proplist(context, request.streamName.c_str(), &sampleFormat_,
                                              &map, props);
        pa_proplist_free(props);
        if (stream_ == nullptr) return pa_context_errno(context);
        pa_stream_set_state_callback(stream_, &PulsePlaybackStream::onState, this);
        pa_stream_set_write_callback(stream_, &PulsePlaybackStream::onProgress, this);
        pa_stream_set_latency_update_callback(stream_, &PulsePlaybackStream::onTiming, this);
        const std::size_t frame = pa_frame_size(&sampleFormat_);
        // Bytes in a millisecond, rounded down: 48000 Hz stereo float gives 8 * 48000 / 1000 =
        // 384. The buffer then holds up to 1,152,000 bytes, or three seconds, and the server asks
        // for more in steps of at least 1920 bytes, or 5 ms.
        const std::size_t perMillisecond = frame * request.sampleRate / 1000;
        // A short target keeps the sink's own latency low; what the caller
        // queues beyond it waits in the stream's buffer. No prebuffering:
        // the first frame plays the moment the stream is uncorked.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(perMillisecond * 3000);
        attr.tlength = static_cast<std::uint32_t>(perMillisecond *
                                                  PulseSoundServer::kPlaybackTargetMilliseconds);
        attr.prebuf = 0;
        attr.minreq = static_cast<std::uint32_t>(perMillisecond * 5);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        pa_cvolume volume;
        // PulseAudio's volume scale is cubic, so a linear gain has to be converted: 0.5 becomes
        // about 79 percent of the normal volume, not 50.
        pa_cvolume_set(&volume, sampleFormat_.channels, pa_sw_volume_from_linear(volume_));
        // Starting corked matches the initial value of corked_. The variable rate flag is what
        // allows setSampleRate to work later, and the timing flags feed consumedFrames and
        // latencyNanoseconds.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_VARIABLE_RATE | PA_STREAM_ADJUST_LATENCY |
            PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_playback(stream_, sinkName.c_str(), &attr, flags, &volume, nullptr) <
            0) {
            return pa_context_errno(context);
        }
        return 0;
    }

    std::optional<std::uint32_t> index() const override {
        Locked lock(*this);
        if (!isReady()) return std::nullopt;
        return pa_stream_get_index(stream_);
    }

    // Takes interleaved samples and refuses a count that does not make whole frames. 960 samples
    // of stereo add 480 to written_, whether they went to the server or wait in pending_; a failed
    // write adds nothing.
    int write(std::span<const float> frames) override {
        Locked lock(*this);
        const std::size_t channels = sampleFormat_.channels;
        if (stream_ == nullptr || channels == 0 || frames.size() % channels != 0) {
            return PA_ERR_INVALID;
        }
        if (!isReady()) {
            // A failed stream does not become ready again, so frames queued for it would wait for
            // a handover that never comes.
            if (failed_) return PA_ERR_BADSTATE;
            pending_.insert(pending_.end(), frames.begin(), frames.end());
        } else if (pa_stream_write(stream_, frames.data(), frames.size_bytes(), nullptr, 0,
                                   PA_SEEK_RELATIVE) < 0) {
            return pa_context_errno(pa_stream_get_context(stream_));
        }
        written_ += frames.size() / channels;
        return 0;
    }

    void setCorked(bool corked) override {
        Locked lock(*this);
        // Stored in either case: onReady reads it to decide whether to uncork, and
        // latencyNanoseconds reads it to know whether time has been playing the queue down.
        corked_ = corked;
        if (isReady()) unref(pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr));
    }

    void setVolume(double linear) override {
        Locked lock(*this);
        volume_ = linear;
        if (isReady()) applyVolume();
    }

    void setSampleRate(std::uint32_t rate) override {
        Locked lock(*this);
        rate_ = rate;
        if (isReady()) unref(pa_stream_update_sample_rate(stream_, rate, nullptr, nullptr));
    }

    // Before the stream is ready, only the written count and the time are filled in. Afterwards
    // the consumed count and the latency both come from the last timing report.
    SoundPlaybackPosition position() const override {
        Locked lock(*this);
        SoundPlaybackPosition position;
        position.writtenFrames = written_;
        position.measuredAtNanoseconds = monotonicNanoseconds();
        if (!isReady()) return position;
        position.consumedFrames = consumedFrames();
        // The request is answered later on the loop's thread, which this call holds off by its
        // lock. The latency below therefore still rests on the old report, and the new one serves
        // later calls.
        refreshTimingIfOld();
        position.latencyNanoseconds = latencyNanoseconds();
        return position;
    }

private:
    // Holds the loop lock for a scope, so the early returns in the public methods all release it.
    // Private methods run with the lock already held, or on the loop's thread.
    struct Locked {
        explicit Locked(const PulsePlaybackStream& s) : loop(s.impl_->loop) {
            pa_threaded_mainloop_lock(loop);
        }
        ~Locked() { pa_threaded_mainloop_unlock(loop); }
        pa_threaded_mainloop* loop;
    };

    static void unref(pa_operation* o) {
        if (o != nullptr) pa_operation_unref(o);
    }

    bool isReady() const {
        return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    std::uint64_t consumedFrames() const {
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        // Without a usable read index the last reported count is given, so the position does not
        // fall back to zero. In reportConsumed that value compares equal and nothing is sent.
        if (timing == nullptr || timing->read_index_corrupt || timing->read_index < 0) {
            return reportedConsumed_;
        }
        // The index is in bytes: 76,800 bytes of stereo float are 9600 frames.
        return static_cast<std::uint64_t>(timing->read_index) / pa_frame_size(&sampleFormat_);
    }

    // What is queued past the server's read index plus the sink's own
    // latency, less what has played since that report. Worked out here
    // rather than by the library's interpolated clock: that clock runs on
    // while a fresh stream waits corked, and as it never runs backwards it
    // then stands still after the uncork, reporting no latency at all
    // until the read index has caught up with it.
    std::optional<std::int64_t> latencyNanoseconds() const {
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        if (timing == nullptr || timing->write_index_corrupt || timing->read_index_corrupt) {
            return std::nullopt;
        }
        // The stream's own spec follows a rate change, while sampleFormat_ keeps the rate given at
        // open. Converting bytes to time needs the current one.
        const pa_sample_spec* format = pa_stream_get_sample_spec(stream_);
        const std::int64_t queuedBytes = std::max<std::int64_t>(
            timing->write_index - std::max<std::int64_t>(timing->read_index, 0), 0);
        const auto queued = static_cast<std::int64_t>(
            pa_bytes_to_usec(static_cast<std::uint64_t>(queuedBytes), format));
        std::int64_t played = 0;
        if (timing->playing != 0 && !corked_) {
            timeval now{};
            pa_gettimeofday(&now);
            // Bounded by the queue, because once the queue has run dry, further elapsed time has
            // played nothing from it.
            played = std::clamp<std::int64_t>(pa_timeval_diff(&now, &timing->timestamp) +
                                                  static_cast<std::int64_t>(timing->transport_usec),
                                              0, queued);
        }
        return (queued - played + static_cast<std::int64_t>(timing->sink_usec)) * 1000;
    }

    // The server's own timing updates grow sparse (up to 1.5 s apart); the
    // caller reads the position before every chunk, so it asks for a fresh
    // report whenever the last is older than 50 ms.
    void refreshTimingIfOld() const {
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        if (timing != nullptr) {
            timeval now{};
            pa_gettimeofday(&now);
            if (pa_timeval_diff(&now, &timing->timestamp) < 50'000) return;
        }
        // One request at a time. Without this flag, a caller polling quickly would send a new one
        // on each call until the first reply came.
        if (timingRequested_) return;
        timingRequested_ = true;
        unref(pa_stream_update_timing_info(stream_, &PulsePlaybackStream::onTimingUpdated,
                                           const_cast<PulsePlaybackStream*>(this)));
    }
    // The success argument is ignored: after a failed update the flag is cleared too, so a later
    // position call may ask again.
    static void onTimingUpdated(pa_stream*, int, void* data) {
        static_cast<PulsePlaybackStream*>(data)->timingRequested_ = false;
    }

    // Volume belongs to the sink input on the server, so it is set through the context with the
    // stream's index. That index exists only once the stream is ready.
    void applyVolume() {
        pa_cvolume volume;
        pa_cvolume_set(&volume, sampleFormat_.channels, pa_sw_volume_from_linear(volume_));
        unref(pa_context_set_sink_input_volume(pa_stream_get_context(stream_),
                                               pa_stream_get_index(stream_), &volume, nullptr,
                                               nullptr));
    }

    // The stream is ready: hand over what waited, in the order it came.
    void onReady() {
        if (!pending_.empty()) {
            pa_stream_write(stream_, pending_.data(), pending_.size() * sizeof(float), nullptr, 0,
                            PA_SEEK_RELATIVE);
            pending_.clear();
        }
        // The stream was connected at the rate in sampleFormat_, so a request is needed only if
        // setSampleRate was called in the meantime, for example with 48010 on a stream opened at
        // 48000.
        if (rate_ != sampleFormat_.rate) {
            unref(pa_stream_update_sample_rate(stream_, rate_, nullptr, nullptr));
        }
        // Comes last, so the waiting frames and the rate are handed over before sound starts.
        // There is nothing to send for a stream that should stay corked, as it was connected that
        // way.
        if (!corked_) unref(pa_stream_cork(stream_, 0, nullptr, nullptr));
    }

    static void onState(pa_stream* s, void* data) {
        auto* self = static_cast<PulsePlaybackStream*>(data);
        const auto state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY) {
            self->onReady();
        } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            // Set on the loop's thread under its lock, so the next write sees it and refuses the
            // frames.
            self->failed_ = true;
            const int error = pa_context_errno(pa_stream_get_context(s));
            if (self->onFailure_) {
                self->runner_.post([done = self->onFailure_, error] { done(error); });
            }
        }
    }

    // Both the server's requests for more and its timing updates say the
    // read index may have moved; only a move is passed on.
    static void onProgress(pa_stream*, std::size_t, void* data) {
        static_cast<PulsePlaybackStream*>(data)->reportConsumed();
    }
    static void onTiming(pa_stream*, void* data) {
        static_cast<PulsePlaybackStream*>(data)->reportConsumed();
    }

    // Passes on the total number of frames consumed so far, not the step since the last report:
    // 9600, then 10,080. A receiver that wants the step must subtract.
    void reportConsumed() {
        if (!isReady()) return;
        const std::uint64_t consumed = consumedFrames();
        if (consumed == reportedConsumed_) return;
        reportedConsumed_ = consumed;
        if (onConsumed_) runner_.post([done = onConsumed_, consumed] { done(consumed); });
    }

    std::shared_ptr<PulseSoundServer::Impl> impl_;
    TaskRunner& runner_;
    std::function<void(std::uint64_t)> onConsumed_;
    std::function<void(int)> onFailure_;
    pa_sample_spec sampleFormat_{};
    pa_stream* stream_ = nullptr;
    // Under the loop lock.
    std::vector<float> pending_;
    // Frames accepted by write, including those still in pending_.
    std::uint64_t written_ = 0;
    std::uint64_t reportedConsumed_ = 0;
    // What the caller last asked for, which before the ready state may differ from what the server
    // has.
    bool corked_ = true;
    bool failed_ = false;
    mutable bool timingRequested_ = false;
    double volume_ = 1;
    std::uint32_t rate_ = 0;
};

}  // namespace

PulseSoundServer::PulseSoundServer(TaskRunner& runner, std::string applicationName)
    : impl_(std::make_shared<Impl>(runner, std::move(applicationName))) {
    impl_->loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(impl_->loop, "quorvel-pulse");
    // The lock is taken before the thread starts, so no callback can run until connect has
    // finished setting up the context.
    pa_threaded_mainloop_lock(impl_->loop);
    pa_threaded_mainloop_start(impl_->loop);
    impl_->connect();
    pa_threaded_mainloop_unlock(impl_->loop);
}

// Calls still waiting are completed with an error through the runner, so the runner must outlive
// this object. The retry timer is freed by hand because it belongs to the loop's API, which is
// about to go.
PulseSoundServer::~PulseSoundServer() {
    pa_threaded_mainloop_lock(impl_->loop);
    if (impl_->retry != nullptr) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(impl_->loop);
        api->time_free(impl_->retry);
        impl_->retry = nullptr;
    }
    impl_->dropContext();
    pa_threaded_mainloop_unlock(impl_->loop);
    // Stopping waits for the loop's thread to end, and that thread needs the lock to finish, so
    // the lock must be released first.
    pa_threaded_mainloop_stop(impl_->loop);
    pa_threaded_mainloop_free(impl_->loop);
    // Streams that still share impl_ see the null loop in their destructors and return without
    // touching libpulse.
    impl_->loop = nullptr;
}

// Returns a copy, so the caller can read it without a lock. It is empty until the first listing
// round has ended, and again after the connection is lost. Only stateMutex is taken, so this does
// not wait for the loop.
std::optional<SoundServerSnapshot> PulseSoundServer::snapshot() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->published;
}

std::uint64_t PulseSoundServer::addChangeHandler(std::function<void()> handler) {
    return impl_->changeHandlers.add(std::move(handler));
}

void PulseSoundServer::removeChangeHandler(std::uint64_t id) {
    impl_->changeHandlers.remove(id);
}

void PulseSoundServer::loadModule(const std::string& name, const std::string& argument,
                                  std::function<void(std::optional<std::uint32_t>, int)> done) {
    // The lambda may capture the arguments by reference because call runs it before returning, or
    // not at all.
    impl_->call(std::move(done), [&](Impl::PendingCall* call) {
        return pa_context_load_module(impl_->context, name.c_str(), argument.c_str(),
                                      &Impl::onIndex, call);
    });
}

// The shared call machinery reports an index and an error; the wrapper drops the index, which has
// no meaning for a yes-or-no reply. The four methods that follow use the same shape.
void PulseSoundServer::unloadModule(std::uint32_t index, SoundServerCompletion done) {
    impl_->call([d = orNothing(std::move(done))](auto, int e) { d(e); },
                [&](Impl::PendingCall* call) {
                    return pa_context_unload_module(impl_->context, index, &Impl::onSuccess, call);
                });
}

void PulseSoundServer::moveSinkInput(std::uint32_t input, std::uint32_t sink,
                                     SoundServerCompletion done) {
    impl_->call([d = orNothing(std::move(done))](auto, int e) { d(e); },
                [&](Impl::PendingCall* call) {
                    return pa_context_move_sink_input_by_index(impl_->context, input, sink,
                                                               &Impl::onSuccess, call);
                });
}

void PulseSoundServer::setSinkMute(std::uint32_t sink, bool muted, SoundServerCompletion done) {
    impl_->call([d = orNothing(std::move(done))](auto, int e) { d(e); },
                [&](Impl::PendingCall* call) {
                    return pa_context_set_sink_mute_by_index(impl_->context, sink, muted ? 1 : 0,
                                                             &Impl::onSuccess, call);
                });
}

void PulseSoundServer::setDefaultSink(const std::string& name, SoundServerCompletion done) {
    impl_->call([d = orNothing(std::move(done))](auto, int e) { d(e); },
                [&](Impl::PendingCall* call) {
                    return pa_context_set_default_sink(impl_->context, name.c_str(),
                                                       &Impl::onSuccess, call);
                });
}

void PulseSoundServer::suspendSink(std::uint32_t sink, bool suspended, SoundServerCompletion done) {
    impl_->call([d = orNothing(std::move(done))](auto, int e) { d(e); },
                [&](Impl::PendingCall* call) {
                    return pa_context_suspend_sink_by_index(impl_->context, sink, suspended ? 1 : 0,
                                                            &Impl::onSuccess, call);
                });
}

// A stream returned here has been requested but may not be running yet; a later failure arrives
// through onFailure. If the request itself fails, the result is null and the error is posted to
// the given runner, not reported inside this call.
std::unique_ptr<SoundRecordStream> PulseSoundServer::openRecordStream(
    const SoundRecordStreamRequest& request, TaskRunner& runner,
    std::function<void(SoundCaptureFragment)> onFragment, std::function<void(int)> onFailure) {
    // onFailure is copied here, not moved, because the error path below still needs it.
    auto stream =
        std::make_unique<PulseRecordStream>(impl_, runner, std::move(onFragment), onFailure);
    pa_threaded_mainloop_lock(impl_->loop);
    const int error = stream->open(request);
    pa_threaded_mainloop_unlock(impl_->loop);
    if (error != 0) {
        if (onFailure) runner.post([onFailure, error] { onFailure(error); });
        return nullptr;
    }
    return stream;
}

// Follows the same path as openRecordStream. The returned stream takes frames at once but stays
// silent until setCorked(false), since it is opened corked.
std::unique_ptr<SoundPlaybackStream> PulseSoundServer::openPlaybackStream(
    const SoundPlaybackStreamRequest& request, TaskRunner& runner,
    std::function<void(std::uint64_t)> onConsumed, std::function<void(int)> onFailure) {
    auto stream =
        std::make_unique<PulsePlaybackStream>(impl_, runner, std::move(onConsumed), onFailure);
    pa_threaded_mainloop_lock(impl_->loop);
    const int error = stream->open(request);
    pa_threaded_mainloop_unlock(impl_->loop);
    if (error != 0) {
        if (onFailure) runner.post([onFailure, error] { onFailure(error); });
        return nullptr;
    }
    return stream;
}

}  // namespace quorvel
