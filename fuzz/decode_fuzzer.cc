// Runs decode_internal on the input and expands every frame, checking the
// model's invariants on the way; read_info, whose scan must agree with the
// decode on what both read; and StreamDecoder fed the input in chunks (of
// sizes that the input's bytes choose), which must give the decode's frames
// or fail with its text. A violated invariant aborts, so the fuzzer reports
// it like a crash.
//
//   CXX=clang++ cmake -S . -B build-fuzz -DQUICKGIF_FUZZ=ON -DQUICKGIF_TESTS=OFF
//   cmake --build build-fuzz -j
//   build-fuzz/fuzz/quickgif_fuzz -rss_limit_mb=4096 -malloc_limit_mb=8192 \
//     fuzz/work ../shared/corpus fuzz/regressions
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "quickgif/gif.h"
#include "quickgif/info.h"
#include "quickgif/stream.h"
#include "quickgif/texts.h"

namespace {

// A few bytes can announce 65535 x 65535 pixels in each of many images; the
// fuzzer's time is better spent in the parser than in the allocator, so the
// decode is limited the way a caller limits it, and only frames this small
// are expanded (four bytes a pixel).
constexpr quickgif::DecodeLimits kLimits{std::uint64_t(16) << 20};
constexpr std::size_t kMaxExpandedPixels = std::size_t(1) << 20;

void check(bool ok) {
  if (!ok) std::abort();
}

// The scan passes over image data by its sub-block sizes where the decoder
// stops at the end code, so on some files it sees other blocks; but where
// it fails, it fails as the decode does (a scan that fails reads the data
// again as decoding does), and what both read of the header agrees.
void check_info(const std::uint8_t* data, std::size_t size, const quickgif::Result<quickgif::Gif>& gif) {
  auto info = quickgif::read_info(data, size);
  if (!info) {
    check(!info.error().empty());
    check(!gif);
    if (gif.kind() == quickgif::ErrorKind::kCorrupt) check(gif.error() == info.error());
    return;
  }
  check(info->version.size() == 3);
  for (const quickgif::FrameInfo& frame : info->frames) check(frame.hasImage || frame.im == quickgif::ImageDescriptor{});
  if (!gif) return;
  check(info->version == gif->version && info->lsd == gif->lsd);
  check(info->globalTableSize == gif->globalTable.size());
}

// The walk suspended wherever the chunks end, and resumed, reads what the
// walk over the whole input reads.
void check_stream(const std::uint8_t* data, std::size_t size, const quickgif::Result<quickgif::Gif>& gif) {
  using Event = quickgif::StreamDecoder::Event;
  quickgif::StreamDecoder decoder(kLimits);
  std::vector<quickgif::Frame> frames;
  std::size_t fed = 0;
  for (std::size_t round = 0;; ++round) {
    const Event event = decoder.next();
    if (event == Event::kNeedInput) {
      if (fed == size) {
        decoder.finish();
        continue;
      }
      const std::size_t chunk = std::min<std::size_t>(size - fed, 1 + data[(round * 7) % size] % 32);
      decoder.feed({data + fed, chunk});
      fed += chunk;
    } else if (event == Event::kHeader) {
      check(gif.ok() ? decoder.version() == gif->version && decoder.lsd() == gif->lsd : true);
    } else if (event == Event::kImage) {
      decoder.decompress_pending();
    } else if (event == Event::kFrame) {
      check(decoder.frame_index() == frames.size());
      frames.push_back(decoder.take_frame());
    } else if (event == Event::kEnd) {
      check(gif.ok() && frames == gif->frames);
      return;
    } else if (event == Event::kError) {
      check(!gif.ok() && decoder.error() == gif.error() && decoder.error_kind() == gif.kind());
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto gif = quickgif::decode_internal(data, size, kLimits);
  check_info(data, size, gif);
  check_stream(data, size, gif);
  if (!gif) {
    check(!gif.error().empty());
    return 0;
  }
  const auto& lsd = gif->lsd;
  check(gif->version.size() == 3);
  check(gif->globalTable.size() == (lsd.globalColorFlag ? std::size_t(2) << lsd.globalColorSize : 0));
  for (const quickgif::Frame& frame : gif->frames) {
    check(frame.indexStream.size() == std::size_t(frame.im.width) * frame.im.height);
    if (frame.indexStream.size() > kMaxExpandedPixels) continue;
    auto rgba = frame.decode();
    if (!rgba) {
      check(rgba.error() == quickgif::texts::kNoMemoryForRgba.text);
      continue;
    }
    check(rgba->size() == 4 * frame.indexStream.size());
    for (std::size_t k = 0; k < frame.indexStream.size(); ++k) {
      const std::uint8_t index = frame.indexStream[k];
      const std::uint8_t* px = rgba->data() + 4 * k;
      if (index >= frame.colorTable.size()) {
        check(px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 0);
      } else {
        const quickgif::Color& c = frame.colorTable[index];
        const bool clear = frame.gcd.transparentColorFlag && index == frame.gcd.transparentColorIndex;
        check(px[0] == c.red && px[1] == c.green && px[2] == c.blue && px[3] == (clear ? 0 : 255));
      }
    }
  }
  return 0;
}
