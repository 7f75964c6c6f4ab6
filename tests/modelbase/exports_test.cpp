// The six exports of the shared library, called as the driver's components call them.
#include <gtest/gtest.h>

#include <cstring>

#include "qxcore/modelbase.h"
#include "qxcore/modelbase_testing.h"

namespace {

using Export = int32_t(QX_CALL*)(uint32_t, const QueryContext*, uint32_t, void*, uint32_t*);

// The same item 0 gives 1 with a context and -4 without one, so the context check comes before the
// item check.
TEST(Exports, RangesAndMissingContext) {
    const Export exports[] = {TVO_AccessRootDataBase, TVO_AccessDrvDataBase, TVO_AccessLMDataBase,
                              TVO_AccessMntDataBase,  TVO_AccessPADataBase,  TVO_AccessSMDataBase};
    QueryContext ctx{};
    uint32_t size = 0;
    for (Export e : exports) {
        for (uint32_t item : {0u, 4096u, 20480u})
            EXPECT_EQ(e(item, &ctx, 0, nullptr, &size), 1) << item;
        EXPECT_EQ(e(0, nullptr, 0, nullptr, &size), -4);
        EXPECT_EQ(e(2, nullptr, 0, nullptr, &size), -4);
    }
}

TEST(Exports, WideStringItem) {
    QueryContext ctx{};
    uint32_t size = 0;
    // Without a buffer the call returns 2 and reports the size to allocate; the second call with
    // that size then copies.
    ASSERT_EQ(TVO_AccessRootDataBase(2, &ctx, 0, nullptr, &size), 2);
    ASSERT_EQ(size, 10u);
    uint8_t buf[10];
    ASSERT_EQ(TVO_AccessRootDataBase(2, &ctx, sizeof buf, buf, &size), 0);
    // Four UTF-16 characters and a terminator make 10 bytes. An octal escape takes at most three
    // digits, so \0005 is a zero byte followed by the character 5.
    EXPECT_EQ(std::memcmp(buf, "1\0.\0005\0002\0\0\0", 10), 0);
}

TEST(Exports, FaultHookCountsAndArms) {
    EXPECT_EQ(qxModelbaseFaultInject(7, 0), -1);
    // Clears the count left by earlier tests, so the last call sees only this query.
    qxModelbaseFaultInject(0, 0);
    QueryContext ctx{};
    uint32_t size = 0;
    uint8_t buf[16];
    EXPECT_EQ(TVO_AccessRootDataBase(2, &ctx, sizeof buf, buf, &size), 0);
    EXPECT_EQ(qxModelbaseFaultInject(0, 0), 0);  // a plain lookup allocates nothing
}

}  // namespace
