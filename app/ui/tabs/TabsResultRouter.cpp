#include "tabs/TabsResultRouter.hpp"

#include "tabs/checksum/ChecksumUtilityViewController.hpp"
#include "tabs/search/FileCriteriaViewController.hpp"
#include "tabs/verify/VerifyFileViewController.hpp"
#include "outside/foundation/MainQueue.hpp"

namespace sumwise::ui {

TabsResultRouter::TabsResultRouter(FileCriteriaViewController* search, ChecksumUtilityViewController* checksum,
                                   VerifyFileViewController* verify, std::shared_ptr<shell::TabResultHandlers> next)
    : search_(search), checksum_(checksum), verify_(verify), next_(std::move(next)) {}

void TabsResultRouter::loadFinishedComparison(const std::shared_ptr<SumwiseActivity>& activity, bool permit) {
    if (next_) next_->loadFinishedComparison(activity, permit);
}

void TabsResultRouter::presentNoMatchesFoundAlert() {
    if (search_) search_->presentNoMatchesFoundAlert();
}

void TabsResultRouter::addSearchResults(const std::vector<std::filesystem::path>& urls,
                                        const std::shared_ptr<SumwiseActivity>& activity) {
    if (search_) search_->addSearchResults(urls, activity);
}

void TabsResultRouter::loadVerificationResults(const std::shared_ptr<SumwiseActivity>& activity) {
    auto verification = std::dynamic_pointer_cast<FileVerificationActivity>(activity);
    if (verify_ && verification) verify_->loadVerificationResults(verification);
}

void TabsResultRouter::checksumActivityDidUpdate(const std::shared_ptr<SumwiseActivity>& activity) {
    if (checksum_) checksum_->activityDidUpdate(activity);
}

void TabsResultRouter::setBailOnFirstError(bool value) {
    // The delegate sets it on the main thread, just before it asks for the run.
    if (verify_) verify_->bailOnFirstError = value;
}

void TabsResultRouter::addVerifiedEntries(const std::vector<RPTVerificationFileEntryPtr>& entries) {
    if (verify_) verify_->addVerifiedEntries(entries);
}

void TabsResultRouter::addErredEntry(const RPTVerificationFileEntryPtr& entry) {
    if (verify_) verify_->addErredEntry(entry);
}

}  // namespace sumwise::ui
