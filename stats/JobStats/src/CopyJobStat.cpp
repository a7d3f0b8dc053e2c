/*
 * Applies the record definition macro to CopyJobStat and its field table.
 */
#include "tallyline/CopyJobStat.hpp"

#include "StatCoding.hpp"

namespace tallyline {

TALLYLINE_DEFINE_RECORD(CopyJobStat, TALLYLINE_COPY_JOB_STAT_FIELDS)

}  // namespace tallyline
