// The entry point's side of the context thread: its result, an abnormal end and a failed start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
extern "C" __declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description);
#else
#include <pthread.h>
#endif

#include <string>

#include "app_context.hpp"
#include "assets.hpp"
#include "context_thread.hpp"
#include "tessel/fatal.hpp"

namespace {

// The key is a marker used to find the handed-in table inside the returned context.
tessel::AssetTable sample_table() {
    tessel::AssetTable table;
    table.assetMap.key = 0x1234;
    return table;
}

// Written by recording_body on the context thread and read by the test after
// create_context_on_thread returns.
std::string g_name;
std::size_t g_stack = 0;

// Records the name and stack size of the thread it runs on, then builds the context with the real
// body.
tessel::AppContext recording_body(tessel::AssetTable table) {
#ifdef _WIN32
    PWSTR description = nullptr;
    g_name.clear();
    if (SUCCEEDED(GetThreadDescription(GetCurrentThread(), &description)) && description != nullptr) {
        for (const wchar_t* c = description; *c != 0; ++c)
            g_name += static_cast<char>(*c); // ASCII name
        LocalFree(description);
    }
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    // The stack size is taken as the span between the thread's stack limits.
    g_stack = static_cast<std::size_t>(high - low);
#else
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    g_name = name;
    pthread_attr_t attr;
    // pthread_getattr_np describes the running thread, including the stack size it was created
    // with.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &g_stack);
    pthread_attr_destroy(&attr);
#endif
    return muralto::context_thread_body(table);
}

tessel::AppContext stopping_body(tessel::AssetTable) {
    // Stands in for a builder that stops while building.
    tessel::fatal("failed check in the builder");
}

TEST(CreateContextOnThread, ReturnsWhatTheBuilderBuiltOnAThreadOfItsOwn) {
    testing::internal::CaptureStderr();
    const auto context = muralto::create_context_on_thread(sample_table(), recording_body);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(context.assetTable.table.assetMap.key, 0x1234u) << "the table handed in comes back inside";
    EXPECT_EQ(context.packageInfo.name, "muralto_desk");
#ifdef _WIN32
    EXPECT_EQ(g_name, std::string(muralto::kContextThreadName)) << "Windows keeps the whole name";
#else
    // On Linux a thread name holds at most 15 characters plus the terminator.
    EXPECT_EQ(g_name, std::string(muralto::kContextThreadName.substr(0, 15)));
#endif
    // The stack must be at least the requested size and less than one MiB larger.
    EXPECT_GE(g_stack, muralto::kContextThreadStackSize);
    EXPECT_LT(g_stack, muralto::kContextThreadStackSize + 1024 * 1024);
}

#ifdef _WIN32
// GoogleTest's simple regular expressions on Windows have no groups.
constexpr const char* kAbnormalEndReport =
    "generated tessel context creation.*failed check in the builder\\s+"
    "the generated Tessel `Context` panicked during creation\\s";
#else
// (.|\n)* lets the pattern run across the lines that come between the fatal message and the final
// line.
constexpr const char* kAbnormalEndReport =
    "generated tessel context creation.*failed check in the builder(.|\n)*"
    "the generated Tessel `Context` panicked during creation\n";
#endif

TEST(CreateContextOnThreadDeathTest, AnAbnormalEndExitsWith101AfterTheLine) {
    // The child process must exit with code 101, and its stderr must show the builder's message
    // followed by the creation line.
    EXPECT_EXIT(muralto::create_context_on_thread(sample_table(), stopping_body),
                testing::ExitedWithCode(101), kAbnormalEndReport);
}

TEST(CreateContextOnThread, AFailedStartIsAFatalStopWithTheSystemsReason) {
    try {
        // A stack of 2^60 bytes cannot be reserved, so the thread fails to start and FatalStop is
        // thrown.
        muralto::create_context_on_thread(sample_table(), recording_body, std::size_t{1} << 60);
        FAIL() << "the thread should not have started";
    } catch (const tessel::FatalStop& stop) {
        EXPECT_THAT(stop.what(), testing::StartsWith("unable to create thread with 8MiB stack: "));
        EXPECT_THAT(stop.what(), testing::HasSubstr("os error"));
    }
}

} // namespace
