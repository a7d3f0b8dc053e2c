/*
 * Points a real history manager at throwaway folders and catches what it sends out. HistoryTest
 * redirects the XDG folders into a temporary directory, opens a settings store there and registers
 * one coder per fake kind; makeManager then wires a manager to these and to the recording back
 * ends. Activities from makeFake go in, and the coders turn them into JSON and back, matched by
 * their kind string. Alerts and handed-off activities are collected under locks. makeManager
 * relies on SetUp, which creates defaults_ and fills coders_.
 */
#pragma once
// Helpers of the history tests: a private home (data and settings folders) per
// test, small fake activities and fake alert back ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "activity/SumwiseActivityBase.hpp"
#include "history/CachedActivitiesManager.hpp"
#include "history/CompletionAlerts.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "settings/SumwisePreferences.hpp"
#include "testsupport/Files.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace sumwise::testing {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;

using testsupport::readFile;
using testsupport::TemporaryFolder;
using testsupport::writeFile;

// A finished activity of any kind, saved under its own "fakeKind" key so each
// fake class decodes only its own saved form.
class FakeActivity : public SumwiseActivityBase {
public:
    FakeActivity(ActivityType type, std::string kind, SumwiseActivityCommonFields fields)
        : SumwiseActivityBase(type, fields, "Fake Work Queue", "Fake Status Queue"), kind_(std::move(kind)) {}
    void begin() override {}
    // Runs the completion before returning, on the caller's thread; an empty function is skipped,
    // since calling it would throw std::bad_function_call.
    void cancel(std::function<void()> completion) override {
        if (completion) completion();
    }
    const std::string& kind() const { return kind_; }

    // Not virtual, and it writes just the common fields and the kind, so the match level of a
    // FakeMatchingActivity is not part of the saved form.
    fnd::Json encode() const {
        fnd::Json json = fnd::Json::object();
        encodeCommonFields(json);
        json["fakeKind"] = kind_;
        return json;
    }

private:
    std::string kind_;
};

// Its kind is "matching", which none of the coders registered in SetUp accepts, so those coders
// return nullopt for it.
class FakeMatchingActivity : public FakeActivity, public SumwiseMatchingActivity {
public:
    FakeMatchingActivity(ActivityType type, SumwiseActivityCommonFields fields, MatchLevel level)
        : FakeActivity(type, "matching", std::move(fields)), level_(level) {}
    MatchLevel matchLevel() const override { return level_; }

private:
    MatchLevel level_;
};

inline std::shared_ptr<FakeActivity> makeFake(ActivityType type, std::string kind, RunStatus status,
                                              std::optional<fnd::Date> begin = fnd::Date::fromReferenceSeconds(700000000.0),
                                              std::optional<fnd::Date> end = fnd::Date::fromReferenceSeconds(700000010.0)) {
    SumwiseActivityCommonFields fields;
    fields.status = status;
    fields.progress = status == RunStatus::completed ? 1.0f : 0.5f;
    // Built from kind before kind is moved from below. Two fakes of one kind get the same id, for
    // example "compareTask-1".
    fields.activityId = kind + "Task-1";
    fields.beginDate = begin;
    fields.endDate = end;
    return std::make_shared<FakeActivity>(type, std::move(kind), fields);
}

// A coder that writes and reads FakeActivity objects of one kind only.
inline CachedActivityCoder fakeCoder(ActivityType type, std::string kind) {
    CachedActivityCoder coder;
    coder.encode = [kind](const SumwiseActivity& activity) -> std::optional<fnd::Json> {
        const auto* fake = dynamic_cast<const FakeActivity*>(&activity);
        // The cast also succeeds for classes derived from FakeActivity, so the kind comparison is
        // what really selects the objects.
        if (!fake || fake->kind() != kind) return std::nullopt;
        return fake->encode();
    };
    coder.decode = [type, kind](const fnd::Json& json) -> fnd::Result<std::shared_ptr<SumwiseActivity>> {
        fnd::JsonReader reader(json, kind);
        auto savedKind = reader.required<std::string>("fakeKind");
        auto fields = SumwiseActivityBase::decodeCommonFields(reader);
        // Both reads come first and the reader is asked once afterwards, so a failure in either
        // one ends here, before savedKind is relied on.
        if (!reader.ok()) return reader.error();
        if (savedKind != kind) return fnd::Error::make("Fake", 1, "another kind");
        return std::shared_ptr<SumwiseActivity>(std::make_shared<FakeActivity>(type, kind, fields));
    };
    return coder;
}

struct RecordingNotifier : DesktopNotifier {
    void deliverNotification(const std::string& title, const std::string& text) override {
        std::lock_guard lock(mutex);
        delivered.emplace_back(title, text);
    }
    // Public, so a test can hold the same lock while it reads the recorded list.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> delivered;
};

struct RecordingPlayer : SoundPlayer {
    void playSound(const std::string& name) override {
        std::lock_guard lock(mutex);
        played.push_back(name);
    }
    std::mutex mutex;
    std::vector<std::string> played;
};

// A test with its own data and settings folders; the history lives under
// <temp>/data/QuillonWorks/Sumwise.
class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path would turn the folders below into relative ones such as "data", under the
        // working directory. The fatal check leaves SetUp, and the test body is then not run.
        ASSERT_FALSE(temp_.path().empty());
        ::setenv("XDG_DATA_HOME", (temp_.path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (temp_.path() / "config").c_str(), 1);
        fnd::UserDefaults::setStandardBundleIdentifier("com.quillonworks.sumwise.history.tests");
        defaults_ = std::make_unique<fnd::UserDefaults>(temp_.path() / "settings.json", "history.tests");
        defaults_->registerDefaults(SumwisePreferences::defaultPreferences());
        // Each test process is one test (the suite's discovery runs them apart),
        // so the shared registry can carry the fake classes.
        coders_.registerCoder(CachedActivitySlot::fileVerification, fakeCoder(ActivityType::verify, "verify"));
        // The kind strings here must equal those passed to makeFake; with another string the coder
        // declines the activity.
        coders_.registerCoder(CachedActivitySlot::reportGeneration, fakeCoder(ActivityType::report, "report"));
        coders_.registerCoder(CachedActivitySlot::singleFileComparison, fakeCoder(ActivityType::compare, "compare"));
    }

    fs::path historyRoot() const { return temp_.path() / "data" / "QuillonWorks" / "Sumwise"; }

    // Each call builds a new manager over the same folders and settings, so a second call can play
    // the part of a restart. The manager gets raw pointers to fixture members and must not outlive
    // the fixture.
    std::unique_ptr<CachedActivitiesManager> makeManager() {
        CachedActivitiesManager::Options options;
        options.notificationCenter = &center_;
        options.userDefaults = defaults_.get();
        options.mainQueue = &fnd::MainQueue::shared();
        options.desktopNotifier = notifier_;
        options.soundPlayer = player_;
        options.statisticsHandOff = [this](std::shared_ptr<SumwiseActivity> activity) {
            std::lock_guard lock(handOffMutex_);
            handedOff_.push_back(std::move(activity));
        };
        options.coders = &coders_;
        return std::make_unique<CachedActivitiesManager>(std::move(options));
    }

    // Declared first and so destroyed last: the folder object outlives the settings store, whose
    // file lies inside it.
    TemporaryFolder temp_;
    std::unique_ptr<fnd::UserDefaults> defaults_;
    fnd::NotificationCenter center_;
    CachedActivityCoders coders_;
    std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
    std::shared_ptr<RecordingPlayer> player_ = std::make_shared<RecordingPlayer>();
    std::mutex handOffMutex_;
    std::vector<std::shared_ptr<SumwiseActivity>> handedOff_;
};

}  // namespace sumwise::testing
