#include <gtest/gtest.h>
#include <signal.h>
#include "runtime/platform/process.h"

using namespace kem::platform;

namespace {

// Exit statuses come back whatever SIGCHLD disposition the program was
// started with: a parent may leave it ignored, or without child waits.
TEST(ChildProcess, ExitStatusWhenStartedWithChildSignalIgnored) {
    struct sigaction saved{};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &saved), 0);
    struct sigaction ignored{};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    struct sigaction no_wait{};
    no_wait.sa_handler = SIG_DFL;
    no_wait.sa_flags = SA_NOCLDWAIT;
    sigemptyset(&no_wait.sa_mask);
    for (const struct sigaction* start : {&ignored, &no_wait}) {
        ASSERT_EQ(sigaction(SIGCHLD, start, nullptr), 0);
        ChildStream in, out, err;
        out.kind = ChildStream::Kind::pipe;
        EXPECT_EQ(run_command("sh -c 'echo x; exit 3'", false, true, in, out, err), 3);
        EXPECT_EQ(std::string(out.data.begin(), out.data.end()), "x\n");
    }
    sigaction(SIGCHLD, &saved, nullptr);
}

} // namespace
