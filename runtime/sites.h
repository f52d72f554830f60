// The call sites of the checked operations of every phase, as the failure
// report shows them (runtime/failure.h): the high byte names the phase, the
// low byte numbers its calls in the order they were first written. A new
// call takes the next free number of its phase, so that no report changes.
#pragma once

#include <cstdint>

enum Site : uint16_t {
  // Start-up of the one-file form.
  kSiteBanner = 0x2101,
  kSiteNotice = 0x2102,
  kSiteBannerEnd = 0x2103,
  kSiteUsage = 0x2104,
  kSiteStartUpEnd = 0x2105,

  // Finishing of the one-file form.
  kSiteStatisticsStart = 0x2201,
  kSiteTabCount = 0x2202,
  kSiteTrailCount = 0x2203,
  kSiteStatisticsEnd = 0x2204,
  kSiteCloseWorkFile = 0x2205,
  kSiteDeleteWorkFile = 0x2206,
  kSiteSourceBits = 0x2207,
  kSiteResultBits = 0x2208,
  kSiteCloseResult = 0x2209,
  kSiteCloseSource = 0x220A,
  kSiteBackup = 0x220B,
  kSiteSave = 0x220C,
  kSiteSameMount = 0x220D,
  kSiteHoldResult = 0x220E,
  kSiteHoldSource = 0x220F,
  kSiteResultAcl = 0x2210,
  kSiteDropResult = 0x2211,
  kSiteDropSource = 0x2212,

  // Abandoning a run of the one-file form.
  kSiteAbandonCloseWorkFile = 0x2301,
  kSiteAbandonDeleteWorkFile = 0x2302,
  kSiteAbandonCloseResult = 0x2303,
  kSiteAbandonDeleteResult = 0x2304,
  kSiteAbandonCloseSource = 0x2305,
  kSiteInputCtrlZ = 0x2306,

  // Pass 1.
  kSitePass1Header = 0x3101,
  kSitePass1HeaderEnd = 0x3102,
  kSitePass1AtEnd = 0x3103,
  kSitePass1Read = 0x3104,
  kSitePass1Label = 0x3105,
  kSitePass1Write = 0x3106,

  // Pass 2.
  kSitePass2Close = 0x3201,
  kSitePass2Open = 0x3202,
  kSitePass2HeaderStart = 0x3203,
  kSitePass2Column = 0x3204,
  kSitePass2HeaderGap = 0x3205,
  kSitePass2Header = 0x3206,
  kSitePass2AtEnd = 0x3207,
  kSitePass2Read = 0x3208,
  kSitePass2Write = 0x3209,

  // A file of the forms that format without work files of their own names.
  kSiteJobBits = 0x2401,
  kSiteJobSpill = 0x2402,
  kSiteJobBackup = 0x2403,
  kSiteJobReplace = 0x2404,
  kSiteJobCopyOut = 0x2405,
  kSiteJobCompare = 0x2406,
  kSiteJobWaiting = 0x2407,
  kSiteJobCopy = 0x2408,
  kSiteJobLock = 0x2409,
  kSiteJobAcl = 0x240A,
  kSiteJobCtrlZ = 0x240B,
  kSiteJobDiff = 0x240C,
  kSiteJobReread = 0x240D,
  kSiteJobSwapBack = 0x240E,
};
