// The version reader: a block inside a file, translations, missing strings and bad blocks.
#include "platform/base/version.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/testing/testenv.h"

namespace {

std::string Write(const std::string& name, const std::string& bytes) {
  const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

const std::string kMark = std::string(1, '\x7f') + "DRAVER\n";
const std::string kEnd = std::string(1, '\x7f') + "END\n";

TEST(Version, ReadsTheStringsOfTheFirstTranslation) {
  const std::string file = Write("prog", std::string("\0\1junk", 6) + kMark + "garbage without equals\n" +
                                             kMark + "Translation=04E40409\n" + "040904e4\\ProductName=DRA-USB\n" +
                                             "040904e4\\ProductVersion=2.1\n" + "040904e4\\LegalCopyright=(c) H\n" +
                                             "040704e4\\SpecialBuild=other language\n" + kEnd + "tail");
  ProjectRCVersion v(file);
  ASSERT_TRUE(v.HasData());
  EXPECT_EQ(v.Translation(), 0x040904E4u);
  const char *name = nullptr, *version = nullptr, *copyright = nullptr, *special = nullptr;
  ASSERT_TRUE(v.GetProductName(name));
  ASSERT_TRUE(v.GetProductVersion(version));
  ASSERT_TRUE(v.GetCopyright(copyright));
  EXPECT_STREQ(name, "DRA-USB");
  EXPECT_STREQ(version, "2.1");
  EXPECT_STREQ(copyright, "(c) H");
  EXPECT_FALSE(v.GetDebug(special));  // only under another language
  EXPECT_STREQ(name, "DRA-USB");      // earlier answers stay valid
}

TEST(Version, WithoutUsableDataEveryQueryIsFalse) {
  const std::string cases[] = {
      "no block at all",
      kMark + "Translation=04E40409\n040904e4\\ProductName=X\n",  // no end mark
      kMark + "040904e4\\ProductName=X\n" + kEnd,                  // no translation
      kMark + "Translation=zz\n" + kEnd,                            // unreadable translation
  };
  int n = 0;
  for (const std::string& bytes : cases) {
    ProjectRCVersion v(Write("bad" + std::to_string(n++), bytes));
    const char* text = nullptr;
    EXPECT_FALSE(v.HasData()) << bytes;
    EXPECT_FALSE(v.GetProductName(text));
    EXPECT_FALSE(v.GetDebug(text));
  }
  ProjectRCVersion missing("/nonexistent/file");
  const char* text = nullptr;
  EXPECT_FALSE(missing.GetProductVersion(text));
}

TEST(Version, ABlockEndsWithinItsLimit) {
  DRA_ONE_THREAD_TEST();  // the file read on the test's thread
  // The end mark counts: a block one byte longer than the limit is not read.
  const std::string head = kMark + "Translation=04E40409\n";
  for (const size_t total : {kMaxVersionBlock, kMaxVersionBlock + 1, kMaxVersionBlock + kEnd.size() - 1}) {
    const size_t filler = total - head.size() - kEnd.size() - 3;  // "F=" and the line break
    const std::string block = head + "F=" + std::string(filler, 'a') + "\n" + kEnd;
    ASSERT_EQ(block.size(), total);
    const std::string read = ReadVersionBlock(Write("limit", block + "tail"));
    EXPECT_EQ(read.size(), total <= kMaxVersionBlock ? total : 0u) << total;
  }
}

// The file is read a chunk at a time: a block is found wherever it lies against the chunks'
// edges, at its longest and one byte longer (not read), behind a damaged block that ends near an
// edge too.
TEST(Version, ABlockAcrossTheEdgeOfAChunkIsFoundWhole) {
  DRA_ONE_THREAD_TEST();  // megabytes copied, written and read on the test's thread
  const std::string head = kMark + "Translation=04E40409\n";
  auto block = [&](size_t total) {
    return head + "F=" + std::string(total - head.size() - kEnd.size() - 3, 'a') + "\n" + kEnd;
  };
  const long long edge = static_cast<long long>(kVersionReadChunk);
  const long long m = static_cast<long long>(kMaxVersionBlock);
  for (const long long start : {edge - m - 65, edge - m - 64, edge - m - 63, edge - 4, edge, 2 * edge - m - 64}) {
    for (const size_t total : {kMaxVersionBlock, kMaxVersionBlock + 1}) {
      SCOPED_TRACE(::testing::Message() << "block of " << total << " bytes at " << start);
      // Before it, a damaged block (a line without a key) that runs up to it.
      const std::string damaged = kMark + "Translation=04E40409\n" + "G=" + std::string(300, 'b') + "\n";
      const std::string before = std::string(static_cast<size_t>(start) - damaged.size(), 'x') + damaged;
      const std::string read = ReadVersionBlock(Write("edge", before + block(total) + std::string(5000, 'z')));
      EXPECT_EQ(read, total <= kMaxVersionBlock ? block(total) : "");
    }
  }
}

// Something other than a regular file in place of the program has no block and does not
// block the reader: a FIFO without a writer (run in a child that is killed if it waits), a
// folder, a device.
TEST(Version, OnlyARegularFileIsSearched) {
  const std::string dir = dra::testing::MakeTempDir();
  const std::string fifo = dir + "/prog";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(dra::testing::RunInChild([&] { return ReadVersionBlock(fifo).empty(); }), 1)
      << "reading a FIFO blocked or gave a block";
  EXPECT_EQ(ReadVersionBlock(dir), "");
  EXPECT_EQ(ReadVersionBlock("/dev/zero"), "");
  // A sparse file beyond the bound is refused without being read.
  const std::string big = dir + "/huge";
  {
    std::ofstream(big, std::ios::binary) << kMark << "Translation=04E40409\n" << kEnd;
  }
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxVersionFileSize) + 1), 0);
  EXPECT_EQ(ReadVersionBlock(big), "");
}

}  // namespace
