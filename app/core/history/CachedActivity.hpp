#pragma once
// The two records the history keeps beside what it stores: one per cached
// activity (CachedActivityViewModel, "model.data") and one per cached report run
// (CachedReportDetails, "report.data" of the run's work folder). The history
// window handles both alike through CachedActivity.

#include "outside/foundation/Date.hpp"

namespace sumwise {

class CachedActivity {
public:
    virtual ~CachedActivity() = default;
    virtual outside::foundation::Date activityDate() const = 0;
    virtual void setActivityDate(outside::foundation::Date date) = 0;

protected:
    CachedActivity() = default;
    CachedActivity(const CachedActivity&) = default;
    CachedActivity& operator=(const CachedActivity&) = default;
};

}  // namespace sumwise
