// Every file of the shared corpus: it decodes or fails with one of the
// defined texts, never crashes, and every frame expands. For the files that
// the manifest lists as well-formed, sizes and frame counts hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "corpus.h"
#include "decode_support.h"

namespace {

namespace fs = std::filesystem;
using testgif::ByteVec;

// File names are later made relative to this folder, because the manifest keys its rows that way.
const fs::path kCorpus = quickgif_test::corpus_folder();

// Expanding a frame writes four bytes for each of its pixels; frames that a
// small file merely announces as huge are left to the memory tests.
constexpr std::size_t kMaxExpandedPixels = std::size_t{1} << 25;


// "invalid utf-8 sequence of {1,2,3} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
bool is_utf8_text(const std::string& t) {
  // The bounds check matters: with nothing after the prefix, the search alone would find no bad
  // character and accept a text that lacks its number.
  auto digits_from = [&](std::size_t at) {
    return at < t.size() && t.find_first_not_of("0123456789", at) == std::string::npos;
  };
  const std::string incomplete = "incomplete utf-8 byte sequence from index ";
  if (t.rfind(incomplete, 0) == 0) return digits_from(incomplete.size());
  const std::string invalid = "invalid utf-8 sequence of ";
  const std::string tail = " bytes from index ";
  // The length check covers the one count digit and the tail, so the indexing and compare below
  // stay inside the text.
  if (t.rfind(invalid, 0) != 0 || t.size() < invalid.size() + 1 + tail.size()) return false;
  const char n = t[invalid.size()];
  return n >= '1' && n <= '3' && t.compare(invalid.size() + 1, tail.size(), tail) == 0 &&
         digits_from(invalid.size() + 1 + tail.size());
}

// Tries exact matches first, then the texts with a variable part. The set is built once, on the
// first call.
bool is_defined_text(const std::string& t) {
  static const std::set<std::string> fixed = [] {
    std::set<std::string> s;
    const std::string corrupt = ", the file is corrupted";
    for (const char* f : {"file signature", "file's version", "introducer", "label"}) {
      s.insert(std::string("Unable to get ") + f + corrupt);
    }
    // Adds one text per field of a step, such as "Unable to get red in handle_image_descriptor,
    // the file is corrupted".
    auto in = [&](const char* step, std::initializer_list<const char*> fields) {
      for (const char* f : fields) s.insert(std::string("Unable to get ") + f + " in " + step + corrupt);
    };
    in("handle_logical_screen_descriptor", {"gif width", "gif height", "packed_field", "background_color_index",
                                            "pixel_aspect_ratio", "red", "green", "blue"});
    in("handle_image_descriptor", {"image_left", "image_top", "image_width", "image_height", "packed_field", "red",
                                   "green", "blue", "lzw_minimum_code_size", "data_sub_blocks_count", "block"});
    in("handle_graphic_control_extension",
       {"byte_size", "packed_field", "delay_time", "transparent_color_index", "block_terminator"});
    in("handle_plain_text_extension", {"block_size"});
    in("handle_application_extension", {"block_size", "application"});
    in("skip", {"data_sub_blocks_count"});
    s.insert("Invalid lzw_minimum_code_size in handle_image_descriptor" + corrupt);
    s.insert("Unable to allocate index_stream in handle_image_descriptor, out of memory");
    return s;
  }();
  if (fixed.count(t) != 0 || is_utf8_text(t)) return true;
  const std::string app = "Attempt to get application failed: ";
  // What follows the prefix must itself be a complete utf-8 text, so the prefix alone is refused.
  if (t.rfind(app, 0) == 0) return is_utf8_text(t.substr(app.size()));
  // The prefix is 28 characters long, so at least one character of the signature found must follow
  // it.
  return t.rfind("Invalid file signature, got ", 0) == 0 && t.size() > 28;
}


// What a plain reading of the block structure finds: every extension and
// every image's data skipped as whole sub-block runs.
struct Shape {
  // Set only when the walk reaches the trailer byte; on any earlier return the counts cover just
  // the part read so far.
  bool ok = false;
  std::size_t images = 0;
  std::size_t frames = 0;  // graphic control extensions, plus one for each image without its own
  bool shared_extension = false;  // several images follow one extension
};

// Walks the raw bytes without calling the decoder, so its counts are an independent check on the
// decoder's frames. It starts at 13, past the 6-byte header and the 7-byte screen descriptor.
Shape walk(const ByteVec& f) {
  Shape s;
  std::size_t p = 13;
  if (f.size() < 13) return s;
  // The low three bits n stand for 2^(n+1) entries of three bytes: 0x81 gives 3 << 2 = 12 bytes, a
  // table of 4. A table running past the end just ends the loop below.
  if (f[10] & 0x80) p += 3u << ((f[10] & 7) + 1);
  // Each length byte is stepped over together with its data: for 02 AA BB 00, p moves by 3 onto
  // the zero, then one past it. A length that overshoots the file returns false.
  auto skip_blocks = [&]() -> bool {
    while (p < f.size() && f[p] != 0) p += f[p] + 1u;
    if (p >= f.size()) return false;
    ++p;
    return true;
  };
  std::size_t images_since_extension = 0;
  bool extension_awaits_image = false;
  while (p < f.size()) {
    const std::uint8_t b = f[p++];
    if (b == 0x3B) {
      s.ok = true;
      return s;
    }
    if (b == 0x21) {
      if (p >= f.size()) return s;
      const std::uint8_t label = f[p++];
      if (label == 0xF9) {
        // The frame is counted here, so the next image must not count again. Extension, image,
        // image gives 2 frames and 2 images; an extension with no image after it gives 1 frame and
        // 0 images.
        ++s.frames;
        images_since_extension = 0;
        extension_awaits_image = true;
      }
      if (!skip_blocks()) return s;
    } else if (b == 0x2C) {
      // Nine descriptor bytes follow the 0x2C, the packed field being the last of them, so this
      // check also covers the read of it.
      if (p + 9 > f.size()) return s;
      const std::uint8_t packed = f[p + 8];
      p += 9;
      if (packed & 0x80) p += 3u << ((packed & 7) + 1);
      ++p;  // lzw_minimum_code_size
      if (!extension_awaits_image) ++s.frames;
      extension_awaits_image = false;
      ++s.images;
      if (++images_since_extension > 1) s.shared_extension = true;
      if (!skip_blocks()) return s;
    } else {
      return s;
    }
  }
  return s;
}

struct ManifestRow {
  std::string size;  // width_x_height
  std::size_t frames = 0;
  bool well_formed = false;
};

std::map<std::string, ManifestRow> read_manifest() {
  std::map<std::string, ManifestRow> rows;
  std::ifstream in(kCorpus / "MANIFEST.tsv");
  std::string line;
  std::vector<std::string> header;
  auto split = [](const std::string& l) {
    std::vector<std::string> out;
    std::stringstream ss(l);
    std::string cell;
    while (std::getline(ss, cell, '\t')) out.push_back(cell);
    // getline yields no cell after a final tab, so an empty last column is added by hand: "a",
    // tab, "b", tab becomes three cells.
    if (!l.empty() && l.back() == '\t') out.emplace_back();
    return out;
  };
  // A manifest that cannot be read gives an empty map; no file then counts as well-formed, and the
  // minimum on checked files fails the test.
  if (!std::getline(in, line)) return rows;
  header = split(line);
  auto column = [&](const char* name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::size_t c_file = column("local_dir/file"), c_size = column("width_x_height"),
                    c_frames = column("frames"), c_status = column("giftext_status"),
                    c_broken = column("known_broken_on_purpose");
  while (std::getline(in, line)) {
    auto cells = split(line);
    // Short rows are padded with empty cells, so every column found in the header can be indexed.
    cells.resize(header.size());
    ManifestRow row;
    row.size = cells[c_size];
    row.frames = static_cast<std::size_t>(std::strtoul(cells[c_frames].c_str(), nullptr, 10));
    row.well_formed = cells[c_status] == "ok" && cells[c_broken].empty();
    rows[cells[c_file]] = row;
  }
  return rows;
}

TEST(CorpusTest, EveryFileDecodesOrFailsWithADefinedText) {
  const auto files = quickgif_test::corpus_files(kCorpus);
  QUICKGIF_NEED_CORPUS(files);
  const auto manifest = read_manifest();
  std::size_t decoded = 0, failed = 0, checked = 0, shared = 0;
  for (const auto& path : files) {
    // The generic form uses forward slashes on every platform, which keeps the lookup key the same
    // everywhere.
    const std::string name = fs::relative(path, kCorpus).generic_string();
    SCOPED_TRACE(name);
    const ByteVec bytes = quickgif_test::read_bytes(path);
    auto r = testgif::decode(bytes);
    auto row = manifest.find(name);
    const bool well_formed = row != manifest.end() && row->second.well_formed;
    if (!r.ok()) {
      ++failed;
      EXPECT_TRUE(is_defined_text(r.error())) << r.error();
      // Only files the manifest lists as well-formed are barred from failing; one without a row
      // may fail with a defined text.
      EXPECT_FALSE(well_formed) << r.error();
      continue;
    }
    ++decoded;
    const quickgif::Gif& gif = r.value();
    // A size field of n means 2 << n entries, from 2 for 0 up to 256 for 7; without the flag the
    // table must be empty.
    EXPECT_EQ(gif.globalTable.size(),
              gif.lsd.globalColorFlag ? std::size_t{2} << gif.lsd.globalColorSize : std::size_t{0});
    for (std::size_t k = 0; k < gif.frames.size(); ++k) {
      const quickgif::Frame& f = gif.frames[k];
      // Widening the width first makes the product a size_t. This runs before the size limit, so
      // huge frames still have their stream length checked.
      ASSERT_EQ(f.indexStream.size(), std::size_t{f.im.width} * f.im.height) << "frame " << k;
      if (f.indexStream.size() > kMaxExpandedPixels) continue;
      auto px = f.decode();
      ASSERT_TRUE(px.ok()) << "frame " << k << ": " << px.error();
      EXPECT_EQ(px->size(), 4 * f.indexStream.size()) << "frame " << k;
    }
    // Past this point the manifest row is known to exist, since well_formed is true only when the
    // lookup found one.
    if (!well_formed) continue;
    ++checked;
    EXPECT_EQ(std::to_string(gif.lsd.width) + "x" + std::to_string(gif.lsd.height), row->second.size);
    const Shape shape = walk(bytes);
    ASSERT_TRUE(shape.ok);
    EXPECT_EQ(shape.images, row->second.frames);
    // Every image is a frame, and so is an extension with no image after it.
    EXPECT_EQ(gif.frames.size(), shape.frames);
    if (shape.shared_extension) ++shared;
  }
  // These minimums keep the test from passing on a nearly empty corpus or a manifest whose names
  // match nothing.
  EXPECT_GT(decoded, 100u);
  EXPECT_GT(checked, 100u);
  std::cout << "corpus: " << decoded << " decoded, " << failed << " failed with a defined text, " << checked
            << " checked against the manifest, " << shared
            << " of them with several images after one extension\n";
}

}  // namespace
