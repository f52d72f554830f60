#include "format/passes.h"

#include "format/pass1.h"
#include "format/pass2.h"

PassesResult RunBothPasses(const PassFiles& files, const PassesOptions& options) {
  PassesResult result;
  Pass1Result one = RunPass1(files.source, files.work, files.console, options.rules);
  result.tab_count = one.tab_count;
  result.max_label_len = one.max_label_len;
  result.refusal = one.refusal;
  result.failure = one.failure;
  if (!result.ok()) {
    // A write that failed with no file under the work file: its spill.
    result.no_work_file = result.failure.error != 0 && result.failure.place.operation == kOpWrite &&
                          DescriptorOf(*files.work) < 0;
    return result;
  }

  // The source has been read to its end and the result is first written
  // now: one buffer serves both, unless the source's buffer still holds
  // bytes past its Ctrl-Z to keep.
  const bool keep = options.keep_ctrl_z && EndedAtCtrlZ(*files.source);
  if (!keep) TakeOverBuffer(files.result, *files.source);

  const uint16_t label_column = options.column != 0 ? static_cast<uint16_t>(options.column - 1)
                                                    : LabelColumnFor(result.max_label_len);
  Pass2Result two = RunPass2(files.work, files.result, files.console, label_column, options.rules);
  result.trail_count = two.trail_count;
  result.refusal = two.refusal;
  result.failure = two.failure;
  if (!result.ok()) return result;
  int error = 0;
  if (keep) {
    error = CopyPastCtrlZ(files.source, files.result);
  } else if (options.probe_ctrl_z) {
    error = TextPastCtrlZ(files.source, options.scratch, &result.text_after_ctrl_z);
  }
  result.failure = FailureAt(error, options.ctrl_z_place);
  return result;
}
