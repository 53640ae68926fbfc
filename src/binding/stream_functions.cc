// The functions behind quickgif/stream (lib/stream.js): a StreamDecoder of
// the core held by a JavaScript handle, fed chunks and asked for one item at
// a time; with a composition beside it when the screens are asked for.
//
//   streamOpen(the options' record, compose, lsdBackground) -> [handle, maxPixels as a Number]
//   streamNext(handle, rgba, into[, chunk]) -> the next item, after feeding
//     `chunk` when given (its bytes are copied; null: the source has ended):
//     -n                                    n more bytes are needed at least
//     the items, each led by its code (layout.h, StreamItem):
//     [header, version, lsd, table]         the header; table: the global
//                                           table's bytes, three a color
//     [comment, text]                       a comment's text
//     [loopCount, count]                    a loop count
//     largeImage                            a large image waits: call streamDecompress
//     [frame, index, frame, rgba, screen, delayTime, disposalMethod]
//                                           a frame; rgba undefined unless asked
//                                           for; screen undefined without a
//                                           composition or an image, null when
//                                           drawn into `into`, else a Buffer
//     end                                   the trailer: nothing follows
//   streamDecompress(handle, rgba, callback) -> id; callback(error)
//                                         once the image has been decompressed
//                                         on the libuv thread pool (a job,
//                                         async_job.h), and with rgba expanded
//                                         there into a Buffer made beforehand
//   streamClose(handle)          -> undefined: lets go of everything held
//
// A failure of the file is thrown with the core's text and "GenericFailure",
// as decodeBuffer throws it.
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "async_job.h"
#include "compose_screen.h"
#include "convert.h"
#include "decode_options.h"
#include "handles.h"
#include "host_limits.h"
#include "layout.h"
#include "pixels.h"
#include "quickgif/compose.h"
#include "quickgif/stream.h"
#include "registry.h"
#include "values.h"

namespace quickgif::binding {

namespace {

using texts::kNoArray;
using texts::kNoScreen;
constexpr const texts::Text& kNoHandle = texts::kNoStreamHandle;
constexpr const texts::Text& kBusy = texts::kStreamBusy;
constexpr const texts::Text& kClosed = texts::kStreamClosed;

// Images of at least this many pixels are decompressed on the thread pool:
// below it, queueing the work and coming back costs more than the image
// holds the event loop (doc/stream.md has the figures).
constexpr std::uint64_t kPoolPixels = 256 * 1024;
constexpr std::size_t kAroundCache = std::size_t(4) << 20;

struct Streaming {
  static constexpr HandleKind kHandleKind = HandleKind::kStream;
  explicit Streaming(const DecodeLimits& limits) : decoder(std::make_unique<StreamDecoder>(limits)) {}
  // None once closed: a closed handle gives the end.
  std::unique_ptr<StreamDecoder> decoder;
  bool compose = false;
  bool lsd_background = false;
  std::optional<Composition> composition;
  Bytes screen;  // only when the caller gives none
  // Work on the pool: the decoder is not touched from here until it is done.
  bool busy = false;
  bool close_when_done = false;
  // The RGBA Buffer of the image on the pool, made before the work was
  // queued and written there; `expanded` once it holds the frame's pixels.
  napi_ref rgba = nullptr;
  std::uint8_t* rgba_data = nullptr;
  std::size_t rgba_size = 0;
  bool expanded = false;
};

// A handle with work in flight is kept alive by its reference, and its
// decoder is not touched from here until the work is done.
Expected<Streaming*> streaming_of(napi_env env, napi_value handle, bool idle = true) {
  auto streaming = handle_of<Streaming>(env, handle, kNoHandle);
  if (streaming && idle && (*streaming)->busy) return StatusError(napi_generic_failure, kBusy);
  return streaming;
}

using layout::StreamItem;

Expected<napi_value> item_code(napi_env env, StreamItem item) { return number(env, double(item)); }

// The composed screen of a frame that holds an image: drawn into `into`
// (null), or into the composition's own screen and copied into a new Buffer.
Expected<napi_value> compose_frame(napi_env env, Streaming& s, const Frame& frame, napi_value into) {
  Composition& c = *s.composition;
  std::uint8_t* screen = nullptr;
  const bool own = is_undefined(env, into);
  if (own) {
    const auto size = c.screen_bytes();
    if (!size || !memory_can_hold(*size)) return StatusError(napi_generic_failure, kNoScreen);
    if (s.screen.size() != *size) {
      auto block = Bytes::uninitialized(*size);
      if (!block) return StatusError(napi_generic_failure, kNoScreen);
      s.screen = std::move(*block);
      report_native_memory(env);
    }
    screen = s.screen.data();
  } else {
    // Read now, and written below with no JavaScript in between.
    auto bytes = composition_screen(env, c, into);
    if (!bytes) return std::move(bytes.error());
    screen = bytes->data;
  }
  if (auto error = c.show(frame, screen)) return StatusError(std::move(*error));
  napi_value out = nullptr;
  if (!own) {
    if (auto failed = check(napi_get_null(env, &out), kNoArray)) return std::move(*failed);
    return out;
  }
  const std::size_t size = s.screen.size();
  void* data = nullptr;
  if (auto failed = check(napi_create_buffer(env, size, size != 0 ? &data : nullptr, &out), texts::kNoBuffer)) {
    return std::move(*failed);
  }
  if (size != 0) std::memcpy(data, screen, size);
  return out;
}

Expected<napi_value> header_item(napi_env env, Streaming& s) {
  const StreamDecoder& d = *s.decoder;
  if (s.compose) {
    s.composition.emplace(Gif{d.version(), d.lsd(), d.global_table(), {}},
                          s.lsd_background ? Backdrop::kLsd : Backdrop::kTransparent);
    if (!s.composition->ok()) return StatusError(napi_generic_failure, texts::kOutOfMemory);
    if (auto error = s.composition->start()) return StatusError(std::move(*error));
  }
  auto kind = item_code(env, StreamItem::header);
  if (!kind) return kind;
  auto version = text_to_js(env, d.version());
  if (!version) return version;
  auto lsd = record_to_object(env, d.lsd());
  if (!lsd) return lsd;
  // Three bytes a color, which JavaScript makes objects of: one literal a
  // color there costs a fraction of defining the properties from here.
  const ColorTable& colors = d.global_table();
  napi_value table = nullptr;
  void* data = nullptr;
  if (auto failed = check(napi_create_buffer(env, 3 * colors.size(), &data, &table), texts::kNoBuffer)) {
    return std::move(*failed);
  }
  auto* out = static_cast<std::uint8_t*>(data);
  for (const Color& c : colors) {
    // A file's components are bytes.
    *out++ = static_cast<std::uint8_t>(c.red);
    *out++ = static_cast<std::uint8_t>(c.green);
    *out++ = static_cast<std::uint8_t>(c.blue);
  }
  return array_of(env, {*kind, *version, *lsd, table});
}

void release_rgba(napi_env env, Streaming& s) noexcept {
  if (s.rgba != nullptr) napi_delete_reference(env, std::exchange(s.rgba, nullptr));
  s.rgba_data = nullptr;
  s.rgba_size = 0;
  s.expanded = false;
}

Expected<napi_value> frame_item(napi_env env, Streaming& s, bool rgba, napi_value into) {
  const std::size_t index = s.decoder->frame_index();
  Frame frame = s.decoder->take_frame();
  napi_value pixels = undefined_value(env);
  napi_value screen = undefined_value(env);
  if (rgba && s.rgba != nullptr && s.expanded) {
    if (auto failed = check(napi_get_reference_value(env, s.rgba, &pixels), texts::kNoBuffer)) {
      return std::move(*failed);
    }
    release_rgba(env, s);
  } else if (rgba) {
    release_rgba(env, s);
    auto buffer = frame_to_buffer(env, frame);
    if (!buffer) return buffer;
    pixels = *buffer;
  }
  if (s.composition && !holds_no_image(frame)) {
    auto drawn = compose_frame(env, s, frame, into);
    if (!drawn) return drawn;
    screen = *drawn;
  }
  auto kind = item_code(env, StreamItem::frame);
  if (!kind) return kind;
  auto at = number(env, double(index));
  if (!at) return at;
  auto delay = number(env, frame.gcd.delayTime);
  if (!delay) return delay;
  auto disposal = number(env, frame.gcd.disposalMethod);
  if (!disposal) return disposal;
  auto instance = create_class_instance(env, std::move(frame));
  if (!instance) return instance;
  return array_of(env, {*kind, *at, *instance, pixels, screen, *delay, *disposal});
}

Expected<napi_value> next_item(napi_env env, Streaming& s, bool rgba, napi_value into) {
  if (!s.decoder) return item_code(env, StreamItem::end);
  StreamDecoder& d = *s.decoder;
  for (;;) {
    switch (d.next()) {
      case StreamDecoder::Event::kNeedInput: return number(env, -double(d.bytes_wanted()));
      case StreamDecoder::Event::kHeader: return header_item(env, s);
      case StreamDecoder::Event::kComment: {
        auto kind = item_code(env, StreamItem::comment);
        if (!kind) return kind;
        auto text = text_to_js(env, d.comment());
        if (!text) return text;
        return array_of(env, {*kind, *text});
      }
      case StreamDecoder::Event::kLoopCount: {
        auto kind = item_code(env, StreamItem::loopCount);
        if (!kind) return kind;
        auto count = number(env, d.loop_count());
        if (!count) return count;
        return array_of(env, {*kind, *count});
      }
      case StreamDecoder::Event::kImage:
        if (d.pending_pixels() >= kPoolPixels) return item_code(env, StreamItem::largeImage);
        d.decompress_pending();
        report_native_memory(env);
        continue;
      case StreamDecoder::Event::kFrame: return frame_item(env, s, rgba, into);
      case StreamDecoder::Event::kEnd: return item_code(env, StreamItem::end);
      case StreamDecoder::Event::kError: return StatusError(napi_generic_failure, d.failure());
    }
  }
}

// Lets go of what the handle holds; the handle stays valid and gives errors.
void close(napi_env env, Streaming& s) {
  release_rgba(env, s);
  s.decoder.reset();
  s.composition.reset();
  s.screen = Bytes();
  report_native_memory(env);
}

napi_value stream_open(napi_env env, napi_callback_info info) {
  napi_value args[3] = {nullptr, nullptr, nullptr};
  if (auto failed = read_args(env, info, args)) return throw_status_error(env, std::move(*failed));
  auto read = limits_from_record(env, args[0]);
  if (!read) return throw_status_error(env, std::move(read.error()));
  const DecodeLimits& limits = *read;
  auto streaming = std::make_unique<Streaming>(limits);
  streaming->compose = truthy(env, args[1]);
  streaming->lsd_background = truthy(env, args[2]);
  auto handle = make_handle(env, streaming);
  if (!handle) return throw_status_error(env, std::move(handle.error()));
  auto limit = number(env, limits.max_pixels == UINT64_MAX ? INFINITY : double(limits.max_pixels));
  if (!limit) return throw_status_error(env, std::move(limit.error()));
  auto pair = array_of(env, {*handle, *limit});
  if (!pair) return throw_status_error(env, std::move(pair.error()));
  return *pair;
}

napi_value stream_next(napi_env env, napi_callback_info info) {
  napi_value args[4] = {nullptr, nullptr, nullptr, nullptr};
  std::size_t argc = 4;
  if (auto failed = check(napi_get_cb_info(env, info, &argc, args, nullptr, nullptr), texts::kNoCallInfo)) {
    return throw_status_error(env, std::move(*failed));
  }
  auto s = streaming_of(env, args[0]);
  if (!s) return throw_status_error(env, std::move(s.error()));
  // A chunk first, or the end of the source: one call a chunk.
  napi_valuetype type = napi_undefined;
  StreamDecoder* decoder = (*s)->decoder.get();
  if (argc < 4) {
    // Nothing new.
  } else if (napi_typeof(env, args[3], &type) == napi_ok && type == napi_null) {
    if (decoder != nullptr) decoder->finish();
  } else {
    auto bytes = caller_bytes(env, args[3], Accepted::kAnyView, "decodeStream: a chunk of the source");
    if (!bytes) return throw_status_error(env, std::move(bytes.error()));
    if (decoder != nullptr) decoder->feed({bytes->data, bytes->length});
  }
  auto item = next_item(env, **s, truthy(env, args[1]), args[2]);
  if (!item) return throw_status_error(env, std::move(item.error()));
  return *item;
}

// streamDecompress: the image that waits decompressed on the pool, and
// expanded there into the RGBA Buffer made beforehand when asked for.
class DecompressJob final : public Job {
 public:
  DecompressJob(napi_env env, Streaming& s) noexcept : Job(env), s_(s) {}
  ~DecompressJob() override {
    let_go(true);
    // Let go last: the handle may be collected once nothing holds it.
    if (handle != nullptr) napi_delete_reference(env, std::exchange(handle, nullptr));
  }

  napi_ref handle = nullptr;  // keeps the handle alive meanwhile
  bool stepping = false;      // the stream is this job's until it ends

  void execute() override {
    s_.decoder->decompress_pending();
    // A frame that cannot be expanded, or a stream of another size than the
    // Buffer (decompressing failed), is left to frame_item, which refuses it
    // with the expansion's own error.
    const Frame& frame = s_.decoder->pending_frame();
    if (s_.rgba_data != nullptr && frame.rgba_size() == s_.rgba_size && !frame.expansion_error()) {
      // Past the cache, written around it as decodeFrames writes its frames.
      frame.expand_into(s_.rgba_data, s_.rgba_size > kAroundCache);
      s_.expanded = true;
    }
    // The stream was made on this thread and is kept by the JavaScript one.
    handed_over = static_cast<std::int64_t>(s_.decoder->decompressed_bytes());
    Bytes::hand_over(handed_over);
  }

  Expected<napi_value> result() override { return undefined_value(env); }

  // Done, before the caller hears of it: the stream is the caller's again.
  void let_go(bool over) noexcept override {
    if (!over || !std::exchange(stepping, false)) return;
    s_.busy = false;
    if (s_.close_when_done) {
      try {
        close(env, s_);
      } catch (...) {
      }
    }
  }

 private:
  Streaming& s_;
};

// The Buffer that the pool expands the image into: made here, where Buffers
// are made, as large as the frame's RGBA will be; none where frame_to_buffer
// would refuse the size, so that it refuses it with its own text.
Failure prepare_rgba(napi_env env, Streaming& s) {
  release_rgba(env, s);
  const std::uint64_t bytes = 4 * s.decoder->pending_pixels();
  if (bytes == 0 || bytes > max_buffer_length() || !memory_can_hold(static_cast<std::size_t>(bytes))) {
    return std::nullopt;
  }
  napi_value buffer = nullptr;
  void* data = nullptr;
  if (auto failed = check(napi_create_buffer(env, static_cast<std::size_t>(bytes), &data, &buffer), texts::kNoBuffer)) {
    return failed;
  }
  if (auto failed = check(napi_create_reference(env, buffer, 1, &s.rgba), texts::kNoBuffer)) return failed;
  s.rgba_data = static_cast<std::uint8_t*>(data);
  s.rgba_size = static_cast<std::size_t>(bytes);
  return std::nullopt;
}

napi_value stream_decompress(napi_env env, napi_callback_info info) {
  napi_value args[3] = {nullptr, nullptr, nullptr};
  if (auto failed = read_args(env, info, args)) return throw_status_error(env, std::move(*failed));
  auto s = streaming_of(env, args[0]);
  if (!s) return throw_status_error(env, std::move(s.error()));
  Streaming& streaming = **s;
  if (!streaming.decoder) return throw_status_error(env, StatusError(napi_generic_failure, kClosed));
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, args[2], &type) != napi_ok || type != napi_function) {
    return throw_status_error(env, StatusError(napi_function_expected, texts::kNoCallback));
  }
  if (truthy(env, args[1])) {
    if (auto failed = prepare_rgba(env, streaming)) return throw_status_error(env, std::move(*failed));
  }
  auto job = std::make_unique<DecompressJob>(env, streaming);
  if (auto failed = check(napi_create_reference(env, args[0], 1, &job->handle), texts::kNoQueue)) {
    return throw_status_error(env, std::move(*failed));
  }
  streaming.busy = job->stepping = true;
  return start(std::move(job), args[2]);
}

napi_value stream_close(napi_env env, napi_callback_info info) {
  napi_value args[1] = {nullptr};
  if (auto failed = read_args(env, info, args)) return throw_status_error(env, std::move(*failed));
  auto s = streaming_of(env, args[0], false);
  if (!s) return throw_status_error(env, std::move(s.error()));
  // Work in flight reads the decoder: it is let go of once that is done.
  if ((*s)->busy) {
    (*s)->close_when_done = true;
  } else {
    close(env, **s);
  }
  return undefined_value(env);
}

constexpr napi_property_descriptor kFunctions[] = {
    method<stream_open>("streamOpen", napi_default),
    method<stream_next>("streamNext", napi_default),
    method<stream_decompress>("streamDecompress", napi_default),
    method<stream_close>("streamClose", napi_default),
};

}  // namespace

std::span<const napi_property_descriptor> stream_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
