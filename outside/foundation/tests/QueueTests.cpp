/*
 * Runs the queues, groups, semaphores and notification center with real threads and checks order,
 * waiting and delivery. Closures write to locals of the test through references, so a test first
 * waits for them, by sync, drain, join, a timed wait or the queue's destructor, and then reads the
 * results. An empty sync on a serial queue serves as a barrier: when it returns, everything queued
 * earlier has run. The MainQueue tests share one instance and leave it empty for one another.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "outside/foundation/SerialQueue.hpp"

using namespace outside::foundation;
using namespace std::chrono_literals;

// Generous limits: they only stop a broken build from hanging, they time nothing.
constexpr auto kLong = 60s;

TEST(SerialQueue, KeepsEachProducersOrderAndRunsOneAtATime) {
    constexpr int kProducers = 8;
    constexpr int kTasks = 5000;
    std::vector<std::vector<int>> seen(kProducers);
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    {
        // Lives in an inner scope so that its destructor has drained all 40000 closures before the
        // checks; the counters outside outlive it.
        SerialQueue queue("order test queue");
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            // p is copied because the loop goes on changing it while the thread runs; i is copied
            // below for the same reason.
            producers.emplace_back([&, p] {
                for (int i = 0; i < kTasks; ++i) {
                    queue.async([&, p, i] {
                        // fetch_add returns the value before the addition, so anything but 0 means
                        // another closure is between the two counter steps.
                        if (running.fetch_add(1) != 0) overlapped = true;
                        seen[p].push_back(i);  // unsynchronised on purpose: the queue serialises
                        running.fetch_sub(1);
                    });
                }
            });
        }
        // The producers still call async on the queue, so they must end before it is destroyed.
        for (auto& t : producers) t.join();
    }  // the destructor runs what is still queued
    EXPECT_FALSE(overlapped);
    // Order is promised per producer only; how the eight sequences interleave is left open.
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(kTasks)) << "producer " << p;
        for (int i = 0; i < kTasks; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
    }
}

TEST(SerialQueue, SyncWaitsForEarlierAsyncWorkAndRunsInlineOnItsOwnWorker) {
    SerialQueue queue("sync test");
    std::vector<int> order;
    queue.async([&] {
        // Keeps the first closure busy, so a sync that overtook it would show up as {2, 1}.
        std::this_thread::sleep_for(5ms);
        order.push_back(1);
    });
    queue.sync([&] { order.push_back(2); });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    bool innerRan = false;
    bool innerOnQueue = false;
    queue.sync([&] {
        // Would deadlock if sync queued behind the running closure.
        queue.sync([&] {
            innerRan = true;
            innerOnQueue = queue.isCurrent() && SerialQueue::current() == &queue;
        });
    });
    EXPECT_TRUE(innerRan);
    EXPECT_TRUE(innerOnQueue);
    // The test's own thread belongs to no queue, so both queries must answer no here.
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(SerialQueue::current(), nullptr);
}

TEST(SerialQueue, KeepsFullLabelAndCutsTheThreadName) {
    SerialQueue queue("Cache to disk queue");
    EXPECT_EQ(queue.label(), "Cache to disk queue");
    char name[32] = {};
    queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    // Linux limits a thread name to 15 characters plus the terminator, and "Cache to disk q" is
    // exactly 15.
    EXPECT_STREQ(name, "Cache to disk q");
}

TEST(SerialQueue, DestructorRunsWhatIsQueuedAndSurvivesAThrowingClosure) {
    std::atomic<int> ran{0};
    // Declared before the queue, so it still listens while the destructor runs the remaining
    // closures.
    log::Capture capture;
    {
        SerialQueue queue("drain");
        // Holds the worker for a while, so that the closures below are most likely still waiting
        // when the scope ends.
        queue.async([] { std::this_thread::sleep_for(10ms); });
        // An exception that left the worker thread would end the process, so the queue has to
        // catch it, log its text as an error and carry on.
        queue.async([] { throw std::runtime_error("boom"); });
        for (int i = 0; i < 100; ++i) queue.async([&] { ran++; });
    }
    EXPECT_EQ(ran.load(), 100);
    EXPECT_EQ(capture.count(log::Level::error, "boom"), 1u);
}

TEST(SerialQueue, QueueDestroyedByItsOwnClosureFinishesCleanly) {
    DispatchSemaphore done;
    auto* queue = new SerialQueue("self destroy");
    std::atomic<int> after{0};
    queue->async([queue, &after, &done] {
        // Queued before the delete, so it must still run afterwards.
        queue->async([&] {
            after++;
            done.signal();
        });
        // Runs on the queue's own worker, so the destructor cannot simply join that thread: it
        // would be waiting for itself.
        delete queue;
    });
    // Both closures use locals of this test, so it must not go on before the signal, which is the
    // last thing they do.
    ASSERT_TRUE(done.waitFor(kLong));
    EXPECT_EQ(after.load(), 1);
}

TEST(DispatchGroup, WaitWaitForAndNotify) {
    DispatchGroup group;
    EXPECT_TRUE(group.waitFor(0ms));  // nothing entered
    group.enter();
    // Entered twice, so that the first leave brings the count to 1 and must not set off the
    // notification.
    group.enter();
    EXPECT_FALSE(group.waitFor(20ms));

    SerialQueue queue("notify");
    std::atomic<int> notified{0};
    group.notify(queue, [&] { notified++; });
    group.leave();
    // Flushes the queue: a notify closure queued too early would have run by now and be counted.
    queue.sync([] {});
    EXPECT_EQ(notified.load(), 0) << "notify ran before the last leave";

    std::thread leaver([&] { group.leave(); });
    group.wait();
    leaver.join();
    queue.sync([] {});  // the notify closure was queued before wait returned
    EXPECT_EQ(notified.load(), 1);

    // Already at zero: notify queues at once.
    group.notify(queue, [&] { notified++; });
    queue.sync([] {});
    EXPECT_EQ(notified.load(), 2);
}

TEST(DispatchGroup, AsyncOnGlobalQueueCountsEveryClosure) {
    DispatchGroup group;
    std::atomic<int> ran{0};
    for (int i = 0; i < 1000; ++i) group.async(globalQueue(), [&] { ran++; });
    ASSERT_TRUE(group.waitFor(kLong));
    EXPECT_EQ(ran.load(), 1000);
}

TEST(DispatchGroup, UnbalancedLeaveLogsAndKeepsCountAtZero) {
    log::Capture capture;
    DispatchGroup group;
    group.leave();
    EXPECT_EQ(capture.count(log::Level::error, "leave"), 1u);
    group.enter();
    // Had the extra leave taken the count to -1, this enter would bring it to 0 and the wait would
    // succeed at once.
    EXPECT_FALSE(group.waitFor(10ms)) << "the extra leave must not cancel a later enter";
    group.leave();
    EXPECT_TRUE(group.waitFor(0ms));
}

TEST(DispatchSemaphore, CountsSignals) {
    // The initial count of 1 pays for the first wait, the second runs into its time limit, and the
    // third needs the signal from the thread.
    DispatchSemaphore sem(1);
    EXPECT_TRUE(sem.waitFor(0ms));
    EXPECT_FALSE(sem.waitFor(10ms));
    std::thread t([&] { sem.signal(); });
    EXPECT_TRUE(sem.waitFor(kLong));
    t.join();
}

TEST(MainQueue, DrainRunsQueuedWorkAndWhatItQueues) {
    auto& main = MainQueue::shared();
    // Clears what may be left in the shared queue, so the count of 3 below covers this test's
    // closures alone.
    main.drain();
    std::vector<int> order;
    main.async([&] {
        order.push_back(1);
        // Queued while the drain is running, it lands behind the closure that pushes 2, and the
        // same drain call must still reach it.
        main.async([&] { order.push_back(3); });
    });
    main.async([&] { order.push_back(2); });
    EXPECT_EQ(main.drain(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(main.isMainThread());
    EXPECT_EQ(main.drain(), 0u);
}

TEST(MainQueue, SyncFromAnotherThreadRunsOnTheDrainingThread) {
    auto& main = MainQueue::shared();
    main.drain();  // marks this thread as main when nothing was
    ASSERT_TRUE(main.isMainThread());
    const auto mainId = std::this_thread::get_id();
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        EXPECT_FALSE(main.isMainThread());
        // Blocks the worker until the main thread runs the closure.
        main.sync([&] { ranOn = std::this_thread::get_id(); });
        returned = true;
    });
    // The main thread has to keep serving its queue here; joining the worker straight away would
    // leave both threads waiting for each other.
    EXPECT_TRUE(main.runUntil([&] { return returned.load(); }, kLong));
    worker.join();
    EXPECT_EQ(ranOn, mainId);

    // On the main thread sync runs at once.
    bool inline_ = false;
    main.sync([&] { inline_ = true; });
    EXPECT_TRUE(inline_);
}

TEST(MainQueue, RunUntilAnswersFalseWhenTheTimeIsUpAndWakeUpIsCalled) {
    auto& main = MainQueue::shared();
    EXPECT_FALSE(main.runUntil([] { return false; }, 10ms));
    std::atomic<int> wakes{0};
    main.setWakeUp([&] { wakes++; });
    main.async([] {});
    main.async([] {});
    // An empty function switches the wake-up off: the third async below is queued without a call,
    // hence 2 wakes but 3 closures drained.
    main.setWakeUp({});
    main.async([] {});
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_EQ(main.drain(), 3u);
}

TEST(NotificationCenter, FiltersByNameAndObject) {
    NotificationCenter center;
    // Only the addresses of a and b matter, as the objects that notifications are filtered by.
    int a = 0, b = 0;
    int any = 0, onlyA = 0, other = 0;
    center.addObserver("N", nullptr, [&](const Notification&) { any++; });
    center.addObserver("N", &a, [&](const Notification& n) {
        EXPECT_EQ(n.object, &a);
        onlyA++;
    });
    center.addObserver("M", nullptr, [&](const Notification&) { other++; });
    center.post("N", &a);
    center.post("N", &b);
    // Posted without an object, it reaches the observer registered with nullptr but not the one
    // bound to a.
    center.post("N");
    EXPECT_EQ(any, 3);
    EXPECT_EQ(onlyA, 1);
    EXPECT_EQ(other, 0);
}

TEST(NotificationCenter, HandlersMayAddRemoveAndPostAndQueuesAreHonoured) {
    NotificationCenter center;
    int count = 0;
    NotificationCenter::Token self = 0;
    // The handler reads self through a reference, at a time when the token has already been
    // assigned.
    self = center.addObserver("N", nullptr, [&](const Notification&) {
        count++;
        center.removeObserver(self);
        center.addObserver("Later", nullptr, [&](const Notification&) { count += 10; });
        // Posts from inside a handler, which would deadlock if the center held a non-recursive
        // lock while calling handlers.
        center.post("Later");
    });
    center.post("N");
    center.post("N");
    // The first post adds 1 and, through "Later", 10; the second finds no observer for "N" and
    // adds nothing.
    EXPECT_EQ(count, 11);

    SerialQueue queue("observer queue");
    std::thread::id ranOn;
    center.addObserver("Q", nullptr, [&](const Notification&) { ranOn = std::this_thread::get_id(); }, &queue);
    center.post("Q");
    std::thread::id queueId;
    // Fetches the worker's id and, being queued behind the handler, also ensures that ranOn has
    // been written.
    queue.sync([&] { queueId = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, queueId);
}

TEST(NotificationCenter, RemovalWhileAnotherThreadPostsIsSafe) {
    NotificationCenter center;
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::thread poster([&] {
        while (!stop) center.post("busy");
    });
    for (int round = 0; round < 200; ++round) {
        auto alive = std::make_shared<int>(round);
        std::weak_ptr<int> weak = alive;
        auto token = center.addObserver("busy", nullptr, [weak, &calls](const Notification&) {
            calls++;
            // A handler called after its owner went away would find nothing here.
            (void)weak.lock();
        });
        // Gives the poster a chance to call the handler while it is registered, so that removal
        // meets posts in progress.
        std::this_thread::yield();
        center.removeObserver(token);
    }
    stop = true;
    // Once joined, no post can be under way, so the count read next stays put unless an observer
    // was left behind.
    poster.join();
    // After the poster stopped, nothing is registered any more.
    long before = calls.load();
    center.post("busy");
    EXPECT_EQ(calls.load(), before);
}
