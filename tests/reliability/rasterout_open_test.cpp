// A context whose OutputOpen failed part-way: the handle may hold the partly built context,
// which OutputClose releases; every other call refuses it with a code instead of working on
// buffers it never got.
#include <gtest/gtest.h>

#include "harness.h"
#include "qxcore/rasterout_testing.h"

namespace qxtest {
namespace {

TEST(RasteroutOpenFailure, CallsOnAPartlyOpenedContextAreRefused) {
    const JobSettings s = Settings(5, 0);
    TestLine l(0);
    l.Set(K, {0x55});
    int points = 0;
    for (std::int32_t n = 1;; ++n) {
        qxRasteroutFaultInject(QX_FAULT_RASTEROUT_ALLOC, n);
        OutputContext* h = nullptr;
        const std::int16_t opened = OutputOpen(&h);
        if (qxRasteroutFaultInject(QX_FAULT_RASTEROUT_ALLOC, 0) < n) {
            EXPECT_EQ(opened, OUT_OPEN_OK);
            OutputClose(&h);
            break;
        }
        ++points;
        SCOPED_TRACE("allocation " + std::to_string(n));
        EXPECT_EQ(opened, OUT_OPEN_FAILED);
        LineRecord r = l.Record();
        OutputList* list = nullptr;
        EXPECT_EQ(OutputInit(&h, &s), OUT_ERR_PARAM);
        EXPECT_EQ(OutputInitTwo(&h, &s, 131), OUT_ERR_PARAM);
        EXPECT_EQ(OutputInitPart(&h, &s), OUT_ERR_PARAM);
        EXPECT_EQ(OutputProduce(&h, &r, &list), OUT_ERR_PARAM);
        EXPECT_EQ(OutputFlush(&h, &list), OUT_ERR_PARAM);
        EXPECT_EQ(OutputFormFeed(&h, &list, 80), OUT_ERR_PARAM);
        EXPECT_EQ(OutputComplete(&h, 0), OUT_ERR_PARAM);
        EXPECT_EQ(list, nullptr);
        OutputClose(&h);  // releases what was built (the leak check sees the rest)
    }
    EXPECT_EQ(points, 3);  // the context, its list and the command pool's head
}

}  // namespace
}  // namespace qxtest
