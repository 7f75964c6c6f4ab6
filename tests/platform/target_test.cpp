// The program runs on the target the build was configured for, and the programs
// that run at build time ran on the build machine.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "build_probe.h"

namespace {

TEST(Target, ByteOrderAndWordSizeAreTheConfiguredOnes) {
    const std::uint32_t word = 0x01020304u;
    unsigned char bytes[4];
    std::memcpy(bytes, &word, 4);
    EXPECT_EQ(bytes[0], QX_EXPECT_BIG_ENDIAN ? 0x01 : 0x04);
    EXPECT_EQ(std::endian::native == std::endian::big, QX_EXPECT_BIG_ENDIAN != 0);
    EXPECT_EQ(sizeof(void*) * 8, QX_EXPECT_POINTER_BITS);
    EXPECT_EQ(sizeof(std::int32_t), 4u);
#ifdef _WIN32
    EXPECT_EQ(QX_EXPECT_WINDOWS, 1);
#else
    EXPECT_EQ(QX_EXPECT_WINDOWS, 0);
#endif
}

TEST(Target, BuildTimeProgramsRanOnTheBuildMachine) {
    // The build machine of every preset is a little-endian x86-64 Linux host; a
    // build-time program built for the target could not have run there.
    EXPECT_FALSE(kBuildMachineBigEndian);
    EXPECT_EQ(kBuildMachinePointerBits, 64u);
}

}  // namespace
