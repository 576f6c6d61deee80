/*
 * Encodes captured pictures to H.264 or HEVC with libavcodec, on a VAAPI device if a probe frame
 * came out of one, else with libx264 or libx265. encode() puts a picture through the input gate
 * and posts the admitted one to the queue; there encodeNow() applies waiting settings, converts,
 * sends, and drains the packets to the owner. Each finished frame frees its slot, which posts the
 * picture that waited. The gate and the waiting settings have a lock each, while the codec is
 * worked on in queue jobs. A count shared by the whole process limits how many encoders exist at
 * once.
 */
#include "hostkit/video/libavcodec_low_latency_video_encoder.hpp"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "core/protocol/protocol_validation_error.hpp"
#include "hostkit/video/swscale_frame_converter.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace quorvel {

namespace {

std::mutex& leaseMutex() {
    static std::mutex mutex;
    return mutex;
}
// Read and changed only with leaseMutex() held.
int& leaseCount() {
    static int count = 0;
    return count;
}

[[noreturn]] void fail(VideoEncoderErrorCase errorCase, int status = 0, std::string name = {}) {
    throw VideoEncoderError(errorCase, status, std::move(name));
}

AVPixelFormat softwareFormatFor(const LowLatencyVideoEncoder::Configuration& c, bool vaapi) {
    // NV12 on VAAPI matches the sw_format of the surface pool made in Codec::open(), which the
    // upload copies into. H.264 gets NV12 whatever tenBit says.
    if (vaapi || c.codec == VideoCodec::h264) return AV_PIX_FMT_NV12;
    return c.tenBit ? AV_PIX_FMT_YUV420P10 : AV_PIX_FMT_YUV420P;
}

// Half the computer's cores, 2 to 4: up to four streams encode side by side.
int sliceThreadCount() {
    // hardware_concurrency() may return 0 when it cannot tell, and the clamp then gives 2. With 6
    // it gives 3, with 16 it gives 4.
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency() / 2), 2, 4);
}

std::vector<std::string> renderNodes() {
    std::vector<std::string> nodes;
    // A directory that cannot be opened counts as having no nodes, so the caller falls back to
    // software.
    if (DIR* directory = opendir("/dev/dri")) {
        while (dirent* entry = readdir(directory)) {
            if (std::strncmp(entry->d_name, "renderD", 7) == 0) {
                nodes.push_back(std::string("/dev/dri/") + entry->d_name);
            }
        }
        closedir(directory);
    }
    // readdir() promises no order; sorting makes the probe try the nodes in the same order each
    // time.
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

}  // namespace

std::unique_ptr<HardwareEncoderResourceLease> HardwareEncoderResourceLease::acquire() {
    std::lock_guard lock(leaseMutex());
    // The check and the increment share one lock, so two encoders starting together cannot both
    // take the last slot.
    if (leaseCount() >= VideoEncoderError::kConcurrentSessionLimit) {
        fail(VideoEncoderErrorCase::concurrentSessionLimitReached,
             VideoEncoderError::kConcurrentSessionLimit);
    }
    ++leaseCount();
    return std::unique_ptr<HardwareEncoderResourceLease>(new HardwareEncoderResourceLease());
}

HardwareEncoderResourceLease::~HardwareEncoderResourceLease() {
    std::lock_guard lock(leaseMutex());
    --leaseCount();
}

int HardwareEncoderResourceLease::liveCount() {
    std::lock_guard lock(leaseMutex());
    return leaseCount();
}

// Everything libavcodec: the codec context, the conversion into the codec's
// pixel format, the frame and packet it reuses, and the presentation times of
// the frames inside.
struct LowLatencyVideoEncoder::Codec {
    std::string name;
    bool vaapi = false;
    // True for libx264 alone: a new bitrate is then written into the open context instead of
    // reopening the codec.
    bool updatesBitrateInPlace = false;
    AVCodecContext* context = nullptr;
    AVBufferRef* device = nullptr;
    AVFrame* frame = nullptr;
    // Used with VAAPI only: the surface that the software frame is uploaded to, replaced for every
    // picture.
    AVFrame* hardwareFrame = nullptr;
    AVPacket* packet = nullptr;
    SwscaleFrameConverter converter;
    AVPixelFormat softwareFormat = AV_PIX_FMT_NONE;
    // Counts pictures, not time: the codec sees evenly spaced frames, and the real capture times
    // wait in `times`.
    std::int64_t nextPts = 0;
    // Pairs of pts and capture time in the order sent, one for each frame the codec accepted and
    // has not returned yet.
    std::deque<std::pair<std::int64_t, MediaTime>> times;
    // Counts the key frame itself, so it is 1 right after one.
    int framesSinceKeyFrame = 0;
    bool keyFrameSent = false;

    // The libav free functions accept null members, so a codec that open() gave up halfway is
    // released by the same code.
    ~Codec() {
        av_packet_free(&packet);
        av_frame_free(&hardwareFrame);
        av_frame_free(&frame);
        avcodec_free_context(&context);
        av_buffer_unref(&device);
    }

    // A render node selects VAAPI, none selects software. Any step that fails throws
    // VideoEncoderError, and the unique_ptr frees what was built so far.
    static std::unique_ptr<Codec> open(const Configuration& c,
                                       const std::optional<std::string>& renderNode) {
        auto codec = std::make_unique<Codec>();
        codec->vaapi = renderNode.has_value();
        if (codec->vaapi) {
            codec->name = c.codec == VideoCodec::h264 ? "h264_vaapi" : "hevc_vaapi";
        } else {
            codec->name = c.codec == VideoCodec::h264 ? "libx264" : "libx265";
        }
        codec->updatesBitrateInPlace = codec->name == "libx264";
        const AVCodec* encoder = avcodec_find_encoder_by_name(codec->name.c_str());
        if (!encoder) fail(VideoEncoderErrorCase::sessionCreationFailed, AVERROR_ENCODER_NOT_FOUND);
        codec->context = avcodec_alloc_context3(encoder);
        if (!codec->context) fail(VideoEncoderErrorCase::sessionCreationFailed, AVERROR(ENOMEM));
        AVCodecContext* context = codec->context;
        // Two seconds of frames between key frames: 120 at 60 fps. encodeNow() counts to the same
        // interval itself.
        const int interval = std::max(1, 2 * c.framesPerSecond);
        context->width = c.width;
        context->height = c.height;
        // One tick is one frame, which is why pts can be a plain counter.
        context->time_base = AVRational{1, c.framesPerSecond};
        context->framerate = AVRational{c.framesPerSecond, 1};
        context->bit_rate = c.averageBitrate;
        context->rc_max_rate = c.averageBitrate;
        // Half a second of bits: 8,000,000 bit/s gives a buffer of 4,000,000. The cap is there
        // because the field is an int.
        context->rc_buffer_size =
            static_cast<int>(std::min<std::int64_t>(c.averageBitrate / 2, INT32_MAX));
        // Without B-frames packets leave in the order the frames went in, and none waits for a
        // later picture.
        context->max_b_frames = 0;
        context->gop_size = interval;
        // These four only label the stream as limited-range BT.709; the converted pixels have to
        // agree with them.
        context->color_primaries = AVCOL_PRI_BT709;
        context->color_trc = AVCOL_TRC_BT709;
        context->colorspace = AVCOL_SPC_BT709;
        context->color_range = AVCOL_RANGE_MPEG;
        codec->softwareFormat = softwareFormatFor(c, codec->vaapi);

        AVDictionary* options = nullptr;
        const char* preset = c.preset == Preset::ultrafast ? "ultrafast" : "veryfast";
        if (codec->vaapi) {
            int status = av_hwdevice_ctx_create(&codec->device, AV_HWDEVICE_TYPE_VAAPI,
                                                renderNode->c_str(), nullptr, 0);
            if (status < 0) fail(VideoEncoderErrorCase::sessionCreationFailed, status);
            AVBufferRef* frames = av_hwframe_ctx_alloc(codec->device);
            if (!frames) fail(VideoEncoderErrorCase::sessionCreationFailed, AVERROR(ENOMEM));
            auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
            framesContext->format = AV_PIX_FMT_VAAPI;
            framesContext->sw_format = AV_PIX_FMT_NV12;
            framesContext->width = c.width;
            framesContext->height = c.height;
            framesContext->initial_pool_size = 8;
            status = av_hwframe_ctx_init(frames);
            if (status < 0) {
                // Until the context takes it over below, this reference is ours to drop;
                // afterwards avcodec_free_context() does it.
                av_buffer_unref(&frames);
                fail(VideoEncoderErrorCase::sessionCreationFailed, status);
            }
            context->hw_frames_ctx = frames;
            context->pix_fmt = AV_PIX_FMT_VAAPI;
            av_dict_set(&options, "async_depth", "1", 0);
            // With 0 every intra frame is an IDR frame, so a requested key frame is one a receiver
            // can start from.
            av_dict_set_int(&options, "idr_interval", 0, 0);
        } else {
            context->pix_fmt = codec->softwareFormat;
            av_dict_set(&options, "preset", preset, 0);
            av_dict_set(&options, "tune", "zerolatency", 0);
            // encodeNow() asks for a key frame by picture type I; without this option the encoder
            // could answer with an I-frame that is not an IDR frame.
            av_dict_set(&options, "forced-idr", "1", 0);
            if (c.codec == VideoCodec::h264) {
                av_dict_set(&options, "x264-params", "scenecut=0:open-gop=0", 0);
                // Sliced threads: every thread codes a band of the same frame,
                // so more threads shorten each frame and add no frame of delay.
                // libavcodec's default thread type would turn them into frame
                // threads, each holding a frame back.
                context->thread_type = FF_THREAD_SLICE;
                context->thread_count = sliceThreadCount();
            } else {
                // repeat-headers puts the parameter sets in front of every key frame, so a
                // receiver can join at any of them. A single frame thread keeps x265 from holding
                // frames back to code several at once.
                const std::string params = "keyint=" + std::to_string(interval) +
                                           ":scenecut=0:open-gop=0:bframes=0:repeat-headers=1:"
                                           "log-level=error:frame-threads=1";
                av_dict_set(&options, "x265-params", params.c_str(), 0);
                if (c.tenBit) context->profile = FF_PROFILE_HEVC_MAIN_10;
            }
        }
        const int status = avcodec_open2(context, encoder, &options);
        // avcodec_open2() leaves the options it did not know in the dictionary, so it is freed
        // before the status can throw.
        av_dict_free(&options);
        if (status < 0) fail(VideoEncoderErrorCase::sessionCreationFailed, status);

        codec->frame = av_frame_alloc();
        codec->packet = av_packet_alloc();
        if (!codec->frame || !codec->packet) {
            fail(VideoEncoderErrorCase::sessionCreationFailed, AVERROR(ENOMEM));
        }
        // Format and size must be set first: av_frame_get_buffer() computes the planes from them.
        codec->frame->format = codec->softwareFormat;
        codec->frame->width = c.width;
        codec->frame->height = c.height;
        const int buffer = av_frame_get_buffer(codec->frame, 0);
        if (buffer < 0) fail(VideoEncoderErrorCase::sessionCreationFailed, buffer);
        return codec;
    }

    // Converts the captured picture into the codec's frame at the codec's size;
    // an AVERROR when the sample's layout does not describe its pixels.
    int fill(const VideoSampleBuffer& sample) {
        // The codec may still hold a reference to the buffer of the previous picture. This gives
        // the frame a buffer of its own in that case, so the new picture does not overwrite one
        // being encoded.
        const int writable = av_frame_make_writable(frame);
        if (writable < 0) return writable;
        return converter.convert(sample, frame);
    }
};

// Tries each render node with a real small encode, because a driver may open and still produce
// nothing. The first node that yields a packet wins; if none does, renderNode stays empty and the
// reason is that of the last node tried. The result, failure included, is kept for the life of the
// process, and the lock is held throughout, so callers at the same time wait for one probe.
VaapiProbeResult probeVaapiEncoder(VideoCodec videoCodec) {
    static std::mutex mutex;
    static std::map<VideoCodec, VaapiProbeResult> results;
    std::lock_guard lock(mutex);
    if (auto found = results.find(videoCodec); found != results.end()) return found->second;
    VaapiProbeResult result;
    const auto nodes = renderNodes();
    if (nodes.empty()) result.reason = "no render node (/dev/dri/renderD*)";
    for (const std::string& node : nodes) {
        try {
            LowLatencyVideoEncoder::Configuration c;
            c.width = 320;
            c.height = 240;
            c.framesPerSecond = 30;
            c.averageBitrate = 1'000'000;
            c.codec = videoCodec;
            auto codec = LowLatencyVideoEncoder::Codec::open(c, node);
            codec->hardwareFrame = av_frame_alloc();
            // A black picture: luma 16, and 128 for the interleaved chroma plane, which has half
            // the rows, 120 for 240.
            std::memset(codec->frame->data[0], 16,
                        static_cast<std::size_t>(codec->frame->linesize[0]) * 240);
            std::memset(codec->frame->data[1], 128,
                        static_cast<std::size_t>(codec->frame->linesize[1]) * 120);
            int status =
                av_hwframe_get_buffer(codec->context->hw_frames_ctx, codec->hardwareFrame, 0);
            if (status >= 0)
                status = av_hwframe_transfer_data(codec->hardwareFrame, codec->frame, 0);
            if (status >= 0) status = avcodec_send_frame(codec->context, codec->hardwareFrame);
            // A null frame ends the stream, so an encoder that would hold its first frame back
            // must hand it out now.
            if (status >= 0) status = avcodec_send_frame(codec->context, nullptr);
            if (status >= 0) status = avcodec_receive_packet(codec->context, codec->packet);
            if (status >= 0 && codec->packet->size > 0) {
                result.renderNode = node;
                result.reason.clear();
                break;
            }
            result.reason =
                node + " encodes no probe frame (AVERROR " + std::to_string(status) + ")";
        } catch (const VideoEncoderError& error) {
            // A node that cannot be opened only leaves its reason; the loop goes on to the next.
            result.reason = node + ": " + error.description();
        }
    }
    results[videoCodec] = result;
    return result;
}

LowLatencyVideoEncoder::LowLatencyVideoEncoder(const Configuration& configuration,
                                               std::shared_ptr<TaskRunner> queue)
    : configuration_(configuration),
      accessUnits_(configuration.codec),
      keyFrameInterval_(std::max(1, 2 * configuration.framesPerSecond)),
      queue_(std::move(queue)) {
    // 4:2:0 chroma halves both sides, so odd sizes are refused: 1920 × 1080 passes, 1921 × 1080
    // does not.
    if (configuration.width < 2 || configuration.height < 2 || configuration.width % 2 != 0 ||
        configuration.height % 2 != 0 || configuration.framesPerSecond < 1) {
        fail(VideoEncoderErrorCase::sessionCreationFailed, AVERROR(EINVAL));
    }
    // Taken before any codec is opened, so an encoder over the limit fails without touching the
    // device.
    lease_ = HardwareEncoderResourceLease::acquire();
    std::optional<std::string> renderNode;
    if (configuration.backend == Backend::automatic) {
        // Without a working node this stays empty, and automatic then means software.
        renderNode = probeVaapiEncoder(configuration.codec).renderNode;
    }
    codec_ = Codec::open(configuration, renderNode);  // a throw releases the lease
    hardwareAccelerated_ = codec_->vaapi;
}

// Waits for the queue to run the stop, except on the queue itself, where the stop runs in place.
// Jobs that remain queued hold their own reference to the alive_ flag and do nothing once it is
// false.
LowLatencyVideoEncoder::~LowLatencyVideoEncoder() {
    shutdown();
    alive_->store(false);
    // A job posted after the stop may be running: the members stay until it
    // returns. Inside a job (the last owner let go in a callback) that job
    // checks alive_ itself once the callback returns.
    if (!onQueue()) runOnQueue([] {});
}

const std::string& LowLatencyVideoEncoder::codecName() const {
    static const std::string none;
    // The reference points into the codec, so it ends with a reopen or a stop; the static empty
    // name serves when there is no codec.
    return codec_ ? codec_->name : none;
}

int LowLatencyVideoEncoder::keyFrameInterval() const {
    return keyFrameInterval_.load();
}

std::size_t LowLatencyVideoEncoder::inFlightCount() const {
    std::lock_guard lock(inputLock_);
    return inputGate_.inFlightCount();
}

void LowLatencyVideoEncoder::post(std::function<void()> job) {
    // Jobs capture a bare `this`, so the flag is shared with them and tested before anything of
    // the encoder is touched.
    queue_->post([alive = alive_, job = std::move(job)] {
        if (alive->load()) job();
    });
}

void LowLatencyVideoEncoder::runOnQueue(const std::function<void()>& job) {
    // Waiting here for a job on the queue this code already occupies would never end. Elsewhere
    // the caller blocks until the job is done, which is what lets the lambda capture locals by
    // reference.
    if (onQueue()) {
        job();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    queue_->post([&] {
        job();
        done.set_value();
    });
    finished.wait();
}

void LowLatencyVideoEncoder::encode(VideoSampleBuffer sample, bool forceKeyFrame) {
    LatestFrameInputGate<PendingEncodeInput>::Submission submission;
    {
        std::lock_guard lock(inputLock_);
        submission = inputGate_.submit(PendingEncodeInput{std::move(sample), forceKeyFrame});
    }
    // Called outside the lock, so the owner may call back into the encoder. A picture neither
    // admitted nor dropping another now waits in the gate until finishInFlightFrame() fetches it.
    if (submission.dropped && onInputFrameDropped) onInputFrameDropped();
    if (submission.admitted) {
        post([this, input = std::move(*submission.admitted)]() mutable {
            encodeNow(std::move(input));
        });
    }
}

void LowLatencyVideoEncoder::updateBitrate(std::int64_t bitsPerSecond) {
    if (stopped_) fail(VideoEncoderErrorCase::sessionCreationFailed, -1);
    std::lock_guard lock(settingsLock_);
    // Only noted here: the next encodeNow() applies it, and of several calls before that the last
    // one counts.
    pendingBitrate_ = bitsPerSecond;
}

void LowLatencyVideoEncoder::updateExpectedFrameRate(int framesPerSecond) {
    if (framesPerSecond < 15 || framesPerSecond > 240) {
        throw ProtocolValidationError(ProtocolValidationErrorCase::invalidRefreshRate);
    }
    if (stopped_) fail(VideoEncoderErrorCase::sessionCreationFailed, -1);
    std::lock_guard lock(settingsLock_);
    pendingFrameRate_ = framesPerSecond;
    // Takes effect at once, ahead of the codec's own change; it is atomic because it is read
    // without this lock.
    keyFrameInterval_ = 2 * framesPerSecond;
}

void LowLatencyVideoEncoder::report(const VideoEncoderError& error) {
    if (onError) onError(failureOf(error));
}

// Returns false only when the encoder was destroyed from a callback during the drain; the caller
// must then touch no member. A failed change is reported and still returns true, as the old codec
// goes on working.
bool LowLatencyVideoEncoder::applyPendingSettings() {
    std::optional<std::int64_t> bitrate;
    std::optional<int> frameRate;
    {
        std::lock_guard lock(settingsLock_);
        // Taken out, not copied: a value that fails is not tried again with every frame.
        bitrate = std::exchange(pendingBitrate_, std::nullopt);
        frameRate = std::exchange(pendingFrameRate_, std::nullopt);
    }
    // The stream hands over its bitrate with every statistics sample; only a
    // value that differs from the running one touches the codec.
    if (bitrate == configuration_.averageBitrate) bitrate.reset();
    if (frameRate == configuration_.framesPerSecond) frameRate.reset();
    if (!codec_ || (!bitrate && !frameRate)) return true;
    Configuration next = configuration_;
    if (bitrate) next.averageBitrate = *bitrate;
    if (frameRate) next.framesPerSecond = *frameRate;
    // A new frame rate changes the time base and the key-frame interval, which are fixed at
    // opening, so it takes the slower way.
    if (!frameRate && codec_->updatesBitrateInPlace) {
        // libx264 reconfigures its rate control at the next frame.
        codec_->context->bit_rate = next.averageBitrate;
        codec_->context->rc_max_rate = next.averageBitrate;
        codec_->context->rc_buffer_size =
            static_cast<int>(std::min<std::int64_t>(next.averageBitrate / 2, INT32_MAX));
        configuration_ = next;
        return true;
    }
    // What the codec cannot change in place reopens it; its first frame is a
    // key frame with its parameter sets. The frames already inside the old
    // codec leave first, so a reopen loses none of them.
    std::unique_ptr<Codec> reopened;
    try {
        std::optional<std::string> node;
        if (codec_->vaapi) node = probeVaapiEncoder(configuration_.codec).renderNode;
        // Opened before the old codec is let go, so a failure leaves a working encoder. For a
        // moment two codecs are open under one lease.
        reopened = Codec::open(next, node);
    } catch (const VideoEncoderError& error) {
        report(VideoEncoderError(VideoEncoderErrorCase::propertyConfigurationFailed, error.status(),
                                 frameRate ? "framerate" : "bit_rate"));
        return true;
    }
    const auto alive = alive_;
    Codec& old = *codec_;
    // The null frame makes the old codec give out all it holds. If a callback only stopped the
    // encoder, this returns true and encodeNow() finds no codec; if it destroyed the encoder, the
    // local `alive` is all that may still be read.
    if (avcodec_send_frame(old.context, nullptr) >= 0 && !receivePackets(old)) {
        return alive->load();
    }
    // Pts, capture times and the key-frame count start afresh with the new codec.
    codec_ = std::move(reopened);
    configuration_ = next;
    return true;
}

// Hands out every packet that is ready. False means a callback stopped or destroyed the encoder,
// so `codec` may be gone; true covers an empty codec, its end and a reported error alike.
bool LowLatencyVideoEncoder::receivePackets(Codec& codec) {
    while (true) {
        const int status = avcodec_receive_packet(codec.context, codec.packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
        if (status < 0) {
            report(VideoEncoderError(VideoEncoderErrorCase::encodeFailed, status));
            finishInFlightFrame();
            return true;
        }
        MediaTime time;
        // Finds the capture time by pts and drops older entries on the way. With 4, 5 and 6
        // waiting, a packet of pts 5 removes 4 and 5, takes the time of 5 and leaves 6.
        while (!codec.times.empty() && codec.times.front().first <= codec.packet->pts) {
            time = codec.times.front().second;
            codec.times.pop_front();
        }
        const bool isKey = (codec.packet->flags & AV_PKT_FLAG_KEY) != 0;
        // A key frame the codec chose by itself restarts the interval too.
        if (isKey) codec.framesSinceKeyFrame = 1;
        EncodedFrame encoded;
        const auto failure = accessUnits_.build(
            ByteView(codec.packet->data, static_cast<std::size_t>(codec.packet->size)), isKey,
            encoded.accessUnit);
        // The packet's bytes are released here, so the access unit must not point into them.
        av_packet_unref(codec.packet);
        if (failure) {
            report(VideoEncoderError(VideoEncoderErrorCase::dataExtractionFailed,
                                     AVERROR_INVALIDDATA));
        } else if (onEncodedFrame) {
            encoded.presentationTime = time;
            // A copy: the owner may release the encoder, and so this very
            // callback, from inside it.
            const auto deliver = onEncodedFrame;
            const auto alive = alive_;
            deliver(std::move(encoded));
            if (!alive->load()) return false;
        }
        // Runs after the delivery, so the frame holds its slot while the owner handles it; a slow
        // owner thereby slows the intake. A packet that could not be read frees its slot as well.
        finishInFlightFrame();
        if (codec_.get() != &codec) return false;  // stopped from the callback
    }
}

// Takes one admitted picture to the codec. Every way out past the settings step must free the
// picture's slot, here on failure or in receivePackets() once its packet leaves; a slot not
// returned would narrow the gate for good.
void LowLatencyVideoEncoder::encodeNow(PendingEncodeInput input) {
    if (!applyPendingSettings()) return;
    if (!codec_) {
        finishInFlightFrame();
        return;
    }
    if (!input.sample.hasCompleteImage()) {
        report(VideoEncoderError(VideoEncoderErrorCase::missingImageBuffer));
        finishInFlightFrame();
        return;
    }
    Codec& codec = *codec_;
    if (const int filled = codec.fill(input.sample); filled < 0) {
        report(VideoEncoderError(VideoEncoderErrorCase::encodeFailed, filled));
        finishInFlightFrame();
        return;
    }
    // The picture is in the codec's frame now: its buffer goes back to the
    // capture's pool before the encode, not after it.
    input.sample.pixels.reset();
    // At 30 fps the interval is 60: the key frame sets the count to 1, the 59 pictures after it
    // raise it to 60, and the next one is a key frame again.
    const bool key = input.forceKeyFrame || !codec.keyFrameSent ||
                     codec.framesSinceKeyFrame >= keyFrameInterval_.load();
    AVFrame* submitted = codec.frame;
    submitted->pts = codec.nextPts++;
    // The frame is reused, so the type is written each time; NONE leaves the choice to the codec.
    submitted->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    int status = 0;
    if (codec.vaapi) {
        // Drops only our reference; a surface the codec still reads stays alive, and the new
        // picture gets another from the pool.
        av_frame_free(&codec.hardwareFrame);
        codec.hardwareFrame = av_frame_alloc();
        status = codec.hardwareFrame
                     ? av_hwframe_get_buffer(codec.context->hw_frames_ctx, codec.hardwareFrame, 0)
                     : AVERROR(ENOMEM);
        if (status >= 0) status = av_hwframe_transfer_data(codec.hardwareFrame, codec.frame, 0);
        if (status >= 0) {
            // The codec is given the surface instead of the software frame, so the number and the
            // key-frame request must go with it.
            codec.hardwareFrame->pts = submitted->pts;
            codec.hardwareFrame->pict_type = submitted->pict_type;
            submitted = codec.hardwareFrame;
        }
    }
    if (status >= 0) status = avcodec_send_frame(codec.context, submitted);
    if (status < 0) {
        report(VideoEncoderError(VideoEncoderErrorCase::encodeFailed, status));
        finishInFlightFrame();
        return;
    }
    // Noted only for a frame the codec accepted, and before the drain, since its packet may come
    // out in that very call.
    codec.times.emplace_back(submitted->pts, input.sample.presentationTime);
    codec.framesSinceKeyFrame = key ? 1 : codec.framesSinceKeyFrame + 1;
    if (key) codec.keyFrameSent = true;

    // Stays last: after it the codec, or the encoder itself, may be gone.
    receivePackets(codec);
}

void LowLatencyVideoEncoder::finishInFlightFrame() {
    std::optional<PendingEncodeInput> next;
    {
        std::lock_guard lock(inputLock_);
        next = inputGate_.finishOne();
    }
    if (next) {
        // Posted, not called: this runs inside the receive loop, and a direct call would send a
        // new picture into the codec in the middle of it.
        post([this, input = std::move(*next)]() mutable { encodeNow(std::move(input)); });
    }
}

void LowLatencyVideoEncoder::shutdown() {
    // Set first, so setting updates fail from here on. Pictures still arriving find no codec and
    // merely pass through the gate. A second call finds nothing left to do.
    stopped_ = true;
    runOnQueue([this] { stopNow(); });
}

void LowLatencyVideoEncoder::stopNow() {
    if (auto codec = std::move(codec_)) {
        // Complete what is inside; its outputs leave as usual (a stop from
        // one of them finds the codec already taken).
        if (avcodec_send_frame(codec->context, nullptr) >= 0) {
            while (avcodec_receive_packet(codec->context, codec->packet) >= 0) {
                const bool isKey = (codec->packet->flags & AV_PKT_FLAG_KEY) != 0;
                EncodedFrame encoded;
                const auto failure = accessUnits_.build(
                    ByteView(codec->packet->data, static_cast<std::size_t>(codec->packet->size)),
                    isKey, encoded.accessUnit);
                av_packet_unref(codec->packet);
                if (!failure && onEncodedFrame) {
                    if (!codec->times.empty()) {
                        // Frames leave in the order sent, so the oldest time belongs to this
                        // packet.
                        encoded.presentationTime = codec->times.front().second;
                        codec->times.pop_front();
                    }
                    onEncodedFrame(std::move(encoded));
                }
            }
        }
    } else if (!lease_) {
        return;
    }
    {
        std::lock_guard lock(inputLock_);
        // Slots are not returned one by one during the drain. With the count at 0, a finishOne()
        // that comes later, from a loop whose callback stopped the encoder, does nothing.
        inputGate_.reset();
    }
    hardwareAccelerated_ = false;
    // The codec taken above closed at the end of its if, so in a plain stop the slot is offered to
    // others only after that.
    lease_.reset();
}

}  // namespace quorvel
