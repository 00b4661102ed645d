/*
 * Records every host callback call in sequence and injects failures by call name. A caller calls
 * begin, which applies any failure rule, bumps the per-name count, stores a record and hands back
 * its sequence number and whether to fail. The caller later calls finish with that number to write
 * the real result into the stored record. One mutex guards rules, counts and records, and counts_
 * keeps totals even after the record limit trims old records.
 */
#include "corvane/host/CallLog.h"

#include <utility>

namespace corvane::host {

CallOutcome CallLog::begin(std::uint64_t& seq, const std::string& name,
                           std::vector<std::int64_t> args, std::vector<std::uint8_t> bytes,
                           std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  CallOutcome outcome;
  const auto rule = rules_.find(name);
  if (rule != rules_.end()) {
    Rule& r = rule->second;
    ++r.seen;
    // Counting starts when the rule is set: with nth 3, kNth fails only the third call, while
    // kFrom fails the third and every later one.
    const bool fires = r.mode == FailMode::kNth ? r.seen == r.nth : r.seen >= r.nth;
    if (fires) {
      outcome.injected = true;
      outcome.err = r.err;
    }
  }
  // Counted whether or not the record is kept below.
  ++counts_[name];
  CallRecord record;
  record.seq = nextSeq_++;
  record.name = name;
  record.args = std::move(args);
  record.bytes = std::move(bytes);
  record.text = std::move(text);
  record.injected = outcome.injected;
  record.result = outcome.err;
  // The number is handed out even when no record is stored, in which case finish finds nothing to
  // update.
  seq = record.seq;
  // A limit of 0 stores nothing; no limit keeps every record.
  if (!limit_ || *limit_ > 0) {
    records_.push_back(std::move(record));
    trim();
  }
  return outcome;
}

void CallLog::trim() {
  // Drops the oldest records first, so the newest `limit` remain.
  while (limit_ && records_.size() > *limit_) {
    records_.pop_front();
  }
}

void CallLog::setRecordLimit(std::optional<std::size_t> limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  limit_ = limit;
  trim();
}

std::optional<std::size_t> CallLog::recordLimit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return limit_;
}

void CallLog::finish(std::uint64_t seq, PF_Err result, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Records are appended in sequence order, but clear() or the limit may have dropped
  // earlier ones.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    if (it->seq == seq) {
      it->result = result;
      // An empty text keeps whatever text begin stored.
      if (!text.empty()) {
        it->text = text;
      }
      return;
    }
    // Sequence numbers ascend from back to front, so passing a smaller one means the record was
    // dropped.
    if (it->seq < seq) {
      return;
    }
  }
}

void CallLog::failNth(const std::string& name, int nth, PF_Err err) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces any rule for this name and restarts its call count at 0.
  rules_[name] = Rule{FailMode::kNth, nth, err, 0};
}

void CallLog::failFrom(const std::string& name, int nth, PF_Err err) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_[name] = Rule{FailMode::kFrom, nth, err, 0};
}

void CallLog::clearFailure(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.erase(name);
}

void CallLog::clearFailures() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
}

std::vector<CallRecord> CallLog::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<CallRecord>(records_.begin(), records_.end());
}

std::vector<CallRecord> CallLog::records(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CallRecord> out;
  for (const CallRecord& r : records_) {
    if (r.name == name) {
      out.push_back(r);
    }
  }
  return out;
}

std::vector<std::string> CallLog::names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const CallRecord& r : records_) {
    out.push_back(r.name);
  }
  return out;
}

int CallLog::count(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = counts_.find(name);
  // A name never called gives 0; counts survive trimming but not clear().
  return it == counts_.end() ? 0 : it->second;
}

std::size_t CallLog::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

void CallLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
  // Neither nextSeq_ nor the failure rules are reset, so sequence numbers keep rising and rules
  // keep their call counts.
  counts_.clear();
}

}  // namespace corvane::host
