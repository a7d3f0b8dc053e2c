#pragma once
// What an MHL file says about its making: the report's name, the tool and the
// run's start and end.

#include <optional>
#include <string>

#include "outside/foundation/Date.hpp"

namespace outside::Paperlyn {

class RPTReportMHLHeader {
public:
    void setReportName(std::string reportName) { reportName_ = std::move(reportName); }
    void setToolName(std::string toolName) { toolName_ = std::move(toolName); }
    void setStartDate(foundation::Date startDate) { startDate_ = startDate; }
    void setEndDate(foundation::Date endDate) { endDate_ = endDate; }

    const std::string& reportName() const { return reportName_; }
    const std::string& toolName() const { return toolName_; }
    const std::optional<foundation::Date>& startDate() const { return startDate_; }
    const std::optional<foundation::Date>& endDate() const { return endDate_; }

private:
    std::string reportName_;
    std::string toolName_;
    std::optional<foundation::Date> startDate_;
    std::optional<foundation::Date> endDate_;
};

}  // namespace outside::Paperlyn
