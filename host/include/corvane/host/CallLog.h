// The call log of the simulated host: every callback and suite function the host serves
// writes one record here (name, interesting arguments, bytes, result), in the order the
// calls were made, and asks here whether it has to fail. Thread-safe: renders may run on
// several threads at once. By default every record is kept; a long run that only needs the
// counts and the failure rules bounds the records it keeps (setRecordLimit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "aesdk/aesdk.h"

namespace corvane::host {

// One call of a host function as the effect made it.
//
// Arguments recorded in `args`, by name:
//   add_param                    index, param_type, uu.id
//   checkout_param               index, what_time, time_step, time_scale, zeroed
//   checkin_param                index of the matching check-out (-1 when none matches)
//   abort                        (none)
//   checkout_layer               index, checkout_id, what_time, time_step, time_scale,
//                                request rect left, top, right, bottom, zeroed (the whole
//                                PF_RenderRequest, byte for byte, is in `bytes`)
//   GuidMixInPtr                 buf_size (the bytes themselves are in `bytes`)
//   checkout_layer_pixels        checkout_id
//   checkin_layer_pixels         checkout_id
//   checkout_output              (none)
//   PF_GetPixelFormat            the format answered (0 when none)
//   AcquireSuite / ReleaseSuite  version (the suite name is in `text`)
//   AEGP_ConvertEffectToCompTime what_time, time_scale
//   AEGP_GetEffectCameraMatrix   comp time value, comp time scale
//   AEGP_GetLayerToWorldXform    comp time value, comp time scale
//   AEGP_GetLayerStreamValue     which_stream, time_mode, time value, time scale,
//                                pre_expression
//   sprintf                      (the text written is in `text`)
//   other AEGP functions         (none)
// `zeroed` is 1 when the record the effect handed over to be filled was all zero bytes.
// Functions registered by other parts of the host (GPU suites) document their own.
struct CallRecord {
  std::uint64_t seq = 0;            // 1-based position in the log
  std::string name;                 // host SDK name of the function
  std::vector<std::int64_t> args;   // see the table above
  std::vector<std::uint8_t> bytes;  // raw bytes handed over (cache-key mix-in, layer request)
  std::string text;                 // suite name, formatted text
  bool injected = false;            // the result came from a failure rule
  PF_Err result = PF_Err_NONE;      // what the host returned
};

// How a failure rule picks the calls it fails.
enum class FailMode {
  kNth,   // only the n-th call
  kFrom,  // the n-th call and every later one
};

// Decision for one call: whether a rule fired and which error to return. An injected error
// of 0 means "answer 0 without doing the work": outputs stay as the caller left them (for
// example a format query that succeeds without writing a format, or a pixel check-out that
// succeeds with a null world).
struct CallOutcome {
  bool injected = false;
  PF_Err err = PF_Err_NONE;
};

class CallLog {
 public:
  CallLog() = default;
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  // Starts a call of `name`: appends its record, counts it and applies the failure rule of
  // `name`. `seq` receives the record's number for finish(). When the outcome says
  // `injected`, the caller returns outcome.err without doing the work (and still calls
  // finish with it).
  CallOutcome begin(std::uint64_t& seq, const std::string& name,
                    std::vector<std::int64_t> args = {}, std::vector<std::uint8_t> bytes = {},
                    std::string text = {});
  // Stores the result of call `seq`; a non-empty `text` replaces the record's text.
  void finish(std::uint64_t seq, PF_Err result, const std::string& text = {});

  // Failure injection. `nth` is 1-based and counts the calls of `name` made after the rule
  // was set. A new rule for a name replaces the old one.
  void failNth(const std::string& name, int nth, PF_Err err);
  void failFrom(const std::string& name, int nth, PF_Err err);
  void failAlways(const std::string& name, PF_Err err) { failFrom(name, 1, err); }
  void clearFailure(const std::string& name);
  void clearFailures();

  // Keeps at most the `limit` latest records (0: none), dropping older ones now and from
  // then on; unset keeps every record (the default). Counts, sequence numbers and failure
  // rules are not affected.
  void setRecordLimit(std::optional<std::size_t> limit);
  std::optional<std::size_t> recordLimit() const;

  // Reading the log.
  std::vector<CallRecord> records() const;                         // all kept, in order
  std::vector<CallRecord> records(const std::string& name) const;  // one name, in order
  std::vector<std::string> names() const;                          // the call order by name
  int count(const std::string& name) const;  // calls of `name` since the last clear()
  std::size_t size() const;                  // records kept
  void clear();                              // forgets records and counts (rules stay)

 private:
  struct Rule {
    FailMode mode = FailMode::kNth;
    int nth = 1;
    PF_Err err = PF_Err_NONE;
    int seen = 0;  // calls of the name since the rule was set
  };

  void trim();  // drops the oldest records beyond the limit; mutex_ held

  mutable std::mutex mutex_;
  std::deque<CallRecord> records_;
  std::optional<std::size_t> limit_;
  std::map<std::string, int> counts_;
  std::map<std::string, Rule> rules_;
  std::uint64_t nextSeq_ = 1;
};

}  // namespace corvane::host
