// quorvel-pipewire-producer: a PipeWire video source for the capture tests.
// It offers BGRx at one size and sends a buffer for each command it reads
// from a FIFO, one line each, so a test decides what every buffer holds:
//
//   frame SEED                the test picture of that seed
//   corrupted SEED            the picture, its header marked corrupted
//   past-maxsize SEED         the picture, its chunk claiming more than the buffer
//   short-stride SEED         rows 4 bytes shorter than the width
//   unasked-size SEED         only the upper half of the rows
//   empty X Y                 no picture, the pointer moved to (X, Y)
//   cursor X Y W H HX HY RGBA a W × H pointer picture of one colour, hot spot (HX, HY)
//   cursor-hidden X Y         the pointer hidden
//   cursor-malformed X Y      a pointer picture that lies past its metadata
//   stop                      leave
//
// It writes what happens to its standard output, one line each:
//
//   node 42          its node, once the daemon made it
//   streaming        linked to a consumer
//   sent frame 7     a command's buffer went out
//
// Usage: quorvel-pipewire-producer --remote SOCKET --size WxH --commands FIFO [--rate N]
#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>

#include "tests/support/pipewire_test_picture.hpp"

namespace {

// Largest side of a pointer picture, in pixels. writeCursor cuts bigger requests down to it and
// the metadata size below is worked out from it, so a drawn picture fits the space asked for.
constexpr std::uint32_t kCursorSide = 64;
// Both headers plus 64 × 64 pixels of 4 bytes, so 16384 bytes beyond the headers.
constexpr int kCursorMetaSize = static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) +
                                                 kCursorSide * kCursorSide * 4);

// The state every callback shares: main owns it on its stack and passes its address as user data.
// The callbacks all run on the main loop's thread, so nothing here is locked.
struct Producer {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_source* timer = nullptr;
    int width = 0;
    int height = 0;
    int rate = 60;
    int commands = -1;
    // Bytes read after the last newline, kept until the rest of that line arrives.
    std::string partial;
    // Whole command lines not yet sent, oldest first.
    std::deque<std::string> pending;
    bool announced = false;
};

// Flushes each line, since output to a pipe is otherwise held back and a waiting test would not
// see it.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Arms the timer to fire once, 5 ms from now; onTimer then starts another cycle. Arming it again
// only moves the expiry, so repeated calls do not pile up.
void retrySoon(Producer& producer) {
    timespec soon{0, 5'000'000};
    pw_loop_update_timer(pw_main_loop_get_loop(producer.loop), producer.timer, &soon, nullptr,
                         false);
}

// Writes the pointer metadata the command asks for; id 0 (no change) else.
void writeCursor(spa_buffer* buffer, const std::string& kind, std::istringstream& words) {
    // The metadata is there only when the consumer agreed to it; without it the buffer goes out
    // with no pointer information.
    spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_Cursor);
    if (meta == nullptr || meta->size < sizeof(spa_meta_cursor)) return;
    auto* cursor = static_cast<spa_meta_cursor*>(meta->data);
    // Buffers are reused, so the id is cleared before the kind is looked at; otherwise a plain
    // frame would repeat the pointer of an earlier command.
    cursor->id = 0;
    if (kind != "empty" && kind != "cursor" && kind != "cursor-hidden" &&
        kind != "cursor-malformed")
        return;
    int x = 0, y = 0;
    words >> x >> y;
    cursor->id = 1;
    cursor->flags = 0;
    cursor->position = {x, y};
    cursor->hotspot = {0, 0};
    // An offset of 0 here means no new picture, so "empty" moves the pointer and leaves its shape
    // as it was.
    cursor->bitmap_offset = 0;
    if (kind == "empty") return;
    if (kind == "cursor-malformed") {
        cursor->bitmap_offset = meta->size;  // the bitmap header lies past the metadata
        return;
    }
    cursor->bitmap_offset = sizeof(spa_meta_cursor);
    auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
    bitmap->format = SPA_VIDEO_FORMAT_RGBA;
    if (kind == "cursor-hidden") {
        // A bitmap header is present but its own offset is 0, which means an invisible pointer.
        // That differs from a zero bitmap_offset in the cursor, which means an unchanged one.
        bitmap->size = {0, 0};
        bitmap->stride = 0;
        bitmap->offset = 0;
        return;
    }
    std::uint32_t w = 0, h = 0;
    int hx = 0, hy = 0;
    std::string colour;
    words >> w >> h >> hx >> hy >> colour;
    // The colour is hexadecimal with red in the top byte: ff000080 gives the bytes ff, 00, 00, 80,
    // a half-transparent red.
    const std::uint32_t rgba = static_cast<std::uint32_t>(std::stoul(colour, nullptr, 16));
    // Each side is limited separately, so 100 × 20 becomes 64 × 20.
    if (w > kCursorSide) w = kCursorSide;
    if (h > kCursorSide) h = kCursorSide;
    cursor->hotspot = {hx, hy};
    bitmap->size = {w, h};
    bitmap->stride = static_cast<std::int32_t>(w * 4);
    bitmap->offset = sizeof(spa_meta_bitmap);
    auto* pixels = SPA_PTROFF(bitmap, bitmap->offset, std::uint8_t);
    // Rows have no padding (the stride is w * 4), so one index runs through the whole picture.
    // Storing byte by byte keeps the R, G, B, A order on any machine.
    for (std::uint32_t i = 0; i < w * h; ++i) {
        pixels[i * 4 + 0] = static_cast<std::uint8_t>(rgba >> 24);
        pixels[i * 4 + 1] = static_cast<std::uint8_t>(rgba >> 16);
        pixels[i * 4 + 2] = static_cast<std::uint8_t>(rgba >> 8);
        pixels[i * 4 + 3] = static_cast<std::uint8_t>(rgba);
    }
}

// Sends at most one command per cycle: takes a free buffer, fills its metadata and chunk from the
// oldest line, queues it and reports it. Later commands wait for another cycle.
void sendOne(Producer& producer) {
    if (producer.pending.empty()) return;
    pw_buffer* buffer = pw_stream_dequeue_buffer(producer.stream);
    // No buffer is free at the moment. The command has not been taken off the queue yet, so it is
    // kept and tried again in 5 ms.
    if (buffer == nullptr) {
        retrySoon(producer);
        return;
    }
    const std::string command = producer.pending.front();
    producer.pending.pop_front();
    std::istringstream words(command);
    std::string kind;
    words >> kind;

    spa_buffer* spa = buffer->buffer;
    spa_data& data = spa->datas[0];
    const int stride = producer.width * 4;
    // Shares the word stream with the code below. For the picture kinds it returns before reading
    // further, so the seed is still the next word.
    writeCursor(spa, kind, words);
    const bool picture = kind == "frame" || kind == "corrupted" || kind == "past-maxsize" ||
                         kind == "short-stride" || kind == "unasked-size";
    std::uint32_t seed = 0;
    if (picture) words >> seed;
    // The chunk is reset for each command because the buffer may have been used before. A size of
    // 0 stays for kinds without a picture.
    data.chunk->offset = 0;
    data.chunk->flags = 0;
    data.chunk->stride = stride;
    data.chunk->size = 0;
    if (picture) {
        auto* pixels = static_cast<std::uint8_t*>(data.data);
        // At 640 × 480 the stride is 2560 and this is 1228800 bytes. The picture is painted the
        // same way for each picture kind; the odd ones differ only in what the chunk or the header
        // says.
        const std::uint32_t bytes = static_cast<std::uint32_t>(stride * producer.height);
        if (pixels != nullptr && data.maxsize >= bytes)
            quorvel::test::paintPipeWireTestPicture(pixels, producer.width, producer.height, stride,
                                                    seed);
        data.chunk->size = bytes;
        // Claims one row beyond the end: with a maxsize of 1228800 and a stride of 2560, the chunk
        // says 1231360.
        if (kind == "past-maxsize")
            data.chunk->size = data.maxsize + static_cast<std::uint32_t>(stride);
        // Only the description shrinks, to 2556 bytes a row and 1226880 in all at 640 × 480; the
        // pixels stay laid out at the full stride.
        if (kind == "short-stride") {
            data.chunk->stride = stride - 4;
            data.chunk->size = static_cast<std::uint32_t>((stride - 4) * producer.height);
        }
        // Half the rows, rounded down: a height of 481 claims 240.
        if (kind == "unasked-size")
            data.chunk->size = static_cast<std::uint32_t>(stride * (producer.height / 2));
    }
    // Present only if negotiated. The flags are written for every command, so a corrupted mark
    // does not stay on a reused buffer.
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->flags = kind == "corrupted" ? SPA_META_HEADER_FLAG_CORRUPTED : 0;
        header->offset = 0;
        header->pts = 0;
        header->dts_offset = 0;
        header->seq = 0;
    }
    // Hands the buffer back to the stream, so all writing to it has to be finished by here.
    pw_stream_queue_buffer(producer.stream, buffer);
    // Printed after queuing, so a reader of this line knows the buffer has already been handed
    // over.
    say("sent " + command);
    if (!producer.pending.empty()) retrySoon(producer);
}

void onProcess(void* data) {
    sendOne(*static_cast<Producer*>(data));
}

// The stream drives its own graph, so a cycle has to be triggered; this leads to onProcess and
// from there to sendOne.
void onTimer(void* data, std::uint64_t) {
    auto& producer = *static_cast<Producer*>(data);
    pw_stream_trigger_process(producer.stream);
}

// Reports the stream's progress and ends the loop on an error.
void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto& producer = *static_cast<Producer*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
        say(std::string("error ") + (error != nullptr ? error : ""));
        pw_main_loop_quit(producer.loop);
        return;
    }
    if (!producer.announced &&
        (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)) {
        const std::uint32_t node = pw_stream_get_node_id(producer.stream);
        // The id stays invalid until the daemon has made the node; announced is set only on
        // success, so a later state change can try again.
        if (node != SPA_ID_INVALID) {
            producer.announced = true;
            say("node " + std::to_string(node));
        }
    }
    if (state == PW_STREAM_STATE_STREAMING) {
        say("streaming");
        // Commands may have been read before a consumer was linked; the timer gets them moving
        // now.
        if (!producer.pending.empty()) retrySoon(producer);
    }
}

// Answers the agreed format with the buffers and metadata this producer needs. A null param means
// the format was cleared, and there is nothing to answer.
void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto& producer = *static_cast<Producer*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    const int stride = producer.width * 4;
    // The three finished pods point into this storage, so it must stay in scope until the update
    // call at the end.
    std::uint8_t storage[1024];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, storage, sizeof storage);
    const spa_pod* params[3];
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    // Asks for 8 buffers but accepts 2 to 16, each one block holding a full picture. The data type
    // is a bit mask, here with only MemFd set.
    spa_pod_builder_add(&builder, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, 16),
                        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
                        SPA_POD_Int(stride * producer.height), SPA_PARAM_BUFFERS_stride,
                        SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
                        SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd), 0);
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_add(&builder, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header))),
                        0);
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    // Asks for the largest size at once, as the pictures to come are not known when buffers are
    // negotiated.
    spa_pod_builder_add(&builder, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
                        SPA_PARAM_META_size, SPA_POD_Int(kCursorMetaSize), 0);
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    pw_stream_update_params(producer.stream, params, 3);
}

// Runs when the FIFO is readable and splits the bytes into lines. A read can end mid-line: "frame
// 1", a newline and "fra" queue one command and leave "fra" in partial.
void onCommands(void* data, int fd, std::uint32_t) {
    auto& producer = *static_cast<Producer*>(data);
    char chunk[512];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return;
    producer.partial.append(chunk, static_cast<std::size_t>(got));
    for (std::size_t end; (end = producer.partial.find('\n')) != std::string::npos;) {
        const std::string line = producer.partial.substr(0, end);
        producer.partial.erase(0, end + 1);
        // Takes effect without waiting for the queue: commands still pending, even from the same
        // read, are not sent.
        if (line == "stop") {
            pw_main_loop_quit(producer.loop);
            return;
        }
        if (!line.empty()) producer.pending.push_back(line);
    }
    // One trigger is enough for several lines, because sendOne arms the timer while any are left.
    if (!producer.pending.empty()) pw_stream_trigger_process(producer.stream);
}

}  // namespace

int main(int argc, char** argv) {
    Producer producer;
    std::string remote, fifo;
    // Options are read in pairs; an unknown one is skipped with its value, and a last one without
    // a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--remote") {
            remote = value;
        } else if (option == "--commands") {
            fifo = value;
        } else if (option == "--rate") {
            producer.rate = std::atoi(value.c_str());
        } else if (option == "--size") {
            std::sscanf(value.c_str(), "%dx%d", &producer.width, &producer.height);
        }
    }
    // Also catches values that did not parse: "--size 640" leaves the height at 0, and a rate that
    // is not a number becomes 0.
    if (producer.width <= 0 || producer.height <= 0 || fifo.empty() || producer.rate <= 0) {
        std::fprintf(stderr,
                     "usage: quorvel-pipewire-producer --remote SOCKET --size WxH --commands FIFO "
                     "[--rate N]\n");
        return 2;
    }
    // Read and write: the FIFO never reports a hang-up between two writers.
    producer.commands = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (producer.commands < 0) {
        std::perror("quorvel-pipewire-producer: commands");
        return 1;
    }

    pw_init(&argc, &argv);
    producer.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(producer.loop);
    pw_context* context = pw_context_new(loop, nullptr, 0);
    // Without --remote the default daemon is used. The connect call takes ownership of the
    // properties.
    pw_properties* properties =
        remote.empty() ? nullptr : pw_properties_new(PW_KEY_REMOTE_NAME, remote.c_str(), nullptr);
    pw_core* core = pw_context_connect(context, properties, 0);
    if (core == nullptr) {
        std::perror("quorvel-pipewire-producer: connect");
        return 1;
    }
    producer.stream = pw_stream_new(core, "quorvel-test-producer",
                                    pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source",
                                                      PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    // The listener keeps a pointer to this table, so it has to live as long as the stream does.
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    pw_stream_add_listener(producer.stream, &producer.listener, &events, &producer);
    // Created unarmed; it does nothing until retrySoon sets a time.
    producer.timer = pw_loop_add_timer(loop, onTimer, &producer);
    // The false leaves the descriptor in main's hands, which closes it at the end.
    pw_loop_add_io(loop, producer.commands, SPA_IO_IN, false, onCommands, &producer);

    std::uint8_t storage[1024];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, storage, sizeof storage);
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_rectangle size{static_cast<std::uint32_t>(producer.width),
                       static_cast<std::uint32_t>(producer.height)};
    // A rate of 0/1 announces a variable frame rate, since buffers go out on command; the maximum
    // is negotiable from 1 up to --rate.
    spa_fraction variable{0, 1};
    spa_fraction fastest{static_cast<std::uint32_t>(producer.rate), 1};
    spa_fraction slowest{1, 1};
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
                        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_Fraction(&variable), SPA_FORMAT_VIDEO_maxFramerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&fastest, &slowest, &fastest), 0);
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    // DRIVER lets pw_stream_trigger_process start cycles, and MAP_BUFFERS makes the buffer memory
    // available to sendOne as a plain pointer.
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
    if (pw_stream_connect(producer.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, &format, 1) < 0) {
        std::fprintf(stderr, "quorvel-pipewire-producer: the stream was refused\n");
        return 1;
    }
    // Blocks until "stop" or a stream error; all the callbacks run inside this call.
    pw_main_loop_run(producer.loop);
    // Torn down in reverse order of creation, as each object depends on the next: stream, core,
    // context, then loop.
    pw_stream_destroy(producer.stream);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(producer.loop);
    ::close(producer.commands);
    return 0;
}
