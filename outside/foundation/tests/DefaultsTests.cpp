/*
 * Exercises a settings store that keeps registered defaults in memory and changed values in a JSON
 * file. A read prefers the stored value and falls back to the registered one; a write reaches the
 * file at once, so the tests can read the file straight after a setter. Each test puts the file in
 * a temporary folder of its own, and several open a second instance on it to see what was really
 * saved. Whatever cannot be used at the settings path is renamed and kept, with one error in the
 * log.
 */
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/Files.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "outside/foundation/testing/HostileFiles.hpp"

using namespace outside::foundation;
using testsupport::readFile;
using testsupport::writeFile;
using testsupport::ScopedEnvironmentVariable;
using testsupport::TemporaryFolder;

namespace {
// Directory iteration has no fixed order, so the names are sorted to make them comparable.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
}  // namespace

TEST(UserDefaults, RegisteredAndStoredValues) {
    TemporaryFolder dir;
    UserDefaults d(dir / "s.json", "com.example.test");
    d.registerDefaults({{"flag", true}, {"count", std::int64_t{7}}});
    EXPECT_TRUE(d.boolForKey("flag"));
    EXPECT_EQ(d.integerForKey("count"), 7);
    EXPECT_FALSE(std::filesystem::exists(dir / "s.json")) << "registered defaults are never written";

    d.setBool(true, "flag");  // equal to the default, but stored all the same
    d.setInteger(3, "count");
    EXPECT_EQ(d.integerForKey("count"), 3);
    auto saved = parseJson(readFile(dir / "s.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, Json::parse(R"({"flag":true,"count":3})"));

    // The stored false now hides the registered true, while removing "count" uncovers its
    // registered 7.
    d.setBool(false, "flag");
    d.removeObjectForKey("count");
    EXPECT_EQ(d.integerForKey("count"), 7) << "the default shows again after a reset";
    EXPECT_FALSE(d.boolForKey("flag"));
    d.removePersistentDomainForName("other.domain");
    EXPECT_FALSE(d.boolForKey("flag"));
    // Clearing the store's own domain drops stored values and leaves the registered ones, so
    // "flag" is true again. The file stays behind as an empty object; the foreign name above
    // changed nothing.
    d.removePersistentDomainForName("com.example.test");
    EXPECT_TRUE(d.boolForKey("flag"));
    EXPECT_EQ(*parseJson(readFile(dir / "s.json")), Json::object());
}

TEST(UserDefaults, MissingKeysAndConversions) {
    TemporaryFolder dir;
    UserDefaults d(dir / "s.json", "t");
    // The boolean and number readers give false or zero for an unknown key and cannot tell it from
    // a stored zero. The readers that return an optional can.
    EXPECT_FALSE(d.boolForKey("none"));
    EXPECT_EQ(d.integerForKey("none"), 0);
    EXPECT_EQ(d.unsignedIntegerForKey("none"), 0u);
    EXPECT_EQ(d.doubleForKey("none"), 0.0);
    EXPECT_FALSE(d.stringForKey("none"));
    EXPECT_FALSE(d.dataForKey("none"));
    EXPECT_FALSE(d.objectForKey("none"));

    struct Case {
        DefaultsValue value;
        bool asBool;
        std::int64_t asInt;
        double asDouble;
    };
    // Reading as an integer cuts the fraction off, so 2.75 gives 2. Text counts as a number when
    // it is one; "YES" and "true" are true as booleans and still 0 as numbers. Bytes convert to
    // false and 0.
    const Case cases[] = {
        {DefaultsValue(true), true, 1, 1.0},
        {DefaultsValue(false), false, 0, 0.0},
        {DefaultsValue(std::int64_t{0}), false, 0, 0.0},
        {DefaultsValue(std::int64_t{-2}), true, -2, -2.0},
        {DefaultsValue(2.75), true, 2, 2.75},
        {DefaultsValue(std::string("42")), true, 42, 42.0},
        {DefaultsValue(std::string("YES")), true, 0, 0.0},
        {DefaultsValue(std::string("true")), true, 0, 0.0},
        {DefaultsValue(std::string("1")), true, 1, 1.0},
        {DefaultsValue(std::string("no")), false, 0, 0.0},
        {DefaultsValue(std::string("0")), false, 0, 0.0},
        {DefaultsValue(DefaultsData{1, 2}), false, 0, 0.0},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string key = "k" + std::to_string(i++);
        d.setObject(c.value, key);
        EXPECT_EQ(d.boolForKey(key), c.asBool) << key;
        EXPECT_EQ(d.integerForKey(key), c.asInt) << key;
        EXPECT_DOUBLE_EQ(d.doubleForKey(key), c.asDouble) << key;
    }
    // Values out of range stop at the nearest limit. Wrapping would turn -4 into
    // 18446744073709551612 and the largest unsigned value into -1.
    d.setObject(std::int64_t{-4}, "negative");
    EXPECT_EQ(d.unsignedIntegerForKey("negative"), 0u);
    d.setObject(std::uint64_t{18446744073709551615ull}, "huge");
    EXPECT_EQ(d.integerForKey("huge"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(d.unsignedIntegerForKey("huge"), 18446744073709551615ull);
    d.setObject(std::string("17"), "numeric");
    EXPECT_EQ(d.unsignedIntegerForKey("numeric"), 17u);
    EXPECT_EQ(d.stringForKey("huge").value(), "18446744073709551615");
    // "k4" is the fifth row of the table above, the one with 2.75. A row inserted before it shifts
    // the keys and breaks this line.
    EXPECT_EQ(d.stringForKey("k4").value(), "2.75");
    d.setObject(std::string("text"), "s");
    EXPECT_EQ(d.stringForKey("s").value(), "text");
    EXPECT_FALSE(d.dataForKey("s"));
    d.setObject(DefaultsData{0, 255}, "blob");
    EXPECT_EQ(d.dataForKey("blob").value(), (DefaultsData{0, 255}));
    // Numbers can be read as text, but text and bytes do not convert into each other in either
    // direction.
    EXPECT_FALSE(d.stringForKey("blob"));
}

TEST(UserDefaults, PersistsTypesAcrossInstancesAndLeavesNoTemporaryFiles) {
    TemporaryFolder dir;
    const auto file = dir / "nested" / "s.json";  // the folder is made on the first write
    {
        // The block destroys this instance before the folder is looked at, so the checks after it
        // rest on the file alone.
        UserDefaults d(file, "t");
        d.setObject(true, "b");
        d.setObject(std::int64_t{-5}, "i");
        // JSON does not say whether 5 is signed, and its parser may well call it unsigned. It has
        // to come back as int64 all the same, with uint64 kept for values beyond that range, such
        // as "u".
        d.setObject(std::int64_t{5}, "ipos");
        d.setObject(std::uint64_t{18446744073709551615ull}, "u");
        // Has to stay a double, so the file must not hold it as a bare 1, which would come back as
        // an integer.
        d.setObject(1.0, "d");
        d.setObject(std::string("caf\xC3\xA9"), "s");
        d.setObject(DefaultsData{0xDE, 0xAD}, "data");
        EXPECT_TRUE(d.synchronize());
    }
    EXPECT_EQ(namesIn(dir / "nested"), std::vector<std::string>{"s.json"});
    // JSON has no type for bytes, so they are stored as an object with a single "$data" member in
    // Base64: DE AD gives the groups 55, 42 and 52, which are "3q0" plus one padding sign.
    EXPECT_EQ(parseJson(readFile(file)).value()["data"], Json::parse(R"({"$data":"3q0="})"));

    UserDefaults again(file, "t");
    EXPECT_EQ(again.objectForKey("b"), DefaultsValue(true));
    EXPECT_EQ(again.objectForKey("i"), DefaultsValue(std::int64_t{-5}));
    EXPECT_EQ(again.objectForKey("ipos"), DefaultsValue(std::int64_t{5}));
    EXPECT_EQ(again.objectForKey("u"), DefaultsValue(std::uint64_t{18446744073709551615ull}));
    EXPECT_EQ(again.objectForKey("d"), DefaultsValue(1.0));
    EXPECT_EQ(again.objectForKey("s"), DefaultsValue(std::string("caf\xC3\xA9")));
    EXPECT_EQ(again.objectForKey("data"), DefaultsValue(DefaultsData{0xDE, 0xAD}));
}

TEST(UserDefaults, DamagedFileIsMovedAsideWithOneErrorLine) {
    // In turn: JSON that is cut off, JSON that is no object, bytes that are not UTF-8, and an
    // empty file. The empty file counts as damage, unlike a missing one, which logs no error.
    for (const char* damaged : {"{\"a\":", "[1,2]", "\xFF\xFE", ""}) {
        TemporaryFolder dir;
        const auto file = dir / "s.json";
        writeFile(file, damaged);
        // The file is read in the constructor, so the capture has to be in place before it.
        log::Capture capture;
        UserDefaults d(file, "t");
        EXPECT_EQ(capture.count(log::Level::error), 1u) << damaged;
        EXPECT_FALSE(d.objectForKey("a"));
        auto names = namesIn(dir.path());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].rfind("s.json.damaged-", 0), 0u) << names[0];
        EXPECT_EQ(readFile(dir.path() / names[0]), damaged) << "the damaged content is kept";
        d.setInteger(1, "a");
        // The first write makes a new settings file, which now lies beside the damaged one.
        EXPECT_EQ(namesIn(dir.path()).size(), 2u);
    }
}

TEST(UserDefaults, HostileItemAtTheSettingsPathIsMovedAsideWithoutBlocking) {
    using namespace outside::foundation::testing;
    for (const HostileKind kind : allHostileKinds()) {
        SCOPED_TRACE(hostileKindName(kind));
        TemporaryFolder dir;
        const auto file = dir / "s.json";
        ASSERT_TRUE(makeHostileItem(kind, file, 64u * 1024u * 1024u));
        // Taken without following a link and before the store touches the item. The comparison at
        // the end then shows that the item itself was moved, not something it points to.
        const auto type = std::filesystem::symlink_status(file).type();
        log::Capture capture;
        std::unique_ptr<UserDefaults> d;
        // The constructor opens the file, so it is what runs under the time limit. An open that
        // waits, as one on a named pipe does until a writer comes, would otherwise hang the whole
        // run. The pointer lives outside the lambda so that the store can be used afterwards.
        ASSERT_TRUE(finishesWithin([&] { d = std::make_unique<UserDefaults>(file, "t"); }, std::chrono::seconds(5),
                                   {file}));
        EXPECT_EQ(capture.count(log::Level::error), 1u);
        EXPECT_FALSE(d->objectForKey("a"));
        // The item is kept as it was, beside the settings.
        auto names = namesIn(dir.path());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].rfind("s.json.damaged-", 0), 0u) << names[0];
        EXPECT_EQ(std::filesystem::symlink_status(dir.path() / names[0]).type(), type);
    }
}

TEST(UserDefaults, UnknownMembersSurviveARewrite) {
    TemporaryFolder dir;
    const auto file = dir / "s.json";
    writeFile(file, R"({"list":[1,2],"n":null,"k":1})");
    {
        UserDefaults d(file, "t");
        // Arrays and null have no settings type, so they read as absent. They still have to be
        // carried along, or the write of "k" below would erase them.
        EXPECT_FALSE(d.objectForKey("list"));
        EXPECT_EQ(d.integerForKey("k"), 1);
        d.setInteger(2, "k");
    }
    EXPECT_EQ(parseJson(readFile(file)).value(), Json::parse(R"({"list":[1,2],"n":null,"k":2})"));
}

TEST(UserDefaults, RefusesValuesTheFileCannotHold) {
    TemporaryFolder dir;
    log::Capture capture;
    UserDefaults d(dir / "s.json", "t");
    d.setObject(std::string("bad \xFF"), "s");
    d.setObject(std::numeric_limits<double>::infinity(), "d");
    EXPECT_FALSE(d.objectForKey("s"));
    EXPECT_FALSE(d.objectForKey("d"));
    EXPECT_EQ(capture.count(log::Level::error), 2u);
    // JSON can hold neither invalid UTF-8 nor infinity. The two refused values must leave nothing
    // behind that would spoil the next save.
    d.setInteger(1, "ok");
    EXPECT_TRUE(d.synchronize());
}

TEST(UserDefaults, StandardFollowsBundleIdentifierAndConfigHome) {
    TemporaryFolder dir;
    ScopedEnvironmentVariable config("XDG_CONFIG_HOME", dir.path().c_str());
    // The variable and the identifier are set before standard() is called, because the file is
    // chosen from both and later calls return the same object.
    UserDefaults::setStandardBundleIdentifier("com.example.Probe");
    auto& s = UserDefaults::standard();
    EXPECT_EQ(s.file(), dir.path() / "QuillonWorks" / "com.example.Probe.json");
    EXPECT_EQ(s.domain(), "com.example.Probe");
    s.setInteger(9, "x");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "QuillonWorks" / "com.example.Probe.json"));
    EXPECT_EQ(&UserDefaults::standard(), &s);
}

TEST(UserDefaults, ConcurrentWritersAndReaders) {
    TemporaryFolder dir;
    UserDefaults d(dir / "s.json", "t");
    std::vector<std::thread> threads;
    // Each thread writes a key of its own and reads its neighbour's, with thread 3 wrapping round
    // to key 0, so reads and writes of the same key overlap.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                d.setInteger(i, "key" + std::to_string(t));
                (void)d.integerForKey("key" + std::to_string((t + 1) % 4));
            }
        });
    }
    for (auto& t : threads) t.join();
    // A fresh instance sees just the file. If an older state were written over a newer one, some
    // key would show less than 49, the last value its thread stored.
    UserDefaults again(dir / "s.json", "t");
    for (int t = 0; t < 4; ++t) EXPECT_EQ(again.integerForKey("key" + std::to_string(t)), 49);
}
