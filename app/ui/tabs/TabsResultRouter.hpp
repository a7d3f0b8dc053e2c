#pragma once
// Hands the results the application delegate routes to tabs on to the search,
// checksum, verify and reports tabs, and what they do not show (finished
// comparisons) to the next handler.

#include <QPointer>

#include <memory>

#include "shell/AppDelegate.hpp"

namespace sumwise::ui {

class ChecksumUtilityViewController;
class FileCriteriaViewController;
class VerifyFileViewController;

class TabsResultRouter : public shell::TabResultHandlers {
public:
    TabsResultRouter(FileCriteriaViewController* search, ChecksumUtilityViewController* checksum,
                     VerifyFileViewController* verify, std::shared_ptr<shell::TabResultHandlers> next = nullptr);

    void loadFinishedComparison(const std::shared_ptr<SumwiseActivity>& activity, bool permitMessageDisplay) override;
    void presentNoMatchesFoundAlert() override;
    void addSearchResults(const std::vector<std::filesystem::path>& urls,
                          const std::shared_ptr<SumwiseActivity>& activity) override;
    void loadVerificationResults(const std::shared_ptr<SumwiseActivity>& activity) override;
    void checksumActivityDidUpdate(const std::shared_ptr<SumwiseActivity>& activity) override;
    void setBailOnFirstError(bool value) override;
    void addVerifiedEntries(const std::vector<RPTVerificationFileEntryPtr>& entries) override;
    void addErredEntry(const RPTVerificationFileEntryPtr& entry) override;

private:
    QPointer<FileCriteriaViewController> search_;
    QPointer<ChecksumUtilityViewController> checksum_;
    QPointer<VerifyFileViewController> verify_;
    std::shared_ptr<shell::TabResultHandlers> next_;
};

}  // namespace sumwise::ui
