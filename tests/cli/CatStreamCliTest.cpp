// kelvara-cli cat of a large file streams it to standard output: nothing lands in the
// temporary folder (not even for a while), and every byte of a fragmented file comes out in its place.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fs/HfspTestImage.h"
#include "support/TestSupport.h"

using namespace kelvara::test;
namespace fs = std::filesystem;

namespace {

std::size_t filesBelow(const std::string& folder) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

}  // namespace

TEST(CatStreamCli, LargeFragmentedFileGoesStraightToStdout) {
    // Two extents out of order on the volume, 64 MiB less a few bytes.
    constexpr std::uint32_t kBlocks = 17400;
    const std::vector<TestExtent> extents = {{9000, 8385}, {64, 8000}};
    const std::uint64_t size = std::uint64_t(8000 + 8385) * HfsTestImage::kBlock - 123;
    HfsTestImage img(kBlocks);
    for (const auto& x : extents) {
        for (std::uint64_t i = std::uint64_t(x.start) * HfsTestImage::kBlock;
             i < std::uint64_t(x.start + x.count) * HfsTestImage::kBlock; ++i)
            img.bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 4093);
    }
    TestRecord thread;
    thread.type = 3;
    thread.parent = 2;
    TestRecord root;
    root.type = 1, root.cnid = 2, root.parent = 1, root.name = u"Volume", root.mode = 0x41ED;
    TestRecord big;
    big.cnid = 20, big.parent = 2, big.name = u"big.bin", big.size = size, big.extents = extents;
    big.totalBlocks = 8000 + 8385;
    img.setCatalog({{root, thread, big}});

    ScratchDir work, temp;
    writeFileBytes(work.file("hfs.img"), img.bytes);
    std::vector<std::uint8_t> expected;
    expected.reserve(size);
    for (const auto& x : extents)
        expected.insert(expected.end(), img.bytes.begin() + std::ptrdiff_t(x.start) * HfsTestImage::kBlock,
                        img.bytes.begin() + std::ptrdiff_t(x.start + x.count) * HfsTestImage::kBlock);
    expected.resize(size);
    img.bytes.clear();
    img.bytes.shrink_to_fit();

    // Standard output goes to a file outside the temporary folder the program is given.
    const std::string cmd = "TMPDIR='" + temp.path() + "' '" KELVARA_CLI_PATH "' cat '" + work.file("hfs.img") +
                            "' --volume --path ROOT/big.bin > '" + work.file("out") + "' 2> '" + work.file("err") + "'";
    // A file made there and removed again would still change the folder's time.
    const auto folderTime = fs::last_write_time(temp.path());
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << readFileBytes(work.file("err")).size() << " bytes on stderr";
    EXPECT_EQ(filesBelow(temp.path()), 0u);
    EXPECT_TRUE(fs::last_write_time(temp.path()) == folderTime);
    const std::vector<std::uint8_t> out = readFileBytes(work.file("out"));
    ASSERT_EQ(out.size(), size);
    EXPECT_TRUE(out == expected);
}
