// The rcutils error state: per thread, formatted with its source location, bounded in size.

#include <rcutils/error_handling.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{
	TEST(RcutilsErrorHandling, SetReadAndReset)
	{
		// Reset first so that error state left behind by an earlier test on this thread cannot
		// leak in. With nothing set, the state pointer is null and the string is a fixed
		// placeholder.
		rcutils_reset_error();
		EXPECT_FALSE(rcutils_error_is_set());
		EXPECT_EQ(rcutils_get_error_state(), nullptr);
		EXPECT_STREQ(rcutils_get_error_string().str, "error not set");

		rcutils_set_error_state("it broke", "file.c", 42);
		EXPECT_TRUE(rcutils_error_is_set());
		EXPECT_STREQ(rcutils_get_error_string().str, "it broke, at file.c:42");
		ASSERT_NE(rcutils_get_error_state(), nullptr);
		EXPECT_EQ(rcutils_get_error_state()->line_number, 42u);

		rcutils_reset_error();
		EXPECT_FALSE(rcutils_error_is_set());
		EXPECT_STREQ(rcutils_get_error_string().str, "error not set");
	}

	TEST(RcutilsErrorHandling, MacrosRecordTheCallersLocationAndFormat)
	{
		rcutils_reset_error();
		// The macro fills in the caller's own file and line. Only the prefix and the file name are
		// checked, because the line number moves whenever this file is edited.
		RCUTILS_SET_ERROR_MSG_WITH_FORMAT_STRING("value %d at line %s", 7, "3");
		std::string text = rcutils_get_error_string().str;
		EXPECT_EQ(text.rfind("value 7 at line 3, at ", 0), 0u) << text;
		EXPECT_NE(text.find("error_handling_test.cpp:"), std::string::npos) << text;
		rcutils_reset_error();
	}

	TEST(RcutilsErrorHandling, StateIsPerThread)
	{
		rcutils_reset_error();
		rcutils_set_error_state("main thread", "a.c", 1);
		bool seenInOtherThread = true;
		// The new thread starts with its own unset state, so it sees no error even though the main
		// thread has set one. The join ensures the flag is written before it is checked.
		std::thread([&] { seenInOtherThread = rcutils_error_is_set(); }).join();
		EXPECT_FALSE(seenInOtherThread);
		EXPECT_TRUE(rcutils_error_is_set());
		rcutils_reset_error();
	}

	TEST(RcutilsErrorHandling, OverlongTextsAreCutNotOverflowed)
	{
		rcutils_reset_error();
		// Both texts are longer than the limits checked below. The message is cut to
		// RCUTILS_ERROR_STATE_MESSAGE_MAX_LENGTH - 1 characters, leaving room for the terminator,
		// and the whole formatted string stays under RCUTILS_ERROR_MESSAGE_MAX_LENGTH.
		std::string message(5000, 'm');
		std::string file(5000, 'f');
		rcutils_set_error_state(message.c_str(), file.c_str(), 1);
		std::string text = rcutils_get_error_string().str;
		EXPECT_LT(text.size(), size_t(RCUTILS_ERROR_MESSAGE_MAX_LENGTH));
		EXPECT_EQ(text.rfind(std::string(RCUTILS_ERROR_STATE_MESSAGE_MAX_LENGTH - 1, 'm') + ", at ", 0), 0u);
		rcutils_reset_error();
		// A null message and a null file become empty texts, leaving only the ", at :0" frame.
		rcutils_set_error_state(nullptr, nullptr, 0);
		EXPECT_STREQ(rcutils_get_error_string().str, ", at :0");
		rcutils_reset_error();
	}
}
