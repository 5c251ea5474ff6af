// The thread pool behind the server's calls: a bounded queue that refuses or waits,
// a pool thread that posts past the bound, and a shutdown that drops what has not
// started once its grace is over.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gate.h"
#include "kernite/Exception.h"
#include "orbit/Executor.h"

namespace {

TEST(OrbitThreadPool, AFullQueueRefusesOrWaitsAndEverythingTakenRuns) {
    Gate gate;
    Orbit::ThreadPool pool(2, 1);
    OpenAtExit opener{gate};
    std::atomic<int> ran{0};
    auto slow = [&] {
        gate.Wait();
        ++ran;
    };
    auto quick = [&] { ++ran; };
    EXPECT_TRUE(pool.TryPost(slow));
    EXPECT_TRUE(pool.TryPost(slow));
    ASSERT_TRUE(gate.AwaitArrivals(2));
    EXPECT_EQ(pool.Running(), 2u);
    EXPECT_TRUE(pool.TryPost(quick));  // the queue's one place
    EXPECT_FALSE(pool.TryPost(quick));
    EXPECT_EQ(pool.Queued(), 1u);
    std::thread poster([&] { pool.Post(quick); });  // waits for room
    gate.Open();
    poster.join();
    EXPECT_EQ(pool.Shutdown(), 0u);
    EXPECT_EQ(ran, 4);
    EXPECT_FALSE(pool.TryPost(quick));
    EXPECT_THROW(pool.Post(quick), Kernite::Exception);
}

// Threads are woken one after another, never many at once: every one of them must
// still be reached by a burst of slow work.
TEST(OrbitThreadPool, ABurstOfSlowWorkReachesEveryThread) {
    Gate gate;
    Orbit::ThreadPool pool(32, 0);
    OpenAtExit opener{gate};
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(pool.TryPost([&] { gate.Wait(); }));
    EXPECT_TRUE(gate.AwaitArrivals(32));
    EXPECT_FALSE(pool.TryPost([] {}));
}

TEST(OrbitThreadPool, APoolThreadPostsPastTheBoundAndAShutdownPastItsGraceDropsWhatWaits) {
    Gate gate;
    Orbit::ThreadPool pool(1, 0);
    OpenAtExit opener{gate};
    std::atomic<int> ran{0};
    ASSERT_TRUE(pool.TryPost([&] {
        pool.Post([&] { ++ran; });
        pool.Post([&] { ++ran; });
        EXPECT_THROW(pool.Shutdown(), Kernite::Exception);
        gate.Wait();
    }));
    ASSERT_TRUE(gate.AwaitArrivals(1));
    EXPECT_EQ(pool.Queued(), 2u);
    std::size_t dropped = 99;
    std::thread stopper([&] { dropped = pool.Shutdown(std::chrono::milliseconds(0)); });
    while (pool.Queued() != 0) std::this_thread::yield();  // only a drop empties it: the thread waits
    gate.Open();
    stopper.join();
    EXPECT_EQ(dropped, 2u);
    EXPECT_EQ(ran, 0);
}

}  // namespace
