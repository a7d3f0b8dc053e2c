/*
 * Defines TranscodeStat's JSON loading and saving by expanding its field table.
 */
#include "tallyline/TranscodeStat.hpp"

#include "StatCoding.hpp"

namespace tallyline {

TALLYLINE_DEFINE_RECORD(TranscodeStat, TALLYLINE_TRANSCODE_STAT_FIELDS)

}  // namespace tallyline
