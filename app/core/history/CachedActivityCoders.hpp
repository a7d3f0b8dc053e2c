#pragma once
// How the history writes and reads back the activities it stores. Each activity
// class registers one coder: an encoder (its saved form, or nothing when the
// activity is not of its class) and, unless stored forms of the class reopen as
// another class, a decoder. A stored activity is decoded by trying the decoders
// in the fixed order of the slots below; the first that succeeds wins, so the
// order decides between classes whose saved keys overlap (a stored
// directory-contains comparison reopens as a directory-equals comparison).
//
// The coders of the checksum, verification, report and comparison classes are
// built in (the comparisons through their area's ordered decoder list); the
// search and the directory-contains comparison call registerCoder once at start, e.g.
//   CachedActivityCoders::shared().registerCoder(CachedActivitySlot::fileVerification, {
//       .encode = [](const SumwiseActivity& a) -> std::optional<Json> { ... },
//       .decode = [](const Json& j) -> Result<std::shared_ptr<SumwiseActivity>> { ... }});

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "activity/SumwiseActivity.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/JsonCoding.hpp"

namespace sumwise {

// Decoding order of stored activities. directoryContains has no decoder of its
// own: its stored form reopens as directoryEquals.
enum class CachedActivitySlot {
    fileVerification = 0,
    checksum,
    criteriaSearch,
    reportGeneration,
    singleFileComparison,
    multiFileComparison,
    fileLocationComparison,
    directoryEqualsComparison,
    directoryCommonFilesComparison,
    directoryContainsComparison,
};

struct CachedActivityCoder {
    using Decode =
        std::function<outside::foundation::Result<std::shared_ptr<SumwiseActivity>>(const outside::foundation::Json&)>;
    // The activity's saved form; nothing when it is not of this coder's class.
    std::function<std::optional<outside::foundation::Json>(const SumwiseActivity&)> encode;
    // A live activity from a saved form, or the decoding error. May be empty.
    std::function<outside::foundation::Result<std::shared_ptr<SumwiseActivity>>(const outside::foundation::Json&)>
        decode;
};

// The history title of an activity of a class when it differs from
// "<type folder> Activity" (a verification: "Validation of <file name>");
// nothing for the usual title.
using CachedActivityTitle = std::function<std::optional<std::string>(const SumwiseActivity&)>;
// What the history entry says the activity checked and found ("names and
// sizes; contents not compared", "CARD: 3 verified, 1 missing"); nothing
// when the class has nothing to add.
using CachedActivityDescription = std::function<std::optional<std::string>(const SumwiseActivity&)>;

class CachedActivityCoders {
public:
    // With the built-in checksum coder in place.
    CachedActivityCoders();
    static CachedActivityCoders& shared();

    // Sets (or replaces) the coder of a slot. Any thread.
    void registerCoder(CachedActivitySlot slot, CachedActivityCoder coder);
    bool hasCoder(CachedActivitySlot slot) const;
    void registerTitle(CachedActivitySlot slot, CachedActivityTitle title);
    void registerDescription(CachedActivitySlot slot, CachedActivityDescription description);

    // The saved form by the first coder that takes the activity; nothing when
    // no registered class knows it.
    std::optional<outside::foundation::Json> encode(const SumwiseActivity& activity) const;
    // The title the first coder that has one gives; nothing for the usual title.
    std::optional<std::string> title(const SumwiseActivity& activity) const;
    // The description the first coder that has one gives; empty for none.
    std::string description(const SumwiseActivity& activity) const;
    // Tries the decoders in slot order; nothing when none decodes.
    std::shared_ptr<SumwiseActivity> decode(const outside::foundation::Json& json) const;

private:
    std::vector<CachedActivityCoder> snapshot() const;
    mutable std::mutex mutex_;
    std::vector<CachedActivityCoder> coders_;
    std::vector<CachedActivityTitle> titles_;
    std::vector<CachedActivityDescription> descriptions_;
};

}  // namespace sumwise
