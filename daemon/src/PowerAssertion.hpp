#pragma once
// Keeps the machine from idle sleep for as long as the object lives. On Linux this is
// an inhibitor lock of systemd-logind taken over the system bus ("idle", mode "block"):
// logind holds it as long as the descriptor it handed out stays open. Where no system
// bus or no logind answers, the assertion holds nothing and says so in one log line.

#include <string>

namespace framewell::detail {

class PowerAssertion {
public:
    // The daemon's one assertion type: no idle sleep.
    static constexpr const char* kNoIdleSleepAssertionType = "NoIdleSleepAssertion";

    // who: the program asking; why: the text logind shows beside the lock.
    PowerAssertion(const std::string& who, const std::string& why);
    ~PowerAssertion();
    PowerAssertion(const PowerAssertion&) = delete;
    PowerAssertion& operator=(const PowerAssertion&) = delete;

    bool isHeld() const { return lockFd_ >= 0; }
    // Why nothing is held, when nothing is.
    const std::string& failure() const { return failure_; }

private:
    int lockFd_ = -1;
    std::string failure_;
};

}  // namespace framewell::detail
