// The task classes: factories, identity, copies and their keyed archives, and
// the refusal of archives that a peer could use to do harm.

#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "CommTestSupport.hpp"

#include "relaywick/RCSInternalAppLauncher.hpp"
#include "relaywick/RCSInternalDistributedTaskManager.hpp"

using namespace relaywick;
using relaywick_tests::isStampedName;

namespace {

using ConversionTask = RCSInternalDistributedMediaFileConversionTask;
using ListTask = RCSInternalDistributedMediaListConversionTask;

// An opaque media object as another library would archive it.
Json optionsArchive() {
    // One archived object nested in another, with a plain map beside it, so that a round trip has
    // to carry both objects that name a class and data that names none.
    Json video = outside::foundation::archiveObject("AVCVideoConversionOptions");
    video["videoCodecCode"] = 1634755443;
    video["desiredWidth"] = 1920;
    Json options = outside::foundation::archiveObject("AVCMediaConversionOptions");
    options["videoConversionOptions"] = video;
    options["otherConversionOptions"] = Json{{"preferredExtension", "mov"}};
    return options;
}

// Archives the task and reads the bytes back as a T. A refusal is recorded as a failure and gives
// nullptr, so callers assert on the result before they use it.
template <class T>
std::shared_ptr<T> roundTrip(const RCSInternalDistributedTask& task) {
    auto read = unarchiveTask<T>(task.archivedData());
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().message());
    return read.ok() ? *read : nullptr;
}

std::vector<std::uint8_t> cbor(const Json& j) { return Json::to_cbor(j); }

}  // namespace

TEST(DistributedTaskTest, FactoriesSetIdsRecipientsAndNoProcess) {
    auto generated = RCSInternalDistributedTask::distributedTaskWithTaskId(std::nullopt, std::string("Client-1"));
    ASSERT_TRUE(generated->taskId());
    // The expected prefix is the 20 characters of kTaskIdWord and a hyphen, with the stamp after
    // it.
    EXPECT_TRUE(isStampedName(*generated->taskId(), "RelaywickDistTask001-"))
        << *generated->taskId();
    EXPECT_EQ(std::string(RCSInternalDistributedTask::kTaskIdWord).size(), 20u);
    // A recipient is recorded only when the caller gives both an id and a signature. Here the id
    // is generated and "Client-1" is not listed; with "T1" below it is; an id alone lists nobody.
    // The list is present but empty in these cases, since an absent one would not equal an empty
    // vector.
    EXPECT_EQ(generated->signaturesOfAppsNeedingInformation(), std::vector<std::string>{});
    EXPECT_EQ(generated->taskPid(), kRCSNoValue);

    auto both = RCSInternalDistributedTask::distributedTaskWithTaskId(std::string("T1"), std::string("Client-1"));
    EXPECT_EQ(both->signaturesOfAppsNeedingInformation(), std::vector<std::string>{"Client-1"});
    auto idOnly = RCSInternalDistributedTask::distributedTaskWithTaskId(std::string("T1"), std::nullopt);
    EXPECT_EQ(idOnly->signaturesOfAppsNeedingInformation(), std::vector<std::string>{});
    EXPECT_FALSE(idOnly->signatureOfRequestingApp());

    // Subclass factories start from the base one and keep their own class.
    auto conversion = ConversionTask::distributedMediaConversionTaskWithTaskId(
        std::string("T2"), std::string("S"), std::string("/in/a.mxf"), std::string("/out/a.mov"), std::nullopt);
    EXPECT_STREQ(conversion->className(), "RCSInternalDistributedMediaFileConversionTask");
    EXPECT_EQ(conversion->taskSourceFile(), "/in/a.mxf");
    // A new conversion task weighs 1.0 and has status 0 until a setter changes them. An archive
    // without a weight reads back as 0.0 instead, which MissingEntriesReadBackEmpty pins.
    EXPECT_EQ(conversion->taskWeight(), 1.0);
    EXPECT_EQ(conversion->conversionStatus(), 0);
    EXPECT_EQ(conversion->taskPid(), kRCSNoValue);
    // With a source made from three nulls and no outputs, this factory gives back null rather than
    // a task, so its callers have to check the result.
    EXPECT_FALSE(RCSInternalDistributedO2MMediaFileConversionTask::distributedTaskWithTaskId(
        std::string("T3"), std::nullopt, RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(nullptr, nullptr, nullptr), {}));
}

// The ids differ in the case of Ä as well as of the plain letters, so comparing them by ASCII
// rules alone would fail here. The two equal tasks are also of different classes: the id decides,
// not the type.
TEST(DistributedTaskTest, EqualityIgnoresCaseOfTheId) {
    auto a = RCSInternalDistributedTask::distributedTaskWithTaskId(std::string("Task-ÄB-7"), std::nullopt);
    auto b = ConversionTask::distributedMediaConversionTaskWithTaskId(std::string("task-äb-7"), std::nullopt,
                                                                       std::string("/x"), std::nullopt, std::nullopt);
    auto c = RCSInternalDistributedTask::distributedTaskWithTaskId(std::string("Task-AB-8"), std::nullopt);
    EXPECT_TRUE(a->isEqualToTask(*b));
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_TRUE(a->isEqualTo(a.get()));
    // "Task-AB-8" differs from "Task-ÄB-7" in more than case, and a null pointer is unequal to a
    // task rather than an error.
    EXPECT_FALSE(a->isEqual(c.get()));
    EXPECT_FALSE(a->isEqual(nullptr));
}

TEST(DistributedTaskTest, ConversionTaskArchiveRoundTrips) {
    auto task = ConversionTask::distributedMediaConversionTaskWithTaskId(
        std::string("T"), std::string("Sig"), std::string("/in/a.mxf"), std::string("/out/a.mov"),
        std::vector<std::string>{"/in/a1.wav", "/in/a2.wav"});
    // 0.1 has no exact binary form, and the weight passes through single precision on its way. The
    // float nearest to 0.1, widened to a double again, is 0.10000000149011612, which is why the
    // check below can ask for exact equality.
    task->setTaskWeight(0.1);
    task->setConversionStatus(5);
    task->setConversionOptions(optionsArchive());
    // The error carries a dictionary of its own besides its texts, and the comparison below covers
    // the object as a whole, so losing either part in the archive would show.
    task->setConversionError(ErrorObject{Error::make("Converter could not be created", 0, "desc", "why"),
                                         Json{{"detail", 3}}});
    auto read = roundTrip<ConversionTask>(*task);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->taskWeight(), 0.10000000149011612);
    EXPECT_EQ(read->taskPid(), kRCSNoValue);
    EXPECT_EQ(read->conversionStatus(), 5);
    EXPECT_EQ(read->convertedFilePath(), "/out/a.mov");
    EXPECT_EQ(read->externalAudioFilePaths(), (std::vector<std::string>{"/in/a1.wav", "/in/a2.wav"}));
    // The conversion folder was never set. It is left out of the archive instead of being written
    // as null, and a missing entry reads back as an absent value.
    EXPECT_FALSE(read->conversionFolder());
    EXPECT_EQ(read->taskSourceFile(), "/in/a.mxf");
    // The conversion options belong to another library: passed through untouched.
    EXPECT_EQ(read->conversionOptions(), optionsArchive());
    EXPECT_EQ(read->conversionError(), task->conversionError());
    EXPECT_EQ(read->signaturesOfAppsNeedingInformation(), std::vector<std::string>{"Sig"});
    EXPECT_FALSE(task->archive().contains("conversionFolder"));
}

TEST(DistributedTaskTest, MissingEntriesReadBackEmpty) {
    auto task = ConversionTask::distributedMediaConversionTaskWithTaskId(std::string("T"), std::string("Sig"),
                                                                          std::string("/in"), std::string("/out"), std::nullopt);
    // Starts from a complete archive and takes entries away, so that a difference in the result
    // can come only from the entry that is gone.
    Json archive = task->archive();
    archive.erase("weight");
    archive.erase("sigList");
    auto withoutWeight = unarchiveTask<ConversionTask>(cbor(archive));
    ASSERT_TRUE(withoutWeight.ok());
    // A missing weight reads as 0.0, not as the 1.0 a factory gives: reading does not apply the
    // factory's defaults.
    EXPECT_EQ((*withoutWeight)->taskWeight(), 0.0);
    EXPECT_FALSE((*withoutWeight)->signaturesOfAppsNeedingInformation().has_value());

    // An empty list and a missing one stay distinct. Without "sigList" the optional has no value;
    // with an empty array it has one, holding no signatures. Code that tests only has_value()
    // would treat the two differently.
    archive["sigList"] = Json::array();
    auto emptyList = unarchiveTask<ConversionTask>(cbor(archive));
    ASSERT_TRUE(emptyList.ok());
    ASSERT_TRUE((*emptyList)->signaturesOfAppsNeedingInformation().has_value());
    EXPECT_TRUE((*emptyList)->signaturesOfAppsNeedingInformation()->empty());
}

TEST(DistributedTaskTest, FileAnalysisKeepsItsFlag) {
    // Both values are tried because a reader that ignored the entry and left a fixed default would
    // still pass for one of them.
    for (bool deep : {true, false}) {
        auto task = RCSSInternalDistributedServiceProviderFileAnalysisTask::distributedTaskWithTaskId(
            std::string("A"), std::string("S"), std::vector<std::string>{"/a", "/b"}, deep);
        auto read = roundTrip<RCSSInternalDistributedServiceProviderFileAnalysisTask>(*task);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->deepAnalysis(), deep);
        EXPECT_EQ(read->filePathsToAnalyze(), (std::vector<std::string>{"/a", "/b"}));
        // The class name is part of the archive, double S included. Readers compare it with the
        // class they were asked for, so a changed spelling would turn existing archives into
        // refusals.
        EXPECT_STREQ(task->archive()["$class"].get<std::string>().c_str(),
                     "RCSSInternalDistributedServiceProviderFileAnalysisTask");
    }
}

TEST(DistributedTaskTest, PresetTaskWritesPreferredNameOnlyWhenSet) {
    auto task = RCSInternalDistributedServiceProviderTranscodeTask::distributedTaskWithTaskId(
        std::string("P"), std::string("S"), std::vector<Json>{Json{{"mediaFilePathKey", "/a.mov"}}},
        std::vector<Json>{"/out"}, std::string("Dailies"));
    // An unset name leaves no entry at all, so the archive of such a task has the same keys as if
    // the member did not exist.
    EXPECT_FALSE(task->archive().contains("prefFileName"));
    task->setPreferredFileName(std::string("dailies-day1"));
    // copyTask() has to carry the name as well: it is set after the factory ran, so a copy made
    // from the factory's arguments alone would lose it.
    EXPECT_EQ(task->copyTask()->preferredFileName(), "dailies-day1");
    auto read = roundTrip<RCSInternalDistributedServiceProviderTranscodeTask>(*task);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->preferredFileName(), "dailies-day1");
    EXPECT_EQ(read->presetTitle(), "Dailies");
    EXPECT_EQ(read->mediaFileGroupings(), task->mediaFileGroupings());
    EXPECT_EQ(read->outputDirectories(), task->outputDirectories());
}

TEST(DistributedTaskTest, ListTaskDropsStatusAndErrorAndSharesGroups) {
    auto source = RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
        mediaFileDetailForFileAtPath("/in/clip.mov"), outside::foundation::archiveObject("FFMVideoMediaEssence"),
        nullptr);
    // Two groups that differ in constness: one the caller may still change, one fixed. The task
    // takes them in different ways, which the pointer checks below show.
    auto mutableGroup = std::make_shared<RCSFileConversionSourceGroup>(RCSFileConversionSourceGroup{source});
    auto fixedGroup = std::make_shared<const RCSFileConversionSourceGroup>(RCSFileConversionSourceGroup{source, source});
    auto task = ListTask::distributedMediaListConversionTaskWithId(std::string("L"), std::string("S"),
                                                                  {mutableGroup, fixedGroup}, std::string("/work"),
                                                                  optionsArchive());
    auto groups = task->groupedListsOfFileConversionSources();
    ASSERT_EQ(groups.size(), 2u);
    // The mutable group is shared, not copied, so a later change through mutableGroup is seen by
    // the task too. The fixed group comes back as another object with the same two entries, since
    // the task's own list holds groups that can be changed.
    EXPECT_EQ(groups[0].get(), mutableGroup.get());
    EXPECT_NE(static_cast<const void*>(groups[1].get()), static_cast<const void*>(fixedGroup.get()));
    EXPECT_EQ(groups[1]->size(), 2u);

    task->setConversionStatus(4);
    task->setConversionError(ErrorObject::from(Error::make("d", 1, "failed")));
    auto copy = task->copyTask();
    // The copy begins as a task that has not run: status 4 and the error stay behind with the
    // original. The groups and the folder are taken over, and the mutable group is still the same
    // object, so the original and its copy both see a change to it.
    EXPECT_EQ(copy->conversionStatus(), 0);
    EXPECT_FALSE(copy->conversionError());
    EXPECT_EQ(copy->groupedListsOfFileConversionSources()[0].get(), mutableGroup.get());
    EXPECT_EQ(copy->conversionFolder(), "/work");

    auto read = roundTrip<ListTask>(*task);
    ASSERT_TRUE(read);
    // The archive has no status entry, as the last check of this test confirms, so the reader
    // leaves 0 whatever the task held when it was written.
    EXPECT_EQ(read->conversionStatus(), 0);
    EXPECT_FALSE(read->conversionError());
    ASSERT_EQ(read->groupedListsOfFileConversionSources().size(), 2u);
    // The second entry of the second group, that is, the repeated source of fixedGroup. Reaching
    // it shows that group order and repeated entries survive the archive.
    auto readSource = read->groupedListsOfFileConversionSources()[1]->at(1);
    EXPECT_EQ(mediaFileDetailPath(readSource->mediaFileDetail()), "/in/clip.mov");
    EXPECT_EQ(readSource->videoMediaEssence(), source->videoMediaEssence());
    // The source was built without an audio essence, and the gap reads back as a null value, not
    // as an empty object.
    EXPECT_TRUE(readSource->audioMediaEssence().is_null());
    EXPECT_EQ(read->conversionOptions(), optionsArchive());
    EXPECT_FALSE(task->archive().contains("status"));
}

TEST(DistributedTaskTest, OneToManyTaskNestsSourceAndOutputs) {
    // Built with setters instead of the factory, so signature and status keep whatever a default
    // constructed task has; only the nested source and outputs are under test.
    auto task = std::make_shared<RCSInternalDistributedO2MMediaFileConversionTask>();
    task->setTaskId(std::string("O"));
    task->setConversionSource(
        RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(mediaFileDetailForFileAtPath("/in"), nullptr, nullptr));
    auto output = std::make_shared<RCSConversionFileOutput>();
    output->setFileOutputPath(std::string("/out/1.mov"));
    output->setConversionOptions(optionsArchive());
    task->setConversionOutputs(std::vector{output});
    auto read = roundTrip<RCSInternalDistributedO2MMediaFileConversionTask>(*task);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->conversionSource());
    // The source and each output are objects inside the task's archive, and must come back as
    // their own classes with their paths, not as raw data.
    EXPECT_EQ(mediaFileDetailPath(read->conversionSource()->mediaFileDetail()), "/in");
    ASSERT_TRUE(read->conversionOutputs());
    ASSERT_EQ(read->conversionOutputs()->size(), 1u);
    EXPECT_EQ(read->conversionOutputs()->at(0)->fileOutputPath(), "/out/1.mov");
}

TEST(DistributedTaskTest, StatusTexts) {
    // Covers the values on both sides of the named range: 0 and 6 have no text, just like a
    // missing status, so an unknown number is not shown as some neighbouring state.
    const std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt}, {0, std::nullopt},        {1, "Ready to Process"}, {2, "Processing"},
        {3, "Canceled"},              {4, "Failed"},            {5, "Complete"},         {6, std::nullopt},
    };
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(RCSConversionStatusToInterfaceTextTransformer::transformedValue(status), text);
    }
    // Statuses 3, 4 and 5 are the finished ones: canceled, failed and complete. Taking 3 away
    // gives 0, 1 and 2, which are the unfinished ones, so the loop checks both sides of the
    // border.
    for (std::int64_t s : {3, 4, 5}) {
        auto t = ConversionTask::distributedMediaConversionTaskWithTaskId(std::nullopt, std::nullopt, std::string("/x"),
                                                                          std::nullopt, std::nullopt);
        t->setConversionStatus(s);
        EXPECT_TRUE(t->conversionTaskIsOver());
        // The status goes backwards on the same task, so conversionTaskIsOver() has to follow the
        // current value and may not remember that the task was once over.
        t->setConversionStatus(s - 3);
        EXPECT_FALSE(t->conversionTaskIsOver());
    }
}

TEST(DistributedTaskTest, ManagerListsPendingBeforeActive) {
    RCSInternalDistributedTaskManager manager;
    auto task = [](const char* id) { return RCSInternalDistributedTask::distributedTaskWithTaskId(std::string(id), std::nullopt); };
    manager.pendingTasks = {task("p1"), task("p2")};
    manager.activeTasks = {task("a1")};
    // The order is a rule callers can build on: the pending tasks in their own order, then the
    // active ones. It holds although the active list was not the first to be asked for here.
    auto all = manager.allIncompleteTasks();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->taskId(), "p1");
    EXPECT_EQ(all[1]->taskId(), "p2");
    EXPECT_EQ(all[2]->taskId(), "a1");
}

TEST(DistributedTaskTest, DaemonSignatures) {
    using L = RCSInternalAppLauncher;
    // The literal length guards the prefix against an accidental edit: the checks below build
    // their expected text from the same constant and would follow a changed one without failing.
    EXPECT_EQ(std::string(L::kProcessingDaemonPrefix).size(), 14u);
    EXPECT_EQ(L::signatureToAwait(512, std::nullopt), std::string(L::kProcessingDaemonPrefix) + "_512");
    // The arguments are read as names followed by values. "broadcastName" is followed by "B", and
    // that value is awaited instead of the name made from the process number.
    EXPECT_EQ(L::signatureToAwait(512, std::vector<std::string>{"parent", "P", "broadcastName", "B"}), "B");
    // Here "broadcastName" is the last argument and has no value. The answer falls back to the
    // prefix and "_512" instead of reading past the end of the list.
    EXPECT_EQ(L::signatureToAwait(512, std::vector<std::string>{"parent", "P", "broadcastName"}),
              std::string(L::kProcessingDaemonPrefix) + "_512");
}

// ---- refusals ----

TEST(ArchiveRefusalTest, RefusesWhatTheCallerDidNotAskFor) {
    // Each archive below starts as a valid one and is spoiled in a single place, so that the
    // expected code belongs to that one change.
    auto fileTask = RCSInternalDistributedFileTask::distributedFileTaskWithTaskId(std::string("F"), std::nullopt,
                                                                                 std::string("/in"));
    auto conversion = ConversionTask::distributedMediaConversionTaskWithTaskId(std::string("C"), std::nullopt,
                                                                                std::string("/in"), std::string("/o"),
                                                                                std::nullopt);
    Json offList = conversion->archive();
    // The options are otherwise passed through untouched, yet the classes named inside them are
    // still checked against the list of permitted ones.
    offList["options"] = outside::foundation::archiveObject("ShellCommandRunner");
    Json wrongKind = conversion->archive();
    wrongKind["weight"] = "heavy";
    Json wrongPid = conversion->archive();
    // The identifier has to be a number; a list that holds a single number is not unwrapped.
    wrongPid["taskPID"] = Json::array({1});
    Json notASource = ListTask::distributedMediaListConversionTaskWithId(std::string("L"), std::nullopt, {}, std::nullopt,
                                                                        nullptr)
                          ->archive();
    // The member is a list of groups, each a list of sources, hence the double array. The shape is
    // right, but a file task stands where a conversion source belongs.
    notASource["groupedlistOfConversionSources"] = Json::array({Json::array({fileTask->archive()})});

    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        std::int64_t code;
    };
    // The code is pinned as well as the refusal: a wrong class, a wrong kind of value and
    // malformed bytes are different errors to the caller. Empty input counts as malformed, not as
    // an empty task.
    const std::vector<Case> cases = {
        {"a file task read as a conversion task", fileTask->archivedData(), outside::foundation::kKeyedArchiveWrongClassError},
        {"a class off the list", cbor(offList), outside::foundation::kKeyedArchiveWrongClassError},
        {"a weight that is text", cbor(wrongKind), kArchiveWrongKindError},
        {"a process identifier that is a list", cbor(wrongPid), kArchiveWrongKindError},
        {"garbage", {0xff, 0x00, 0x13, 0x37}, outside::foundation::kKeyedArchiveMalformedError},
        {"nothing", {}, outside::foundation::kKeyedArchiveMalformedError},
    };
    for (const auto& c : cases) {
        auto read = unarchiveTask<ConversionTask>(c.data);
        // Has to stop the test on a success, because the next line reads an error that a
        // successful result does not hold.
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.error().code, c.code) << c.name << ": " << read.error().message();
    }
    EXPECT_FALSE(unarchiveTask<ListTask>(cbor(notASource)).ok());
    auto truncated = conversion->archivedData();
    // Half an archive must not yield a partly filled task. Only the refusal is checked, since the
    // code may depend on where the cut falls.
    truncated.resize(truncated.size() / 2);
    EXPECT_FALSE(unarchiveTask<ConversionTask>(truncated).ok());
}

TEST(ArchiveRefusalTest, RefusesBombsAndCycles) {
    Json base = ConversionTask::distributedMediaConversionTaskWithTaskId(std::string("C"), std::nullopt,
                                                                          std::string("/in"), std::string("/o"),
                                                                          std::nullopt)
                    ->archive();
    // Works on a copy of the base, so each case differs from a readable task in its options alone.
    auto withOptions = [&](const Json& options) {
        Json a = base;
        a["options"] = options;
        return cbor(a);
    };
    // 40 levels of nesting inside an opaque object.
    Json deep = outside::foundation::archiveObject("AVCMediaConversionOptions");
    // Points at the innermost map so far. Each pass puts a new map into it and steps down, so the
    // loop builds 40 levels without recursion of its own.
    Json* cursor = &deep;
    for (int i = 0; i < 40; ++i) {
        (*cursor)["inner"] = Json::object();
        cursor = &(*cursor)["inner"];
    }
    // A million levels in a megabyte: one-element arrays.
    std::vector<std::uint8_t> abyss(1000000, 0x81);
    // 0x81 opens an array of one element, and this 0 is the innermost value. The 1,000,001 bytes
    // are therefore well-formed CBOR, and nothing but their depth speaks against them. A reader
    // that recursed without a limit could use up its stack here.
    abyss.push_back(0x00);
    // A few bytes that announce four billion elements.
    std::vector<std::uint8_t> announced = {0x9b, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00};
    // 200 000 empty maps in 200 kB.
    std::vector<std::uint8_t> crowd = {0x9a, 0x00, 0x03, 0x0d, 0x40};
    // The head 0x9a is followed by a four-byte count, and 0x00030d40 is 200,000. Each 0xa0 is an
    // empty map: one byte in the archive but a whole value in memory, so the size of the input
    // says little about the cost of reading it.
    crowd.insert(crowd.end(), 200000, 0xa0);
    Json crowdOptions = outside::foundation::archiveObject("AVCMediaConversionOptions");
    crowdOptions["many"] = Json::from_cbor(crowd);
    // Two megabytes of text.
    Json longText = outside::foundation::archiveObject("AVCMediaConversionOptions");
    // 2u << 20 is 2,097,152 characters in a single text.
    longText["note"] = std::string(2u << 20, 'x');
    // A map that names itself: CBOR's shared-value tags (28 marks a value, 29
    // refers back to it), the only way a tree can hold a cycle.
    std::vector<std::uint8_t> cycle = {0xd8, 0x1c, 0xa2, 0x66, '$', 'c', 'l', 'a', 's', 's'};
    std::string cls = ConversionTask::kClassName;
    // A text longer than 23 bytes cannot have its length in the head itself. 0x78 announces one
    // length byte after it, which is enough for names of up to 255 bytes.
    cycle.push_back(0x78);
    cycle.push_back(static_cast<std::uint8_t>(cls.size()));
    cycle.insert(cycle.end(), cls.begin(), cls.end());
    const std::string self = "self";
    // 0x64 is the head of a text of four bytes, the length of "self". It is the second key of the
    // map that 0xa2 opened with two pairs.
    cycle.push_back(0x64);
    cycle.insert(cycle.end(), self.begin(), self.end());
    // Tag 29 with the number 0 refers to the first value marked by tag 28, which is the map now
    // being written. A reader that followed it would never reach an end.
    cycle.insert(cycle.end(), {0xd8, 0x1d, 0x00});

    ArchiveDecodingLimits small;
    // Only the byte limit is lowered. The same archive is read under the default limits at the end
    // of the test, so the 64 bytes must be what refuses it.
    small.maxBytes = 64;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        ArchiveDecodingLimits limits;
    };
    const std::vector<Case> cases = {
        {"40 levels", withOptions(deep), {}},
        {"a million levels", abyss, {}},
        {"four billion announced elements", announced, {}},
        {"200 000 maps", withOptions(crowdOptions), {}},
        {"two megabytes of text", withOptions(longText), {}},
        {"over the size limit", withOptions(optionsArchive()), small},
        {"a cycle", cycle, {}},
    };
    for (const auto& c : cases) {
        auto read = unarchiveTask<ConversionTask>(c.data, c.limits);
        // Asks for a refusal only. Several limits could catch the same input, and which of them
        // does so first is not part of the rule.
        EXPECT_FALSE(read.ok()) << c.name;
    }
    // Within the limits the same task reads.
    EXPECT_TRUE(unarchiveTask<ConversionTask>(withOptions(optionsArchive())).ok());
}

TEST(ArchiveRefusalTest, ADictionaryKeyLongerThanTheTextLimitIsRefusedAsTooLong) {
    // The test takes its lengths from the default limits, and unarchiveTask is called without
    // limits below, so both have to mean the same defaults.
    const ArchiveDecodingLimits limits;
    const auto withKeyOf = [&](std::size_t length) {
        Json options = outside::foundation::archiveObject("AVCMediaConversionOptions");
        // The long text is a key, with a small number as its value. A reader that measured only
        // values would let it through.
        options[std::string(length, 'k')] = 1;
        Json task = ConversionTask::distributedMediaConversionTaskWithTaskId(std::string("C"), std::nullopt, std::string("/in"),
                                                                            std::string("/o"), std::nullopt)
                        ->archive();
        task["options"] = options;
        return cbor(task);
    };
    // The archive as a whole is far below the size limit: only the key's own length refuses it.
    const auto tooLong = withKeyOf(limits.maxStringBytes + 1);
    ASSERT_LT(tooLong.size(), limits.maxBytes);
    const auto refused = unarchiveTask<ConversionTask>(tooLong);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().domain, kRelaywickErrorDomain);
    // A key is held to the same limit as any other text and gives the same error. The limit itself
    // is still allowed: maxStringBytes + 1 is refused, maxStringBytes is read.
    EXPECT_EQ(refused.error().code, kArchiveTextTooLongError) << refused.error().message();
    EXPECT_FALSE(refused.error().message().empty());
    // A key of the limit's length is taken.
    EXPECT_TRUE(unarchiveTask<ConversionTask>(withKeyOf(limits.maxStringBytes)).ok());
}

namespace {

// Reads data member by member into members and expects what the whole archive's reader
// gives: the same verdict and error, or the same members with values of the same kinds.
// The number of members read (0 for a refusal).
std::size_t expectMembersReadAsWhole(const std::vector<std::uint8_t>& data, const std::set<std::string>& allowed,
                                     ArchivedMembers& members) {
    // The whole reader's answer is the measure for the other one. The checks here are EXPECT and
    // not ASSERT because the function returns a value, and GoogleTest's fatal checks need a void
    // function.
    auto whole = decodeArchive(data, "Frame", allowed);
    auto parts = decodeArchiveMembers(data, "Frame", allowed, members);
    EXPECT_EQ(parts.ok(), whole.ok()) << (whole.ok() ? parts.error().message() : whole.error().message());
    // Both must have succeeded before the members are compared. Errors are compared only when both
    // readers refused; if just one did, the check above has already failed.
    if (!whole.ok() || !parts.ok()) {
        if (!whole.ok() && !parts.ok()) {
            EXPECT_EQ(parts.error().domain, whole.error().domain);
            EXPECT_EQ(parts.error().code, whole.error().code);
            EXPECT_EQ(parts.error().message(), whole.error().message());
        }
        return 0;
    }
    // Equal counts, together with each key of the whole archive being found, also rule out extra
    // members, such as ones left over from a frame read before.
    EXPECT_EQ(members.size(), whole->size());
    for (const auto& [key, value] : whole->items()) {
        const Json* member = members.find(key);
        EXPECT_NE(member, nullptr) << key;
        if (member == nullptr) continue;
        EXPECT_EQ(*member, value) << key;
        // Equality is not enough: a JSON integer 1 equals the float 1.0, so a value that changed
        // its kind would slip through the comparison above.
        EXPECT_EQ(member->type(), value.type()) << key;
    }
    return whole->size();
}

}  // namespace

// The frames of calls and answers are read member by member; whatever the bytes, that
// reader takes and refuses what the whole archive's reader does, with the same error and
// the same members.
TEST(ArchiveRefusalTest, AnArchiveReadMemberByMemberIsTheArchiveReadWhole) {
    using Bytes = std::vector<std::uint8_t>;
    // The only class besides "Frame" itself that these reads permit. "ShellCommandRunner", used
    // further down, is not in it.
    const std::set<std::string> allowed = {"URL"};
    // {"$class": "Frame", "a": <first>, "a": <second>}, a key given twice.
    auto twice = [](const Json& first, const Json& second) {
        // Written byte by byte because a Json object cannot hold a key twice. 0xA3 opens a map of
        // three pairs, and 0x66, 0x65 and 0x61 head texts of six, five and one bytes. The last key
        // stands ready for the first value.
        Bytes out = {0xA3, 0x66, '$', 'c', 'l', 'a', 's', 's', 0x65, 'F', 'r', 'a', 'm', 'e', 0x61, 'a'};
        for (const Json* value : {&first, &second}) {
            const Bytes item = Json::to_cbor(*value);
            out.insert(out.end(), item.begin(), item.end());
            // Compares addresses, not values, so the key is repeated exactly once even if both
            // values are equal.
            if (value == &first) out.insert(out.end(), {0x61, 'a'});
        }
        return out;
    };
    Json frame = outside::foundation::archiveObject("Frame");
    frame["id"] = 7;
    // Mixes an object, a text, a fraction and raw bytes in one list, so that several kinds pass
    // through both readers at once.
    frame["arguments"] = Json::array({urlValue("/x"), "text", 2.5, Json::binary({1, 2})});
    Json many = outside::foundation::archiveObject("Frame");
    // Forty keys, "k0" to "k39", besides the class name: a frame with far more members than the
    // others here.
    for (int i = 0; i < 40; ++i) many["k" + std::to_string(i)] = i;
    Json deep = Json::array();
    // Each pass wraps the list so far in another one, which leaves 41 arrays around nothing. The
    // depth sits in a member's value, not in the frame itself.
    for (int i = 0; i < 40; ++i) deep = Json::array({deep});
    Json tooDeep = outside::foundation::archiveObject("Frame");
    tooDeep["v"] = deep;
    Json foreign = outside::foundation::archiveObject("Frame");
    foreign["v"] = Json::array({outside::foundation::archiveObject("ShellCommandRunner")});
    const Bytes plain = Json::to_cbor(frame);
    Bytes trailing = plain;
    // 0x00 is a complete CBOR item by itself, the number 0. The frame before it is intact, so a
    // reader that stopped at the frame's end would not notice it.
    trailing.push_back(0x00);
    Bytes truncated = plain;
    // The cut falls inside the last member, so the members before it are complete when the reader
    // meets the end. A reader going member by member has to turn that into a refusal of the whole
    // frame.
    truncated.resize(plain.size() - 3);
    // {"$class": "Frame", "s": a text chunked inside a chunked text}
    const Bytes nestedChunks = {0xA2, 0x66, '$', 'c', 'l', 'a', 's', 's', 0x65, 'F', 'r', 'a', 'm',
                                'e',  0x61, 's', 0x7F, 0x7F, 0x61, 'x', 0xFF, 0xFF};
    // {"$class": "Frame", "t": 1(0)}, a tag.
    const Bytes tagged = {0xA2, 0x66, '$', 'c', 'l', 'a', 's', 's', 0x65, 'F', 'r', 'a', 'm', 'e', 0x61, 't', 0xC1, 0x00};
    // A case carries no expected verdict, since the test asks for agreement between the two
    // readers and not for a particular answer.
    struct Case {
        const char* name;
        Bytes data;
    };
    const std::vector<Case> cases = {
        {"a frame", plain},
        {"a frame of another class", Json::to_cbor(outside::foundation::archiveObject("Other"))},
        {"a list", Json::to_cbor(Json::array({1, 2}))},
        {"a key given twice, a foreign class first", twice(Json::array({foreign["v"][0]}), 1)},
        {"a key given twice, a foreign class last", twice(1, Json::array({foreign["v"][0]}))},
        {"a plain key given twice", twice(1, 2)},
        {"many members", Json::to_cbor(many)},
        {"nested too deeply", Json::to_cbor(tooDeep)},
        {"a foreign class", Json::to_cbor(foreign)},
        {"a text chunked in a chunked text", nestedChunks},
        {"a tag", tagged},
        {"bytes after the frame", trailing},
        {"a truncated frame", truncated},
        {"nothing", {}},
    };
    // One list serves all cases, so what an accepted or refused frame left in it must not show up
    // in the next result.
    ArchivedMembers members;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectMembersReadAsWhole(c.data, allowed, members);
    }
}

// Frames read one after another into one list of members, each read over what the frame
// before left (as a connection reads its calls), are each the archive read whole; the
// values of a small frame stay for the next to be read into, those of a large one go.
TEST(ArchiveRefusalTest, FramesReadOverTheMembersOfTheFrameBeforeAreEachTheArchiveReadWhole) {
    const std::set<std::string> allowed = {"URL"};
    const std::string longText = "RCSServicesClientTranscodeTask-598000000.123456";
    // Makes the bytes of a frame with a fixed id and the given arguments. A null extra adds no
    // member, so frames differ in their number of members as well as in their values.
    auto frame = [](const Json& arguments, const Json& extra = Json()) {
        Json f = outside::foundation::archiveObject("Frame");
        f["id"] = 7;
        f["arguments"] = arguments;
        if (!extra.is_null()) f["extra"] = extra;
        return Json::to_cbor(f);
    };
    Json foreign = Json::array({outside::foundation::archiveObject("ShellCommandRunner")});
    // The order is part of the test, since each frame is read over the remains of the one before:
    // fewer values, then more, other kinds in the same place, a refusal between two calls, and a
    // large frame between small ones. Sorting or dropping entries changes what is covered.
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> frames = {
        {"a call", frame(Json::array({Json::array({longText, 0.25}), urlValue("/a/long/path/of/a/file.mov")}))},
        {"fewer arguments", frame(Json::array({Json::array({"x"})}))},
        {"more arguments of other kinds", frame(Json::array({Json::object({{"k", longText}}), longText, 3, Json::array()}), longText)},
        {"a foreign class where a list was", frame(foreign)},
        {"a call after a refusal", frame(Json::array({longText}), Json::array({1, 2}))},
        {"a large call", frame(Json::array({std::string(4000, 'x'), Json::array({longText})}))},
        {"a small call after a large one", frame(Json::array({Json::array({longText, 0.5})}))},
        {"no arguments", frame(Json::array())},
        {"a list of another class", Json::to_cbor(Json::array({1, 2}))},
        {"a call again", frame(Json::array({Json::array({longText, 0.75})}))},
    };
    // Declared outside the loop on purpose: a fresh list for each frame would leave nothing to
    // read over.
    ArchivedMembers members;
    for (const auto& [name, data] : frames) {
        SCOPED_TRACE(name);
        // Gives 0 for a refused frame, so the check after recycle() also demands that a refusal
        // leaves no members behind, whatever had been read before the fault was met.
        const std::size_t read = expectMembersReadAsWhole(data, allowed, members);
        // Comes after the comparison because it may free the values. The large call holds a text
        // of 4000 characters and is over 1024 bytes, so its list must be empty afterwards; an
        // accepted small frame still counts all its members.
        members.recycle();
        // A frame of at most a KiB keeps its values for the next; a larger one's are freed.
        EXPECT_EQ(members.size(), data.size() <= 1024 ? read : 0u);
    }
}

// A view of the classes a frame may hold takes a class registered after it took its list,
// from its next look on.
TEST(ArchiveRefusalTest, AClassRegisteredAfterAViewTookItsListIsInItsNextList) {
    ArchivableClassesView view;
    EXPECT_EQ(view.current(), *archivableClasses());
    // The late class has to be unknown at this point, or the refusal below would prove nothing.
    // The registration is not undone at the end, so the name must not be registered by anything
    // that runs earlier in the same process.
    EXPECT_EQ(view.current().count("RelaywickLateClass"), 0u);
    Json frame = outside::foundation::archiveObject("Frame");
    // The class stands inside a member's list, not at the top, where the frame's own class is
    // expected.
    frame["v"] = Json::array({outside::foundation::archiveObject("RelaywickLateClass")});
    const auto data = Json::to_cbor(frame);
    ArchivedMembers members;
    // The same bytes are refused now and taken after the registration, so the list of classes is
    // the only thing that can have changed the verdict.
    EXPECT_FALSE(decodeArchiveMembers(data, "Frame", view.current(), members).ok());
    registerArchivableClass("RelaywickLateClass");
    // The view is the same object as before and is not told of the change; its next current() has
    // to notice it. Code that keeps an earlier result instead of asking again would not see the
    // new class.
    EXPECT_EQ(view.current().count("RelaywickLateClass"), 1u);
    EXPECT_EQ(view.current(), *archivableClasses());
    EXPECT_TRUE(decodeArchiveMembers(data, "Frame", view.current(), members).ok());
    // The whole reader, given the full list directly, agrees with the reader that went through the
    // view.
    EXPECT_TRUE(decodeArchive(data, "Frame", *archivableClasses()).ok());
}
