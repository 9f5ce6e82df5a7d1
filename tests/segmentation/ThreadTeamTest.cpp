#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ThreadTeam.h"
#include "UsableCpus.h"

using orvane::detail::ThreadTeam;

namespace {

// Work items taken from a shared counter, as the propagation's rounds take spans.
struct Work {
    std::atomic<int> next{0};
    int items = 0;
    std::vector<std::atomic<int>> done;
    std::atomic<int> members{0};
    explicit Work(int n) : items(n), done(static_cast<std::size_t>(n)) {}

    static void job(void *self, int) {
        auto *w = static_cast<Work *>(self);
        w->members.fetch_add(1);
        for (int i; (i = w->next.fetch_add(1)) < w->items;) {
            w->done[static_cast<std::size_t>(i)].fetch_add(1);
        }
    }
};

}  // namespace

// Every item is done exactly once in every round, whether helpers come or not, over many short
// rounds (helpers fall asleep between some and are woken for the next).
TEST(ThreadTeam, EveryRoundDoesAllItsWorkOnce) {
    for (int size : {1, 2, 4, 16}) {
        ThreadTeam team(size);
        EXPECT_EQ(team.size(), size);
        for (int round = 0; round < 2000; ++round) {
            Work work(round % 7 == 0 ? 5000 : 3);
            team.run(&Work::job, &work);
            for (const auto &d : work.done) {
                ASSERT_EQ(d.load(), 1) << size << " members, round " << round;
            }
            ASSERT_GE(work.members.load(), 1);
            ASSERT_LE(work.members.load(), size);
            if (round % 500 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));  // helpers park
            }
        }
    }
}

// The first round of a new team is shared too: its helpers, started by the constructor, join
// a round that opened before they ran.
TEST(ThreadTeam, HelpersJoinTheFirstRound) {
    struct Meeting {
        std::atomic<int> arrived{0};
        static void job(void *self, int member) {
            auto *m = static_cast<Meeting *>(self);
            m->arrived.fetch_add(1);
            if (member == 0) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (m->arrived.load() < 2 && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        }
    };
    for (int attempt = 0; attempt < 20; ++attempt) {
        ThreadTeam team(2);
        Meeting meeting;
        team.run(&Meeting::job, &meeting);
        ASSERT_EQ(meeting.arrived.load(), 2) << "attempt " << attempt;
    }
}

// An exception of any member reaches the caller once the round is over; the team stays usable.
TEST(ThreadTeam, RethrowsAMembersExceptionAfterTheRound) {
    ThreadTeam team(4);
    struct Throwing {
        std::atomic<int> calls{0};
        static void job(void *self, int member) {
            auto *t = static_cast<Throwing *>(self);
            t->calls.fetch_add(1);
            if (member == 0) {
                throw std::runtime_error("member failed");
            }
        }
    } throwing;
    EXPECT_THROW(team.run(&Throwing::job, &throwing), std::runtime_error);
    EXPECT_TRUE(team.aborted());
    Work work(1000);
    team.run(&Work::job, &work);
    EXPECT_FALSE(team.aborted());
    EXPECT_EQ(work.next.load() >= 1000, true);
}

// Idle helpers sleep: a team that waits for a while uses almost no CPU time.
TEST(ThreadTeam, IdleHelpersSleep) {
    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    {
        ThreadTeam team(8);
        Work work(10);
        team.run(&Work::job, &work);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double cpuMs =
        (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 50.0);  // spinning helpers would burn 8 x 200 ms
}

TEST(UsableCpus, AffinityAndQuotaBoundTheCount) {
    struct Row {
        int affinity;
        long long quota, period;
        int hardware, expected;
    };
    const Row rows[] = {
        {15, 0, 0, 15, 15},           // no quota
        {2, 0, 0, 15, 2},             // taskset -c 0,1
        {15, 200000, 100000, 15, 2},  // two CPUs' worth of quota
        {15, 150000, 100000, 15, 2},  // 1.5 rounds up
        {15, 50000, 100000, 15, 1},   // half a CPU: one thread
        {4, 800000, 100000, 15, 4},   // the mask is tighter than the quota
        {0, 0, 0, 6, 6},              // mask unknown: the hardware
        {0, 0, 0, 0, 1},              // nothing known
    };
    for (const Row &r : rows) {
        EXPECT_EQ(orvane::detail::usableCpus(r.affinity, r.quota, r.period, r.hardware), r.expected)
            << r.affinity << " " << r.quota << "/" << r.period;
    }
}

TEST(UsableCpus, FollowsTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const int all = orvane::usableCpuCount();
    EXPECT_GE(all, 1);
    EXPECT_LE(all, CPU_COUNT(&saved));
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &saved)) {
            CPU_SET(i, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(orvane::usableCpuCount(), 1);
    sched_setaffinity(0, sizeof saved, &saved);
}
