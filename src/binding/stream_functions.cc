// The functions behind quickgif/stream (lib/stream.js): a StreamDecoder of
// the core held by a JavaScript handle, fed chunks and asked for one item at
// a time; with a composition beside it when the screens are asked for.
//
//   streamOpen(the options' record, compose, lsdBackground) -> handle
//   streamNext(handle, rgba, into, chunk) -> the next item, after feeding
//     `chunk` (its bytes are copied; null: the source has ended; undefined:
//     nothing new). The items (codes: layout.h, StreamItem):
//     -n                                  n more bytes are needed at least
//     [header, version, lsd, globalTable]
//     [comment, text]
//     [loopCount, count]
//     largeImage                          a large image waits: call streamDecompress
//     [frame, index, delayTime, disposalMethod, frame, rgba, screen]
//                                         rgba undefined unless asked for; screen
//                                         undefined without a composition or an
//                                         image, null when drawn into `into`,
//                                         else a Buffer
//     end                                 the trailer: nothing follows
//   streamDecompress(handle, rgba, callback) -> id; callback(error, rgba) once
//     the image is decompressed on the pool (async_job.h) and, asked for,
//     expanded there: rgba undefined when it could not be, for the frame's
//     item to refuse as frame.decode() would
//   streamClose(handle) -> undefined: lets go of everything held
//
// A failure of the file is thrown with the core's text and "GenericFailure",
// as decodeBuffer throws it.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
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

using Item = layout::StreamItem;
using Event = StreamDecoder::Event;

// Images of at least this many pixels are decompressed on the thread pool:
// below it, queueing the work and coming back costs more than the image
// holds the event loop (doc/stream.md has the figures).
constexpr std::uint64_t kPoolPixels = 256 * 1024;
constexpr std::size_t kAroundCache = std::size_t(4) << 20;

struct Streaming {
  static constexpr HandleKind kHandleKind = HandleKind::kStream;
  Streaming(const DecodeLimits& limits, std::optional<Backdrop> backdrop)
      : decoder(std::make_unique<StreamDecoder>(limits)), backdrop(backdrop) {}
  // None while an image is decompressed on the pool (its job has it), and
  // once closed: a closed handle gives the end.
  std::unique_ptr<StreamDecoder> decoder;
  bool closed = false;
  std::optional<Backdrop> backdrop;  // with compose: the composition's, made at the header
  std::optional<Composition> composition;
  Bytes screen;  // the composition's, when the caller gives none
};

Expected<Streaming*> streaming_of(napi_env env, napi_value handle, bool idle = true) {
  auto s = handle_of<Streaming>(env, handle, texts::kNoStreamHandle);
  if (s && idle && !(*s)->decoder && !(*s)->closed) return StatusError(napi_generic_failure, texts::kStreamBusy);
  return s;
}

// An item: its code and other numbers, then its other values.
Expected<napi_value> item(napi_env env, std::initializer_list<double> numbers,
                          std::initializer_list<napi_value> values = {}) {
  napi_value out = nullptr;
  QUICKGIF_NAPI(napi_create_array_with_length(env, numbers.size() + values.size(), &out), texts::kNoArray);
  std::uint32_t k = 0;
  for (const double n : numbers) {
    QUICKGIF_LET(value, number(env, n));
    QUICKGIF_NAPI(napi_set_element(env, out, k++, value), texts::kNoArray);
  }
  for (napi_value value : values) QUICKGIF_NAPI(napi_set_element(env, out, k++, value), texts::kNoArray);
  return out;
}

Expected<napi_value> header_item(napi_env env, Streaming& s) {
  const StreamDecoder& d = *s.decoder;
  if (s.backdrop) {
    s.composition.emplace(Gif{d.version(), d.lsd(), d.global_table(), {}}, *s.backdrop);
    if (!s.composition->ok()) return StatusError(napi_generic_failure, texts::kOutOfMemory);
    if (auto error = s.composition->start()) return StatusError(std::move(*error));
  }
  QUICKGIF_LET(version, text_to_js(env, d.version()));
  QUICKGIF_LET(lsd, record_to_object(env, d.lsd()));
  QUICKGIF_LET(table, list_to_array(env, d.global_table()));
  return item(env, {double(Item::header)}, {version, lsd, table});
}

// The composed screen of a frame that holds an image: drawn into `into`
// (null), or into the stream's own screen and copied into a new Buffer.
Expected<napi_value> screen_of(napi_env env, Streaming& s, const Frame& frame, napi_value into) {
  Composition& c = *s.composition;
  napi_value out = nullptr;
  if (!is_undefined(env, into)) {
    // Read now, and written below with no JavaScript in between.
    QUICKGIF_LET(bytes, composition_screen(env, c, into));
    if (auto error = c.show(frame, bytes.data)) return StatusError(std::move(*error));
    QUICKGIF_NAPI(napi_get_null(env, &out), texts::kNoArray);
    return out;
  }
  const auto size = c.screen_bytes();
  if (!size || !memory_can_hold(*size)) return StatusError(napi_generic_failure, texts::kNoScreen);
  if (s.screen.size() != *size) {
    auto block = Bytes::uninitialized(*size);
    if (!block) return StatusError(napi_generic_failure, texts::kNoScreen);
    s.screen = std::move(*block);
    report_native_memory(env);
  }
  if (auto error = c.show(frame, s.screen.data())) return StatusError(std::move(*error));
  void* data = nullptr;
  QUICKGIF_NAPI(napi_create_buffer(env, *size, *size != 0 ? &data : nullptr, &out), texts::kNoBuffer);
  if (*size != 0) std::memcpy(data, s.screen.data(), *size);
  return out;
}

Expected<napi_value> frame_item(napi_env env, Streaming& s, bool rgba, napi_value into) {
  const std::size_t index = s.decoder->frame_index();
  Frame frame = s.decoder->take_frame();
  napi_value pixels = undefined_value(env);
  napi_value screen = pixels;
  if (rgba) {
    QUICKGIF_LET(buffer, frame_to_buffer(env, frame));
    pixels = buffer;
  }
  if (s.composition && !holds_no_image(frame)) {
    QUICKGIF_LET(drawn, screen_of(env, s, frame, into));
    screen = drawn;
  }
  const GraphicsControlExtension gcd = frame.gcd;
  QUICKGIF_LET(instance, create_class_instance(env, std::move(frame)));
  return item(env, {double(Item::frame), double(index), double(gcd.delayTime), double(gcd.disposalMethod)},
              {instance, pixels, screen});
}

Expected<napi_value> next_item(napi_env env, Streaming& s, bool rgba, napi_value into) {
  if (!s.decoder) return number(env, double(Item::end));
  StreamDecoder& d = *s.decoder;
  for (;;) {
    switch (d.next()) {
      case Event::kNeedInput: return number(env, -double(d.bytes_wanted()));
      case Event::kHeader: return header_item(env, s);
      case Event::kComment: {
        QUICKGIF_LET(text, text_to_js(env, d.comment()));
        return item(env, {double(Item::comment)}, {text});
      }
      case Event::kLoopCount: return item(env, {double(Item::loopCount), double(d.loop_count())});
      case Event::kImage:
        if (d.pending_pixels() >= kPoolPixels) return number(env, double(Item::largeImage));
        d.decompress_pending();
        report_native_memory(env);
        continue;
      case Event::kFrame: return frame_item(env, s, rgba, into);
      case Event::kEnd: return number(env, double(Item::end));
      case Event::kError: return StatusError(napi_generic_failure, d.failure());
    }
  }
}

Expected<napi_value> open(napi_env env, napi_callback_info info) {
  napi_value args[3] = {nullptr, nullptr, nullptr};
  QUICKGIF_TRY(read_args(env, info, args));
  QUICKGIF_LET(limits, limits_from_record(env, args[0]));
  std::optional<Backdrop> backdrop;
  if (truthy(env, args[1])) backdrop = truthy(env, args[2]) ? Backdrop::kLsd : Backdrop::kTransparent;
  auto streaming = std::make_unique<Streaming>(limits, backdrop);
  return make_handle(env, streaming);
}

Expected<napi_value> next(napi_env env, napi_callback_info info) {
  napi_value args[4] = {nullptr, nullptr, nullptr, nullptr};
  QUICKGIF_TRY(read_args(env, info, args));
  QUICKGIF_LET(s, streaming_of(env, args[0]));
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, args[3], &type) == napi_ok && type == napi_null) {
    if (s->decoder) s->decoder->finish();
  } else if (type != napi_undefined) {
    QUICKGIF_LET(bytes, caller_bytes(env, args[3], Accepted::kAnyView, {"decodeStream", "a chunk of the source"}));
    if (s->decoder) s->decoder->feed({bytes.data, bytes.length});
  }
  return next_item(env, *s, truthy(env, args[1]), args[2]);
}

// streamDecompress: the image that waits, decompressed on the pool and
// expanded there into the RGBA Buffer made beforehand when asked for. The
// decoder is the job's until it is done, and then the stream's again unless
// that was closed meanwhile.
class DecompressJob final : public Job {
 public:
  DecompressJob(napi_env env, Streaming& s) noexcept : Job(env), s_(s), decoder_(std::move(s.decoder)) {}
  ~DecompressJob() override {
    let_go(true);
    if (rgba != nullptr) napi_delete_reference(env, rgba);
    // Let go last: the handle may be collected once nothing holds it.
    if (handle != nullptr) napi_delete_reference(env, handle);
  }

  napi_ref handle = nullptr;  // keeps the handle alive meanwhile
  napi_ref rgba = nullptr;    // the Buffer to expand into, over `out`
  std::span<std::uint8_t> out;

  void execute() override {
    // A frame that is not expanded (it cannot be, or decompressing failed)
    // is left to its item, which refuses it with the expansion's own error.
    // Past the cache, written around it as decodeFrames writes its frames.
    expanded_ = decoder_->decompress_pending(out, out.size() > kAroundCache);
    // The stream was made on this thread and is kept by the JavaScript one.
    handed_over = static_cast<std::int64_t>(decoder_->decompressed_bytes());
    Bytes::hand_over(handed_over);
  }

  Expected<napi_value> result() override {
    napi_value pixels = undefined_value(env);
    if (expanded_) QUICKGIF_NAPI(napi_get_reference_value(env, rgba, &pixels), texts::kNoBuffer);
    return pixels;
  }

  // Done, before the caller hears of it.
  void let_go(bool over) noexcept override {
    if (over && decoder_ && !s_.closed) s_.decoder = std::move(decoder_);
  }

 private:
  Streaming& s_;
  std::unique_ptr<StreamDecoder> decoder_;
  bool expanded_ = false;
};

Expected<napi_value> decompress(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(call, read_call(env, info, 2));
  QUICKGIF_LET(s, streaming_of(env, call.args[0]));
  if (!s->decoder) return StatusError(napi_generic_failure, texts::kStreamClosed);
  // The Buffer to expand into is made here, where Buffers are made; none
  // where frame_to_buffer would refuse its size, so that the frame's item
  // refuses it with its own text.
  const std::uint64_t bytes = 4 * s->decoder->pending_pixels();
  auto job = std::make_unique<DecompressJob>(env, *s);
  if (truthy(env, call.args[1]) && bytes != 0 && bytes <= max_buffer_length() && memory_can_hold(bytes)) {
    napi_value buffer = nullptr;
    void* data = nullptr;
    QUICKGIF_NAPI(napi_create_buffer(env, bytes, &data, &buffer), texts::kNoBuffer);
    QUICKGIF_NAPI(napi_create_reference(env, buffer, 1, &job->rgba), texts::kNoBuffer);
    job->out = {static_cast<std::uint8_t*>(data), static_cast<std::size_t>(bytes)};
  }
  QUICKGIF_NAPI(napi_create_reference(env, call.args[0], 1, &job->handle), texts::kNoQueue);
  return start(std::move(job), call.callback);
}

Expected<napi_value> close_handle(napi_env env, napi_callback_info info) {
  napi_value args[1] = {nullptr};
  QUICKGIF_TRY(read_args(env, info, args));
  QUICKGIF_LET(s, streaming_of(env, args[0], false));
  // A decoder on the pool goes with its job.
  s->closed = true;
  s->decoder.reset();
  s->composition.reset();
  s->screen = Bytes();
  report_native_memory(env);
  return undefined_value(env);
}

constexpr napi_property_descriptor kFunctions[] = {
    method<open>("streamOpen", napi_default),
    method<next>("streamNext", napi_default),
    method<decompress>("streamDecompress", napi_default),
    method<close_handle>("streamClose", napi_default),
};

}  // namespace

std::span<const napi_property_descriptor> stream_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
