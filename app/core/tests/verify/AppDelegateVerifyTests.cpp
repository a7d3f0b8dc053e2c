// The coordinator as the verification's delegate: results go to the verify tab
// for the most recent verification only, and the stop question is asked on
// the main queue.

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "VerifyTestSupport.hpp"
#include "coordinator/AppDelegate.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using testing::TempFolder;
using testing::toolDigest;
using testing::writeFile;

// A main queue that runs work on its own thread, as the application's loop would.
class ThreadMainQueue : public fnd::Executor {
public:
    void async(std::function<void()> work) override { queue_.async(std::move(work)); }
    int questions = 0;

private:
    fnd::SerialQueue queue_{"Test Main Queue"};
};

TEST(AppDelegateVerify, RoutesEntriesAndAsksOnTheMainQueue) {
    TempFolder temp;
    writeFile(temp / "Clip" / "good.mov", "good");
    writeFile(temp / "Clip" / "bad.mov", "bad");
    writeFile(temp / "list.md5", toolDigest("md5sum", temp / "Clip/good.mov") + "  Clip/good.mov\n" +
                                     std::string(32, '0') + "  Clip/bad.mov\n" +
                                     std::string(32, '0') + "  Clip/gone.mov\n");
    fnd::NotificationCenter center;
    ThreadMainQueue mainQueue;
    auto coordinator = AppDelegate::create(center, &mainQueue);

    std::mutex mutex;
    std::vector<std::string> verified, erred;
    int asked = 0;
    bool askedOnMain = false;
    std::promise<void> finished;
    coordinator->setHistorySink([&](const std::shared_ptr<SumwiseActivity>&) { finished.set_value(); });
    AppDelegate::VerifyTabHooks hooks;
    hooks.addVerifiedEntries = [&](const std::vector<RPTVerificationFileEntryPtr>& entries) {
        std::lock_guard lock(mutex);
        for (const auto& e : entries) verified.push_back(*e->pathFromRoot);
    };
    hooks.addErredEntry = [&](const RPTVerificationFileEntryPtr& e) {
        std::lock_guard lock(mutex);
        erred.push_back(*e->pathFromRoot);
    };
    hooks.askShouldStop = [&] {
        std::lock_guard lock(mutex);
        ++asked;
        askedOnMain = fnd::SerialQueue::current() && fnd::SerialQueue::current()->label() == "Test Main Queue";
        return false;  // go on
    };
    coordinator->setVerifyTabHooks(hooks, true);

    auto activity = FileVerificationActivity::create("VerifyTask-3", temp / "list.md5");
    activity->setInformDelegateOfError(true);
    activity->setBailOnFirstError(false);
    coordinator->startActivity(activity);
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
    std::promise<void> flushed;
    coordinator->activityQueue().async([&] { flushed.set_value(); });
    flushed.get_future().wait();

    std::lock_guard lock(mutex);
    EXPECT_EQ(verified, std::vector<std::string>{"Clip/good.mov"});
    EXPECT_EQ(erred, (std::vector<std::string>{"Clip/bad.mov", "Clip/gone.mov"}));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(askedOnMain);
    EXPECT_EQ(activity->status(), RunStatus::errored);
    EXPECT_TRUE(activity->endDate());
}

}  // namespace
}  // namespace sumwise
