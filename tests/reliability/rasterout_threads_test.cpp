// rasterout with one context per thread: eight jobs at once give the streams they give one
// after the other (the sanitizer build of the threads preset checks for races).
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "harness.h"

namespace qxtest {
namespace {

// A job of a few pages with random lines, its settings and its lines drawn from `seed`;
// returns everything the job handed out, joined.
Bytes RunJob(std::uint32_t seed) {
    std::mt19937 rng(seed);
    const int qualities[] = {99, 15, 10, 5, 0};
    const int media[] = {0, 7, 1, 18, 15, 21, 16, 26, 27};
    JobSettings s = Settings(qualities[rng() % 5], media[rng() % 9]);
    s.continuousFlag = static_cast<std::int16_t>(rng() % 2);
    s.resolution = static_cast<std::int16_t>(rng() % 2 ? 600 : 300);
    s.pageLength = 29700;
    Bytes stream;
    auto add = [&stream](const Pieces& p) {
        const Bytes b = Joined(p);
        stream.insert(stream.end(), b.begin(), b.end());
    };
    Session session;
    if (session.Init(s) != OUT_OK) return {};
    for (int page = 0; page < 3; ++page) {
        if (session.InitPart(s) != OUT_OK) return {};
        int n = 0;
        for (int i = 0; i < 150; ++i, n += 1 + static_cast<int>(rng() % 4)) {
            TestLine line(n);
            for (int p = 0; p < 4; ++p) {
                if (rng() % 3 == 0) continue;
                Bytes b(1 + rng() % 120);
                for (auto& x : b) x = rng() % 3 ? 0 : static_cast<std::uint8_t>(rng());
                line.Set(p, std::move(b), 4);  // a width that no set-up reads past
            }
            add(session.Produce(line));
        }
        add(s.continuousFlag ? session.FormFeed(n + 8) : session.Flush());
    }
    if (s.continuousFlag) {
        session.InitPart(s);
        add(session.Flush());
    }
    return stream;
}

TEST(RasteroutThreads, OneContextPerThreadGivesTheSerialStreams) {
    constexpr int kThreads = 8;
    std::vector<Bytes> serial(kThreads), parallel(kThreads);
    for (int t = 0; t < kThreads; ++t) serial[t] = RunJob(1000u + t);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &parallel] { parallel[t] = RunJob(1000u + t); });
        for (auto& th : threads) th.join();
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_GT(serial[t].size(), 100u) << "job " << t;
            EXPECT_EQ(parallel[t], serial[t]) << "job " << t << ", round " << round;
        }
    }
}

}  // namespace
}  // namespace qxtest
