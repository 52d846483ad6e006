/*
 * Checks SignalImpl with both values of its boolean parameter. The typed tests run each case once
 * per variant: slot order, connections made or cut during an emission, blocking, lifetimes tied to
 * SignalReceiver and to the signal, throwing slots, and a disconnect that waits for a running
 * slot. The plain tests then pin down what differs: a disconnect from inside its own slot on the
 * false variant, emissions from several threads that never overlap on the true variant, reference
 * arguments, and a connect that blocks during an emission only on the true variant.
 */
#include <Tessaryn/Signals/SignalImpl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Tessaryn;

// Empty fixture; it exists only to carry the type parameter.
template <typename T>
class SignalVariants : public ::testing::Test
{
};
using Variants = ::testing::Types<SignalImpl<false, int>, SignalImpl<true, int>>;
// Every TYPED_TEST below runs once for each type in Variants.
TYPED_TEST_SUITE(SignalVariants, Variants);

TYPED_TEST(SignalVariants, SlotsRunInConnectionOrderAndLateConnectionsWaitForTheNextEmission)
{
	TypeParam signal;
	std::vector<std::string> calls;
	signal.connect(nullptr, [&](int v) { calls.push_back("a" + std::to_string(v)); });
	signal.connect(nullptr, [&](int v) {
		calls.push_back("b" + std::to_string(v));
		if (v == 1)
			signal.connect(nullptr, [&](int w) { calls.push_back("c" + std::to_string(w)); });
	});
	signal.emitSignal(1);
	signal.emitSignal(2);
	EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "a2", "b2", "c2"}));
}

TYPED_TEST(SignalVariants, ConnectionDisconnectedDuringEmissionIsSkipped)
{
	TypeParam signal;
	std::shared_ptr<SignalConnection> second;
	int secondCalls = 0;
	std::vector<bool> results;
	// The first slot cuts the second before it is reached in the same emission; by the second
	// emission it is already gone, so that disconnect reports false.
	signal.connect(nullptr, [&](int) { results.push_back(signal.disconnect(second)); });
	second = signal.connect(nullptr, [&](int) { ++secondCalls; });
	signal.emitSignal(0);
	signal.emitSignal(0);
	EXPECT_EQ(secondCalls, 0);
	EXPECT_EQ(signal.connectionCount(), 1u);
	EXPECT_EQ(results, (std::vector<bool>{true, false})) << "a second disconnect reports false";
}

TYPED_TEST(SignalVariants, EmptySlotBlockingAndForeignConnections)
{
	TypeParam signal, other;
	int calls = 0;
	// An empty std::function connects nothing and returns no handle.
	EXPECT_EQ(signal.connect(nullptr, {}), nullptr);
	auto c = signal.connect(nullptr, [&](int) { ++calls; });
	// A handle belongs to the signal that made it, so a different signal refuses to disconnect it.
	EXPECT_FALSE(other.disconnect(c));
	EXPECT_FALSE(signal.disconnect(nullptr));
	// The results, false then true, match the blocked state before each call.
	EXPECT_FALSE(signal.setBlocked(true));
	signal.emitSignal(1);
	EXPECT_TRUE(signal.setBlocked(false));
	signal.emitSignal(1);
	// Only the emission made after unblocking counts.
	EXPECT_EQ(calls, 1);
	c.reset(); // dropping the handle keeps the connection
	signal.emitSignal(1);
	EXPECT_EQ(calls, 2);
}

TYPED_TEST(SignalVariants, ReceiverAndSignalLifetimesCutConnections)
{
	int calls = 0;
	TypeParam signal;
	{
		SignalReceiver receiver;
		// The connection is cut when the receiver leaves the scope, so the emission after it does
		// not count and the signal's count drops to 0.
		signal.connect(&receiver, [&](int) { ++calls; });
		EXPECT_EQ(receiver.connectionCount(), 1u);
		signal.emitSignal(0);
	}
	signal.emitSignal(0);
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(signal.connectionCount(), 0u);

	SignalReceiver receiver;
	{
		TypeParam shortLived;
		// Here the signal dies first, and the receiver's count drops to 0 as well.
		shortLived.connect(&receiver, [&](int) { ++calls; });
		EXPECT_EQ(receiver.connectionCount(), 1u);
	}
	EXPECT_EQ(receiver.connectionCount(), 0u);
	receiver.disconnectAll(); // nothing left, must not touch the dead signal
}

TYPED_TEST(SignalVariants, ThrowingSlotLeavesTheSignalUsable)
{
	TypeParam signal;
	int calls = 0;
	signal.connect(nullptr, [&](int v) {
		++calls;
		if (v == 1)
			throw std::runtime_error("boom");
	});
	// The exception leaves emitSignal, yet the next emission still reaches the slot, so calls ends
	// at 2.
	EXPECT_THROW(signal.emitSignal(1), std::runtime_error);
	signal.emitSignal(2);
	EXPECT_EQ(calls, 2);
}

TYPED_TEST(SignalVariants, DisconnectFromAnotherThreadWaitsForTheRunningSlot)
{
	TypeParam signal;
	std::atomic<bool> inSlot{false}, release{false}, slotDone{false};
	auto c = signal.connect(nullptr, [&](int) {
		inSlot = true;
		// Keeps the emitter thread inside the slot until the test sets release.
		while (!release)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		slotDone = true;
	});
	std::thread emitter([&] { signal.emitSignal(1); });
	while (!inSlot)
		std::this_thread::yield();
	std::atomic<bool> disconnected{false};
	std::thread disconnecter([&] {
		// Run on its own thread because it must block until the running slot returns.
		c->disconnect();
		disconnected = true;
		EXPECT_TRUE(slotDone.load()) << "disconnect returned while the slot was still running";
	});
	// After 50 ms the disconnect must still be waiting, since the slot is still held.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(disconnected.load());
	release = true;
	disconnecter.join();
	emitter.join();
	EXPECT_TRUE(disconnected.load());
	EXPECT_FALSE(c->isConnected());
}

TEST(Signal, DisconnectFromInsideOwnSlotDoesNotDeadlock)
{
	SignalImpl<false, int> signal;
	std::shared_ptr<SignalConnection> c;
	int calls = 0;
	c = signal.connect(nullptr, [&](int) {
		++calls;
		// On the false variant this returns inside the emission; only the first emission calls the
		// slot.
		c->disconnect();
	});
	signal.emitSignal(0);
	signal.emitSignal(0);
	EXPECT_EQ(calls, 1);
}

TEST(Signal, LockedEmissionsFromSeveralThreadsDoNotOverlap)
{
	SignalImpl<true, int> signal;
	std::atomic<int> inside{0};
	std::atomic<int> maxInside{0};
	std::atomic<int> calls{0};
	signal.connect(nullptr, [&](int) {
		// Counts the slots running at once and raises maxInside to that count; on failure
		// compare_exchange_weak reloads seen, and the loop ends once maxInside is at least now.
		const int now = ++inside;
		int seen = maxInside.load();
		while (now > seen && !maxInside.compare_exchange_weak(seen, now))
		{
		}
		// Widens each slot's window so that overlapping emissions would push the peak above 1.
		std::this_thread::sleep_for(std::chrono::microseconds(200));
		--inside;
		++calls;
	});
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&] {
			for (int i = 0; i < 25; ++i)
				signal.emitSignal(i);
		});
	for (auto& t : threads)
		t.join();
	// 4 threads times 25 emissions each.
	EXPECT_EQ(calls.load(), 100);
	EXPECT_EQ(maxInside.load(), 1);
}

TEST(Signal, ReferenceArgumentsAreNotCopied)
{
	struct Big
	{
		int value = 7;
	};
	SignalImpl<false, const Big&> signal;
	const Big big;
	const Big* seen = nullptr;
	signal.connect(nullptr, [&](const Big& b) { seen = &b; });
	signal.emitSignal(big);
	// The slot sees the caller's own object, so the argument was passed by reference all the way
	// through.
	EXPECT_EQ(seen, &big);
}

TEST(Signal, ConnectWaitsForARunningEmissionOnlyOnTheLockedSignal)
{
	// Returns whether a connect made on another thread finished while a slot of the same signal
	// was still blocked.
	auto connectDuringEmission = [](auto& signal) {
		std::atomic<bool> inSlot{false}, release{false}, connected{false};
		signal.connect(nullptr, [&](int) {
			inSlot = true;
			while (!release)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
		});
		std::thread emitter([&] { signal.emitSignal(1); });
		while (!inSlot)
			std::this_thread::yield();
		std::thread connecter([&] {
			signal.connect(nullptr, [](int) {});
			connected = true;
		});
		// Give a connect that does not wait ample time to finish; one that waits never will.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
		// Polls for up to 500 ms, then releases the slot so that both threads can be joined.
		while (!connected && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		const bool connectedWhileEmitting = connected;
		release = true;
		connecter.join();
		emitter.join();
		return connectedWhileEmitting;
	};
	SignalImpl<true, int> locked;
	SignalImpl<false, int> unlocked;
	// The true variant's connect waits for the held emission and so misses the deadline; the false
	// variant's connect completes within it.
	EXPECT_FALSE(connectDuringEmission(locked));
	EXPECT_TRUE(connectDuringEmission(unlocked));
}
