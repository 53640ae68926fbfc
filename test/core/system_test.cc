// read_file and memory_can_hold (quickgif/system.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "quickgif/gif.h"
#include "quickgif/system.h"
#include "quickgif/texts.h"

namespace {

class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quickgif-system-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& path : made_) ::unlink(path.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string path(const char* name) {
    made_.push_back(dir_ + "/" + name);
    return made_.back();
  }
  std::string write(const char* name, const std::vector<std::uint8_t>& bytes) {
    const std::string at = path(name);
    std::FILE* file = std::fopen(at.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return at;
  }
  std::string dir_;
  std::vector<std::string> made_;
};

std::vector<std::uint8_t> gif_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0x5A);
  const char header[] = "GIF89a";
  for (std::size_t k = 0; k < 6 && k < size; ++k) bytes[k] = static_cast<std::uint8_t>(header[k]);
  return bytes;
}

std::vector<std::uint8_t> contents(const quickgif::FileBytes& bytes) {
  return std::vector<std::uint8_t>(bytes.data(), bytes.data() + bytes.size());
}

// Sized by fstat or not, shorter than a header or not: the bytes as written.
TEST_F(ReadFileTest, ReadsTheWholeFile) {
  const struct {
    const char* name;
    std::size_t size;
  } cases[] = {{"empty", 0}, {"short", 3}, {"header", 6}, {"large", 200000}};
  for (const auto& [name, size] : cases) {
    const auto bytes = gif_bytes(size);
    const auto read = quickgif::read_file(write(name, bytes).c_str());
    ASSERT_TRUE(read.ok()) << size << ": " << read.failure().error.text;
    EXPECT_EQ(contents(read.value()), bytes) << size;
  }
}

// A pipe has no size: the block grows past its first 64 KiB as bytes come.
TEST_F(ReadFileTest, ReadsAPipeThatOutgrowsItsBlock) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto bytes = gif_bytes(300000);
  std::thread writer([&] {
    std::FILE* file = std::fopen(fifo.c_str(), "wb");
    if (file == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  });
  const auto read = quickgif::read_file(fifo.c_str());
  writer.join();
  ASSERT_TRUE(read.ok()) << read.failure().error.text;
  EXPECT_EQ(contents(read.value()), bytes);
}

// A failed system call carries its errno and name; a file that is no GIF
// fails on its first six bytes, so that a device without end ends.
TEST_F(ReadFileTest, FailsWithTheSystemCallOrTheHeader) {
  const auto missing = quickgif::read_file(path("missing.gif").c_str());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure().error.kind, quickgif::ErrorKind::kIo);
  EXPECT_EQ(missing.failure().system_errno, ENOENT);
  EXPECT_STREQ(missing.failure().syscall, "open");
  EXPECT_EQ(missing.failure().error.text, quickgif::system_description(ENOENT) + " (os error " + std::to_string(ENOENT) + ")");

  const auto directory = quickgif::read_file(dir_.c_str());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.failure().system_errno, EISDIR);
  EXPECT_STREQ(directory.failure().syscall, "read");

  const auto zeros = quickgif::read_file("/dev/zero");
  ASSERT_FALSE(zeros.ok());
  EXPECT_EQ(zeros.failure().error.text, quickgif::header_error(std::vector<std::uint8_t>(6, 0))->text);
  EXPECT_TRUE(zeros.failure().error.text.starts_with(quickgif::texts::kBadSignaturePrefix.text));
  EXPECT_EQ(zeros.failure().error.kind, quickgif::ErrorKind::kCorrupt);
  EXPECT_EQ(zeros.failure().system_errno, 0);
}

TEST(ErrnoNameTest, NamesAFileReadsFailuresAndNothingElse) {
  EXPECT_STREQ(quickgif::errno_name(ENOENT), "ENOENT");
  EXPECT_STREQ(quickgif::errno_name(EISDIR), "EISDIR");
  // Where two names share a number, the first listed wins, as it does in Node.
  EXPECT_STREQ(quickgif::errno_name(EWOULDBLOCK), "EAGAIN");
  EXPECT_EQ(quickgif::errno_name(0), nullptr);
  EXPECT_EQ(quickgif::errno_name(EPIPE), nullptr);
}

TEST(MemoryCanHoldTest, RefusesWhatNoMachineHas) {
  EXPECT_TRUE(quickgif::memory_can_hold(0));
  EXPECT_TRUE(quickgif::memory_can_hold(std::size_t(100) << 20));
  EXPECT_FALSE(quickgif::memory_can_hold(SIZE_MAX));
}

}  // namespace
