/*
 * Defines SumwiseStat's JSON loading and saving by expanding its field table.
 */
#include "tallyline/SumwiseStat.hpp"

#include "StatCoding.hpp"

namespace tallyline {

TALLYLINE_DEFINE_RECORD(SumwiseStat, TALLYLINE_SUMWISE_STAT_FIELDS)

}  // namespace tallyline
