// The user's country code as the locale switch of modelbase sees it, in a process started
// with a given locale (CTest sets LC_ALL; Wine takes the user's locale from it at start):
// the territory's international dialling code, as LOCALE_ICOUNTRY gives it on Windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine.h"
#include "image/compiler.h"

namespace {

TEST(UserLocale, CountryCodeOfTheTerritory) {
    const char* expected = std::getenv("QX_EXPECT_COUNTRY");
    ASSERT_NE(expected, nullptr) << "run by CTest with QX_EXPECT_COUNTRY and LC_ALL set";
    qxmb::CompiledImage image;
    std::vector<std::string> errors;
    ASSERT_TRUE(
        qxmb::CompileText("item 116 = switch locale { 1: int32 1  33: int32 33  44: int32 44  "
                          "49: int32 49  81: int32 81"
                          "  default: int32 -1 }\n",
                          image, errors))
        << errors.front();
    qxmb::DatabaseHeader header = image.Header();
    QueryContext context{};
    uint8_t buffer[4] = {};
    uint32_t size = 0;
    ASSERT_EQ(
        qxmb::AccessDatabase(header, qxmb::kRoot, 116, &context, sizeof buffer, buffer, &size),
        DB_OK);
    ASSERT_EQ(size, 4u);
    // Values in the buffer are little-endian on every host.
    const int32_t value = int32_t(uint32_t(buffer[0]) | uint32_t(buffer[1]) << 8 |
                                  uint32_t(buffer[2]) << 16 | uint32_t(buffer[3]) << 24);
    EXPECT_EQ(value, std::atoi(expected)) << "LC_ALL=" << std::getenv("LC_ALL");
}

}  // namespace
