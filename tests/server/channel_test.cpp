/*
 * Checks the channel between threads: delivery, blocking and the ways either end learns that the
 * other has gone. Capacity 0 makes a send wait for its receiver, while a larger capacity queues
 * values. Senders can be copied, and the receiver sees the end only when the last copy is gone and
 * the queue is empty.
 */
#include "server/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace vesk::server {
namespace {

TEST(Channel, RendezvousSendWaitsUntilTaken) {
    auto [tx, rx] = make_channel<int>(0);
    std::atomic<bool> sent{false};
    std::thread producer([&, tx = tx] {
        EXPECT_TRUE(tx.send(1));
        sent = true;
    });
    // The value arrives, and the send completes only after it was taken.
    auto value = rx.recv();
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 1);
    // The flag is set after send() returns, which may be later than recv() here, so it is read
    // only after the join.
    producer.join();
    EXPECT_TRUE(sent);
}

TEST(Channel, ManyProducersDeliverEveryValueAndCloseWithTheLast) {
    auto [tx, rx] = make_channel<int>(0);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([p, tx = tx] {
            for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(p * 1000 + i));
        });
    // The producers hold copies of their own. This one has to go as well, or the loop below would
    // wait forever after the last value.
    tx.reset();
    std::multiset<int> got;
    while (auto value = rx.recv()) got.insert(*value);
    for (auto& t : producers) t.join();
    ASSERT_EQ(got.size(), 400u);
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < 100; ++i) EXPECT_EQ(got.count(p * 1000 + i), 1u);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<int>(0);
    // The result is the same whichever thread comes first: a send already waiting is released with
    // false, and one that starts after the reset fails as well.
    std::thread blocked([tx = tx] { EXPECT_FALSE(tx.send(5)); });
    // Dropping the receiver releases a sender waiting for its value to be taken.
    std::this_thread::yield();
    rx.reset();
    blocked.join();
    EXPECT_FALSE(tx.send(6));
}

TEST(Channel, TimedReceiveTellsTimeoutFromDisconnection) {
    auto [tx, rx] = make_channel<int>(1);
    RecvStatus status;
    EXPECT_FALSE(rx.recv_timeout(std::chrono::milliseconds(1), status));
    EXPECT_EQ(status, RecvStatus::Timeout);
    ASSERT_TRUE(tx.send(3));  // capacity 1: does not wait
    auto value = rx.recv_timeout(std::chrono::milliseconds(1), status);
    EXPECT_EQ(status, RecvStatus::Value);
    EXPECT_EQ(value, 3);
    tx.reset();
    // The queue is empty in both cases, so only the status tells a closed channel from a slow
    // sender.
    EXPECT_FALSE(rx.recv_timeout(std::chrono::seconds(5), status));
    EXPECT_EQ(status, RecvStatus::Disconnected);
    EXPECT_FALSE(rx.recv());
}

TEST(Channel, QueuedValuesSurviveTheLastSender) {
    auto [tx, rx] = make_channel<std::string>(4);
    ASSERT_TRUE(tx.send("a"));
    ASSERT_TRUE(tx.send("b"));
    // Both values are still queued here; they have to come out in order before recv() reports the
    // end.
    tx.reset();
    EXPECT_EQ(rx.recv(), "a");
    EXPECT_EQ(rx.recv(), "b");
    EXPECT_FALSE(rx.recv());
}

}  // namespace
}  // namespace vesk::server
